// Streamer commands act only on the caller's own tags and resources.
#include "service_suite.h"

namespace tulva::test {
namespace {

// Sends five streamer commands against one riddle and one saved resource, first as callers who
// must be turned away and then as the owner. `command` turns a name into an endpoint and its
// fields, so both rounds send the same requests. Between the rounds the stored state is read back,
// since a refusal that still wrote something would pass on its status alone.
class Authorisation : public ServiceSuite {};

// Session and token are separate fields so that a caller can send a token that belongs to someone
// else; `expected` is 401 without a session and 403 with the wrong person's.
struct Caller {
  const char* name;
  std::string sessionUid;  // empty: no session
  std::string tokenOf;     // whose streamer token is sent
  int expected;
};

TEST_F(Authorisation, OnlyTheOwnerMayEndModifyRewardDeleteOrSave) {
  std::string resourceId = saveResource(voteContent("我的投票"));
  std::string riddle = publish(resource("riddle"));
  // A participation beforehand, so that the owner's reward for one person has somebody to go to.
  participate("watcher1", riddle, {{"userAnswer", "告"}});

  auto command = [&](const std::string& name) -> std::pair<std::string, Fields> {
    if (name == "end") return {"streamer/hy_tag/delete_specific", {{"_id", riddle}}};
    if (name == "modify")
      return {"streamer/hy_tag/modify_specific", {{"_id", riddle}, {"tagStatus", "2"}}};
    if (name == "reward")
      return {"streamer/hy_tag/set_specific_reward",
              {{"_id", riddle}, {"title", "奖"}, {"count", "1"}}};
    if (name == "delete") return {"streamer/hy_resource/delete_specific", {{"_id", resourceId}}};
    // A name not matched above ends up here as a save; `_id` aims it at the stored resource, with
    // a changed title.
    Fields save = voteContent("被改了");
    save.push_back({"_id", resourceId});
    return {"streamer/hy_resource/post_specific", save};
  };
  std::vector<Caller> intruders = {
      {"another streamer", "streamer2", "streamer2", 403},
      {"a watcher with the owner's token", "watcher1", "streamer1", 403},
      {"another streamer with the owner's token", "streamer2", "streamer1", 403},
      {"nobody with the owner's token", "", "streamer1", 401},
  };
  for (const char* name : {"modify", "reward", "end", "delete", "save"}) {
    auto [endpoint, fields] = command(name);
    for (const auto& caller : intruders) {
      Fields form = fields;
      form.insert(form.begin(), {"streamer_token", streamerToken(caller.tokenOf)});
      std::string sessionToken = caller.sessionUid.empty() ? "" : session(caller.sessionUid);
      Reply reply = http().post("/api/" + endpoint, form, sessionToken);
      EXPECT_EQ(reply.status(), caller.expected)
          << name << " by " << caller.name << ": " << reply.body;
    }
  }
  // Nothing changed: the riddle still runs, the resource keeps its title.
  Reply tag = streamerCall("streamer/hy_tag/get_specific", {{"_id", riddle}});
  // The refused modify asked for status 2.
  EXPECT_EQ(tag.data()["riddleStatus"], 1);
  EXPECT_EQ(tag.data()["isDeleted"], false);
  EXPECT_FALSE(tag.data().contains("rewardsTitle"));
  EXPECT_EQ(
      streamerCall("streamer/hy_resource/get_specific", {{"_id", resourceId}}).data()["title"],
      "我的投票");
  // Another streamer cannot even read them.
  EXPECT_EQ(streamerCall("streamer/hy_tag/get_specific", {{"_id", riddle}}, "streamer2").status(),
            403);
  EXPECT_EQ(streamerCall("streamer/hy_resource/get_specific", {{"_id", resourceId}}, "streamer2")
                .status(),
            403);

  // The owner may do each of them, in the order the console does.
  for (const char* name : {"modify", "reward", "end", "save", "delete"}) {
    // `save` comes before `delete` because both act on the same resource.
    auto [endpoint, fields] = command(name);
    Reply reply = streamerCall(endpoint, fields);
    EXPECT_EQ(reply.status(), 0) << name << " by the owner: " << reply.body;
  }
}

}  // namespace
}  // namespace tulva::test
