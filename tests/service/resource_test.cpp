// Resources: saving, the per-type limit, official resources, review.
#include "service_suite.h"

namespace tulva::test {
namespace {

// Checks how resources are saved, listed, changed, deleted and reviewed, by calling the streamer
// endpoints and reading the result back. Tests that save directly delete their own resources at
// the end, because saved ones count towards the limit of ten per type. The Review tests share one
// service process in which a saved resource starts at auditStatus 1 and becomes publishable at 2,
// while 3 means refused. The last test starts its own process, since timed approval would disturb
// the tests that expect a resource to stay at 1.
class Resources : public ServiceSuite {
 protected:
  // The failed deletion is an EXPECT, so the calling test carries on with its remaining cleanup. A
  // resource saved for another streamer has to be removed with that streamer's uid.
  static void remove(const std::string& id, const std::string& uid = "streamer1") {
    Reply removed = streamerCall("streamer/hy_resource/delete_specific", {{"_id", id}}, uid);
    EXPECT_EQ(removed.status(), 0) << removed.body;
  }
  // Builds a variant of a form without touching the caller's, as the fields are taken by value. A
  // nullopt leaves the key out altogether, while "" sends the key with an empty value; the
  // bad-save cases need both.
  static Fields with(Fields fields, const std::string& key,
                     const std::optional<std::string>& value) {
    // Fields is a list of pairs, so pushing without erasing first would send the key twice. The
    // replaced field moves to the end of the form.
    std::erase_if(fields, [&](const auto& f) { return f.first == key; });
    if (value) fields.push_back({key, *value});
    return fields;
  }
};

TEST_F(Resources, ASavedVoteComesBackInTheListAndInFull) {
  std::string id = saveResource(voteContent("今天吃什么", 5, 3));
  Reply list = streamerCall("streamer/hy_resource/get_list", {{"t", "1"}});
  ASSERT_EQ(list.status(), 0) << list.body;
  bool listed = false;
  bool officialListed = false;
  for (const auto& row : list.data()["results"]) {
    if (row["_id"] == id) {
      listed = true;
      EXPECT_EQ(row["remark"], 1);
      EXPECT_EQ(row["title"], "今天吃什么");
      EXPECT_FALSE(row.contains("auditStatus"));  // saved directly, never reviewed
    }
    // Accumulates with |= so that later rows do not clear a match. A remark of 2 marks an official
    // resource, 1 the streamer's own.
    officialListed |= row["_id"] == resource("vote") && row["remark"] == 2;
  }
  EXPECT_TRUE(listed);
  EXPECT_TRUE(officialListed);
  // Only a lower bound, so other votes of this streamer do not break the test.
  EXPECT_GE(list.data()["streamerResourceCount"].get<int>(), 1);

  Reply full = streamerCall("streamer/hy_resource/get_specific", {{"_id", id}});
  ASSERT_EQ(full.status(), 0) << full.body;
  EXPECT_EQ(full.data()["participatePrice"], 5);
  EXPECT_EQ(full.data()["optionDisplay"], 1);
  // Must stop the test on a wrong size, because the next line reads index 2.
  ASSERT_EQ(full.data()["options"].size(), 3u);
  EXPECT_EQ(full.data()["options"][2]["title"], "选项3");
  remove(id);
}

TEST_F(Resources, AChangeKeepsTheIdAndReplacesTheContent) {
  std::string id = saveResource(voteContent("旧标题"));
  Fields change = voteContent("新标题", 0, 4);
  // An `_id` in the form turns the save into a change of that resource, so the reply has to repeat
  // this id instead of giving a new one.
  change.push_back({"_id", id});
  Reply saved = streamerCall("streamer/hy_resource/post_specific", change);
  ASSERT_EQ(saved.status(), 0) << saved.body;
  EXPECT_EQ(saved.data()["_id"], id);
  Reply full = streamerCall("streamer/hy_resource/get_specific", {{"_id", id}});
  EXPECT_EQ(full.data()["title"], "新标题");
  EXPECT_EQ(full.data()["options"].size(), 4u);
  remove(id);
}

TEST_F(Resources, BadSavesAreRefusedAndStoreNothing) {
  Fields vote = voteContent("好标题");
  // json::array keeps the outer braces a list; the inner braces, being pairs with string keys,
  // become an object. The result is a list of one option.
  json oneOption = json::array({{{"title", "a"}, {"pic", "p"}}});
  json noPic = json::array({{{"title", "a"}, {"pic", "p"}}, {{"title", "b"}}});
  json fiveOptions = json::array();
  // Each of the five options is complete, so only their number can cause the refusal.
  for (int i = 0; i < 5; ++i) fiveOptions.push_back({{"title", "x"}, {"pic", "p"}});
  struct Case {
    const char* name;
    Fields form;
  };
  // Cases built from the vote form alter one field of a form that is otherwise accepted, which
  // ties a refusal to that field. The riddle and like cases are written out because they need
  // other fields. The blank riddle answer is a space, a full-width space (U+3000) and a space, so
  // trimming ASCII blanks alone would leave something over.
  std::vector<Case> cases = {
      {"missing title", with(vote, "title", std::nullopt)},
      {"empty title", with(vote, "title", "")},
      {"title far too long", with(vote, "title", std::string(200, 'a'))},
      {"price missing", with(vote, "participatePrice", std::nullopt)},
      {"price not a number", with(vote, "participatePrice", "ten")},
      {"price above the limit", with(vote, "participatePrice", "100001")},
      {"negative price", with(vote, "participatePrice", "-1")},
      {"options not JSON", with(vote, "options", "[{")},
      {"options not a list", with(vote, "options", "{\"title\":\"a\"}")},
      {"options nested a hundred thousand deep", with(vote, "options", std::string(100000, '['))},
      {"one option", with(vote, "options", oneOption.dump())},
      {"five options", with(vote, "options", fiveOptions.dump())},
      {"option without pic", with(vote, "options", noPic.dump())},
      {"display mode 3", with(vote, "optionDisplay", "3")},
      {"unknown type", with(vote, "t", "9")},
      {"lottery type", with(vote, "t", "2")},
      {"type missing", with(vote, "t", std::nullopt)},
      {"riddle without answer",
       {{"t", "3"}, {"title", "r"}, {"participatePrice", "0"}, {"riddleTips", "tip"}}},
      {"riddle with a blank answer",
       {{"t", "3"},
        {"title", "r"},
        {"participatePrice", "0"},
        {"riddleTips", "tip"},
        {"riddleAnswer", " \xE3\x80\x80 "}}},
      {"like without image", {{"t", "4"}, {"title", "l"}, {"participatePrice", "0"}}},
      {"unknown resource id", with(vote, "_id", "ffffffffffffffffffffffff")},
  };
  // The list size is taken before and after all cases, so a save that was refused in the reply but
  // stored anyway shows up as an extra row.
  Reply before = streamerCall("streamer/hy_resource/get_list", {{"t", "1"}});
  for (const auto& c : cases) {
    Reply reply = streamerCall("streamer/hy_resource/post_specific", c.form);
    // Refusals travel in the envelope's status while HTTP stays 200. A status of -1 stands for a
    // body that is no envelope, which is how a crash on the deeply nested options would differ
    // from a proper refusal.
    EXPECT_EQ(reply.http, 200) << c.name;
    EXPECT_NE(reply.status(), 0) << c.name << ": " << reply.body;
    EXPECT_NE(reply.status(), -1) << c.name << ": not an envelope";
  }
  Reply after = streamerCall("streamer/hy_resource/get_list", {{"t", "1"}});
  EXPECT_EQ(after.data()["results"].size(), before.data()["results"].size());
}

TEST_F(Resources, InjectionTextIsStoredLiterally) {
  const std::string title = "'); DROP TABLE resources; --";
  const std::string pic = "\"><script>alert(1)</script>";
  json options = json::array(
      {{{"title", "a' OR '1'='1"}, {"pic", pic}}, {{"title", "%00&x=1"}, {"pic", "p"}}});
  // Replaces the options made by voteContent, so that quotes, markup and form characters pass
  // through both the title and the nested JSON.
  Fields form = with(voteContent(title), "options", options.dump());
  std::string id = saveResource(form);
  Reply full = streamerCall("streamer/hy_resource/get_specific", {{"_id", id}});
  ASSERT_EQ(full.status(), 0) << full.body;
  EXPECT_EQ(full.data()["title"], title);
  EXPECT_EQ(full.data()["options"][0]["title"], "a' OR '1'='1");
  EXPECT_EQ(full.data()["options"][0]["pic"], pic);
  // The percent sign and ampersand have to survive form encoding: read unescaped, "&x=1" would
  // split off as a field of its own.
  EXPECT_EQ(full.data()["options"][1]["title"], "%00&x=1");
  remove(id);

  // The quoted condition has to be compared as plain text, which matches no id. If it became part
  // of a query, it could match every row and return a resource.
  Reply injectedId = streamerCall("streamer/hy_resource/get_specific", {{"_id", "x' OR '1'='1"}});
  EXPECT_EQ(injectedId.status(), 404);
}

TEST_F(Resources, TenOwnResourcesPerTypeAtMost) {
  std::vector<std::string> ids;
  // The same form is saved ten times on purpose: equal content still makes separate resources,
  // each taking a place.
  Fields like = {{"t", "4"},
                 {"title", "点赞"},
                 {"participatePrice", "0"},
                 {"payCurrency", "1"},
                 {"likeImage", "http://127.0.0.1/l.png"},
                 {"likeMultiple", "1"}};
  // The exact count of 10 below holds only if streamer2 has no other resources of type 4 at this
  // point.
  for (int i = 0; i < 10; ++i) ids.push_back(saveResource(like, "streamer2"));
  Reply eleventh = streamerCall("streamer/hy_resource/post_specific", like, "streamer2");
  EXPECT_EQ(eleventh.status(), 501);
  EXPECT_EQ(eleventh.envelope.value("msg", ""), "当前互动已满，请删除后再新建");
  Reply list = streamerCall("streamer/hy_resource/get_list", {{"t", "4"}}, "streamer2");
  EXPECT_EQ(list.data()["streamerResourceCount"], 10);

  // Another type has its own ten; a deletion frees a place.
  std::string vote = saveResource(voteContent("另一类型"), "streamer2");
  remove(vote, "streamer2");
  remove(ids.back(), "streamer2");
  // Keeps ids equal to what is still stored; otherwise the final loop would delete the same
  // resource twice and fail in remove.
  ids.pop_back();
  ids.push_back(saveResource(like, "streamer2"));
  for (const auto& id : ids) remove(id, "streamer2");
}

TEST_F(Resources, ADeletedResourceCannotBeSavedOrPublished) {
  std::string id = saveResource(voteContent("将被删除"));
  remove(id);
  Fields change = voteContent("改了");
  change.push_back({"_id", id});
  // A change to a deleted id must be refused, not quietly stored as a new resource. The same id
  // must also fail to publish and be absent from the list.
  Reply saved = streamerCall("streamer/hy_resource/post_specific", change);
  EXPECT_EQ(saved.status(), 500);
  EXPECT_EQ(saved.envelope.value("msg", ""), "该资源已被删除");
  Reply published = streamerCall("streamer/hy_tag/post_specific", {{"ads", id}});
  EXPECT_NE(published.status(), 0);
  Reply list = streamerCall("streamer/hy_resource/get_list", {{"t", "1"}});
  for (const auto& row : list.data()["results"]) EXPECT_NE(row["_id"], id);
}

TEST_F(Resources, OfficialResourcesCannotBeChangedOrDeleted) {
  Fields change = voteContent("篡改官方");
  change.push_back({"_id", resource("vote")});
  EXPECT_EQ(streamerCall("streamer/hy_resource/post_specific", change).status(), 403);
  EXPECT_EQ(
      streamerCall("streamer/hy_resource/delete_specific", {{"_id", resource("vote")}}).status(),
      403);
  // Reads the official vote again, because a 403 alone would not prove that the title and the
  // resource itself were left as they were.
  Reply official = streamerCall("streamer/hy_resource/get_specific", {{"_id", resource("vote")}});
  EXPECT_EQ(official.data()["title"], "今晚唱哪首");
  EXPECT_EQ(official.data()["remark"], 2);
  EXPECT_EQ(official.data()["auditStatus"], 2);
}

// A platform whose streamers' resources go through review.
class Review : public ::testing::Test {
 protected:
  // One broker and one service serve all Review tests. The broker is started first because the
  // service is built on it.
  static void SetUpTestSuite() {
    broker_ = new Broker();
    broker_->start();
    service_ = new ServiceProcess(*broker_, {"--dev", "--seed", "demo", "--seed-audit", "2"});
    service_->start();
  }
  // Reverse order of creation: the service was given a reference to the broker, so it has to go
  // first.
  static void TearDownTestSuite() {
    delete service_;
    delete broker_;
  }
  std::string login(const std::string& uid) {
    return service_->client()
        .post("/dev/login", {{"uid", uid}})
        .data()["session"]
        .get<std::string>();
  }
  // Logs in and fetches a fresh streamer_token on each call, so tests pass only the endpoint's own
  // fields and no session is kept between calls. The fields are a copy, so the inserted token
  // never reaches the caller's form.
  Reply call(const std::string& endpoint, Fields fields) {
    std::string session = login("streamer1");
    Reply config = service_->client().post(
        "/api/streamer/hy_config", {{"platformId", "100"}, {"uid", "streamer1"}, {"roomId", "200"}},
        session);
    fields.insert(fields.begin(),
                  {"streamer_token", config.data()["streamerToken"].get<std::string>()});
    return service_->client().post("/api/" + endpoint, fields, session);
  }
  // The key is a parameter, not read from the service here, so that tests can also send a wrong or
  // an empty one.
  Reply admin(const std::string& command, const Fields& fields, const std::string& key) {
    return service_->client().send("POST", "/admin/" + command, encodeForm(fields),
                                   "application/x-www-form-urlencoded", {{"X-Admin-Key", key}});
  }
  // Static because SetUpTestSuite is static and runs before any fixture object exists.
  static Broker* broker_;
  static ServiceProcess* service_;
};
Broker* Review::broker_ = nullptr;
ServiceProcess* Review::service_ = nullptr;

TEST_F(Review, AResourceUnderReviewRunsOnlyOnceApproved) {
  Reply saved = call("streamer/hy_resource/post_specific", voteForm("审核投票"));
  ASSERT_EQ(saved.status(), 0) << saved.body;
  EXPECT_EQ(saved.data()["auditStatus"], 1);
  std::string id = saved.data()["_id"];
  // Saving succeeded, but at auditStatus 1 publishing is refused. The same call works after
  // approval.
  EXPECT_EQ(call("streamer/hy_tag/post_specific", {{"ads", id}}).status(), 500);

  Reply approved = admin("approve", {{"_id", id}}, service_->adminKey());
  ASSERT_EQ(approved.status(), 0) << approved.body;
  EXPECT_EQ(approved.data()["auditStatus"], 2);
  Reply published = call("streamer/hy_tag/post_specific", {{"ads", id}});
  ASSERT_EQ(published.status(), 0) << published.body;
  // Takes the published tag down before the resource behind it is changed.
  EXPECT_EQ(call("streamer/hy_tag/delete_specific", {{"_id", published.data()["_id"]}}).status(),
            0);

  // A change sends it back to review.
  Fields change = voteForm("审核投票");
  change.push_back({"_id", id});
  EXPECT_EQ(call("streamer/hy_resource/post_specific", change).data()["auditStatus"], 1);
}

TEST_F(Review, ARefusalCarriesTheReason) {
  std::string id = call("streamer/hy_resource/post_specific", voteForm("审核投票")).data()["_id"];
  // The refused command must leave the resource in review, since the next line refuses it
  // properly.
  EXPECT_EQ(admin("refuse", {{"_id", id}}, service_->adminKey()).status(), 400);  // no reason
  Reply refused = admin("refuse", {{"_id", id}, {"rejectMsg", "图片不清晰"}}, service_->adminKey());
  ASSERT_EQ(refused.status(), 0) << refused.body;
  Reply full = call("streamer/hy_resource/get_specific", {{"_id", id}});
  EXPECT_EQ(full.data()["auditStatus"], 3);
  EXPECT_EQ(full.data()["rejectMsg"], "图片不清晰");
  EXPECT_EQ(call("streamer/hy_tag/post_specific", {{"ads", id}}).status(), 500);
}

TEST_F(Review, AdminCommandsNeedTheKey) {
  std::string id = call("streamer/hy_resource/post_specific", voteForm("审核投票")).data()["_id"];
  EXPECT_EQ(admin("approve", {{"_id", id}}, "wrong").status(), 403);
  EXPECT_EQ(admin("approve", {{"_id", id}}, "").status(), 403);
  // A command unrelated to review is tried as well, to show that the key check is not limited to
  // approve.
  EXPECT_EQ(admin("topup", {{"uid", "watcher1"}, {"amount", "5"}}, "wrong").status(), 403);
  // Still 1, so neither of the rejected approvals took effect.
  EXPECT_EQ(call("streamer/hy_resource/get_specific", {{"_id", id}}).data()["auditStatus"], 1);
}

TEST(ReviewWithAutoApproval, ApprovesAfterTheDelay) {
  Broker broker;
  broker.start();
  ServiceProcess service(
      broker, {"--dev", "--seed", "demo", "--seed-audit", "2", "--auto-approve-ms", "200"});
  service.start();
  HttpClient http = service.client();
  std::string session = http.post("/dev/login", {{"uid", "streamer1"}}).data()["session"];
  std::string token =
      http.post("/api/streamer/hy_config",
                {{"platformId", "100"}, {"uid", "streamer1"}, {"roomId", "200"}}, session)
          .data()["streamerToken"];
  Fields form = voteForm("审核投票");
  form.insert(form.begin(), {"streamer_token", token});
  std::string id =
      http.post("/api/streamer/hy_resource/post_specific", form, session).data()["_id"];
  // Polls up to 50 times at 50 ms, at least 2.5 seconds in all against a delay of 200 ms, so a
  // slow machine has room and a quick one stops after a few rounds. A missing auditStatus reads as
  // -1, which ends the loop and fails the check.
  int status = 1;
  for (int i = 0; i < 50 && status == 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    status = http.post("/api/streamer/hy_resource/get_specific",
                       {{"streamer_token", token}, {"_id", id}}, session)
                 .data()
                 .value("auditStatus", -1);
  }
  EXPECT_EQ(status, 2);
}

}  // namespace
}  // namespace tulva::test
