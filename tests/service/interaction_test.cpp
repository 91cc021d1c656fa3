// Publishing, voting and liking, checked through the replies and the push
// messages that a subscriber of the room receives.
#include <thread>

#include "service_suite.h"

namespace tulva::test {
namespace {

// The subscriber listens before a test publishes anything, so the tests can look for a push
// message after the call that caused it.
class Interactions : public ServiceSuite {
 protected:
  // The base must be set up first, because the subscriber needs the broker it provides. The topic
  // names room 200, so pushes for other rooms are not seen here.
  void SetUp() override {
    ServiceSuite::SetUp();
    push_ = std::make_unique<PushSubscriber>(broker(), "tulva/room/200");
  }
  // Waits for a message of one type about one tag and returns it whole, or nothing if none turns
  // up. The extra condition sees just the "msg" part and is asked after type and id have matched;
  // without it the first match will do.
  std::optional<json> pushed(const std::string& type, const std::string& tagId,
                             std::function<bool(const json&)> extra = nullptr) {
    return push_->waitFor([&](const json& m) {
      // The order matters: "msg" is known to exist before it is indexed, because indexing a
      // constant JSON object with a missing key is undefined.
      return m.value("type", "") == type && m.contains("msg") &&
             m["msg"].value("_id", "") == tagId && (!extra || extra(m["msg"]));
    });
  }
  // A pointer, because the subscriber can be built only in SetUp, once there is a broker.
  std::unique_ptr<PushSubscriber> push_;
};

TEST_F(Interactions, APublishedVoteReachesWatchersAsDocumentAndPush) {
  Reply published = streamerCall("streamer/hy_tag/post_specific", {{"ads", resource("vote")}});
  ASSERT_EQ(published.status(), 0) << published.body;
  const json& tag = published.data();
  // The tag has its own id, different in role from the id under "ads", which names the resource it
  // was made from. Later calls about the tag need this one.
  std::string id = tag["_id"];
  EXPECT_EQ(tag["t"], 1);
  EXPECT_EQ(tag["ads"]["t"], 1);
  EXPECT_EQ(tag["ads"]["_id"], resource("vote"));  // the resource id, for "继续互动"
  EXPECT_EQ(tag["isDeleted"], false);
  EXPECT_EQ(tag["options"], json::parse(R"([{"count":0},{"count":0},{"count":0}])"));
  EXPECT_TRUE(tag["created"].is_number_integer());

  // Publishing has to reach watchers in two ways, by this push and by the document that the list
  // points to; both are checked against the same id.
  auto create = pushed("hy_CreateStreamerTag", id);
  ASSERT_TRUE(create);
  EXPECT_EQ((*create)["msg"]["t"], 1);
  EXPECT_EQ((*create)["msg"]["ads"]["title"], "今晚唱哪首");

  Reply list = http().post("/api/v2/hy_streamer_tag/get_list?streamer_id=streamer1", {});
  ASSERT_EQ(list.status(), 0) << list.body;
  ASSERT_EQ(list.data()["cdn"].size(), 1u);
  std::string address = list.data()["cdn"][0];
  std::string prefix = "http://127.0.0.1:" + std::to_string(service().port());
  // rfind with position 0 looks at the start only, so it acts as a starts-with test. It must hold
  // before substr cuts the prefix off to leave the path for get.
  ASSERT_EQ(address.rfind(prefix, 0), 0u) << address;
  Reply document = http().get(address.substr(prefix.size()));
  ASSERT_EQ(document.http, 200);
  // The document is the bare tag: its fields stand at the top level and not under "data" as in the
  // replies.
  EXPECT_EQ(document.envelope["_id"], id);
  EXPECT_EQ(document.envelope["ads"]["t"], 1);

  // One running tag per room.
  Reply second = streamerCall("streamer/hy_tag/post_specific", {{"ads", resource("like")}});
  // The first tag is still running, so another one is refused even though its resource is valid,
  // and the online list must still hold just the first.
  EXPECT_EQ(second.status(), 501);
  EXPECT_EQ(second.envelope.value("msg", ""), "请先将当前投放热点下线");
  Reply online = streamerCall("streamer/hy_tag/get_list_online", {});
  ASSERT_EQ(online.data().size(), 1u);
  EXPECT_EQ(online.data()[0]["_id"], id);
}

TEST_F(Interactions, OneVotePerWatcherCountedAndPushed) {
  std::string id = publish(resource("vote"));
  std::string token = watcherToken("watcher1");
  Reply before = http().post("/api/v2/hy_streamer_tag/get_specific",
                             {{"_id", id}, {"watcher_token", token}}, session("watcher1"));
  // The value 1 means that this watcher has not taken part and 2 that they have; the same call is
  // made again after the vote.
  EXPECT_EQ(before.data()["isParticipated"], 1);

  Reply vote = participate("watcher1", id, {{"optionIdx", "2"}});
  ASSERT_EQ(vote.status(), 0) << vote.body;
  // Options are counted from zero, so "2" raises the third counter.
  EXPECT_EQ(vote.data()["options"], json::parse(R"([{"count":0},{"count":0},{"count":1}])"));
  Reply again = participate("watcher1", id, {{"optionIdx", "0"}});
  EXPECT_NE(again.status(), 0);
  // Status 1 is excluded as well as 0, because 1 is the answer for too little currency, and a
  // repeated vote must not be taken for that.
  EXPECT_NE(again.status(), 1);
  ASSERT_EQ(participate("watcher2", id, {{"optionIdx", "2"}}).status(), 0);

  Reply after = http().post("/api/v2/hy_streamer_tag/get_specific",
                            {{"_id", id}, {"watcher_token", token}}, session("watcher1"));
  EXPECT_EQ(after.data()["isParticipated"], 2);
  // The count is 2 from watcher1 and watcher2; the refused second vote of watcher1 for option 0
  // left that counter at 0.
  EXPECT_EQ(after.data()["options"], json::parse(R"([{"count":0},{"count":0},{"count":2}])"));

  // A sync sent between the two votes may carry a count of 1, so the condition waits for the
  // message with 2.
  auto sync = pushed("hy_SyncTagData", id, [](const json& msg) {
    return msg.contains("options") && msg["options"][2]["count"] == 2;
  });
  ASSERT_TRUE(sync);
  EXPECT_EQ((*sync)["msg"]["t"], 1);
  EXPECT_EQ((*sync)["msg"]["isDeleted"], false);

  Reply ended = streamerCall("streamer/hy_tag/delete_specific", {{"_id", id}});
  ASSERT_EQ(ended.status(), 0);
  auto remove = pushed("hy_RemoveStreamerTag", id);
  ASSERT_TRUE(remove);
  EXPECT_EQ((*remove)["msg"]["isDeleted"], true);
  // The removal carries the final counts and the options' texts, so a client can show the result
  // without another request.
  EXPECT_EQ((*remove)["msg"]["options"][2]["count"], 2);
  EXPECT_EQ((*remove)["msg"]["ads"]["options"].size(), 3u);

  // Once ended, nobody votes and the room lists no document.
  EXPECT_NE(participate("watcher3", id, {{"optionIdx", "0"}}).status(), 0);
  EXPECT_TRUE(http()
                  .post("/api/v2/hy_streamer_tag/get_list?streamer_id=streamer1", {})
                  .data()["cdn"]
                  .empty());
}

// The messages an administrator asks for must equal those that were really pushed, apart from the
// counts in the create message, which are today's.
TEST_F(Interactions, ThePushMessagesOfATagAreBuiltFromItsStateNow) {
  std::string id = publish(resource("vote"));
  auto created = pushed("hy_CreateStreamerTag", id);
  ASSERT_TRUE(created);
  // Naming std::pair once is enough for the compiler to deduce the list's type. The votes leave
  // the counts at 1, 0 and 2.
  for (const auto& [watcher, option] :
       {std::pair{"watcher1", "2"}, {"watcher2", "2"}, {"watcher3", "0"}})
    ASSERT_EQ(participate(watcher, id, {{"optionIdx", option}}).status(), 0);
  // Only the state after all three votes has both numbers, so this is the sync to compare with. An
  // earlier one would differ from what is built below.
  auto sync = pushed("hy_SyncTagData", id, [](const json& msg) {
    return msg.contains("options") && msg["options"][2]["count"] == 2 &&
           msg["options"][0]["count"] == 1;
  });
  ASSERT_TRUE(sync);

  Reply built = admin("push_messages", {{"room", "200"}});
  ASSERT_EQ(built.status(), 0) << built.body;
  EXPECT_EQ(built.data()["_id"], id);
  const json& messages = built.data()["messages"];
  EXPECT_EQ(messages["sync"]["type"], "hy_SyncTagData");
  EXPECT_EQ(messages["sync"]["msg"], (*sync)["msg"]);
  EXPECT_EQ(messages["create"]["type"], "hy_CreateStreamerTag");
  EXPECT_EQ(messages["create"]["msg"]["ads"], (*created)["msg"]["ads"]);
  // The push sent at publication had zeros here, so the message must be built anew and not
  // replayed.
  EXPECT_EQ(messages["create"]["msg"]["options"], (*sync)["msg"]["options"]) << "today's counts";
  EXPECT_EQ(messages["remove"]["msg"]["isDeleted"], true);
  EXPECT_EQ(messages["remove"]["msg"]["options"], (*sync)["msg"]["options"]);
  // Asking by room and asking by tag id must find the same tag and give the same messages.
  EXPECT_EQ(admin("push_messages", {{"_id", id}}).data()["messages"], messages);

  EXPECT_EQ(admin("push_messages", {{"_id", "nope"}}).status(), 404);
  EXPECT_EQ(admin("push_messages", {{"room", "999"}}).status(), 404) << "nothing runs there";
  EXPECT_EQ(admin("push_messages", {}).status(), 400);
}

// Watcher4 has not voted before, so no refusal here can come from the rule of one vote per
// watcher.
TEST_F(Interactions, BadParticipationIsRefusedWithoutCounting) {
  std::string id = publish(resource("vote"));
  struct Case {
    const char* name;
    Fields form;
    std::string as;
    int status;
  };
  // Each form departs from a valid vote in one point. The vote has three options, so 2 is the last
  // valid index and 3 is the first one past the end.
  std::vector<Case> cases = {
      {"option past the end",
       {{"_id", id},
        {"platformId", "100"},
        {"roomId", "200"},
        {"uid", "watcher4"},
        {"optionIdx", "3"}},
       "watcher4",
       400},
      {"negative option",
       {{"_id", id},
        {"platformId", "100"},
        {"roomId", "200"},
        {"uid", "watcher4"},
        {"optionIdx", "-1"}},
       "watcher4",
       400},
      {"option not a number",
       {{"_id", id},
        {"platformId", "100"},
        {"roomId", "200"},
        {"uid", "watcher4"},
        {"optionIdx", "one"}},
       "watcher4",
       400},
      {"option missing",
       {{"_id", id}, {"platformId", "100"}, {"roomId", "200"}, {"uid", "watcher4"}},
       "watcher4",
       400},
      {"unknown tag",
       {{"_id", "nope"},
        {"platformId", "100"},
        {"roomId", "200"},
        {"uid", "watcher4"},
        {"optionIdx", "0"}},
       "watcher4",
       404},
      {"another room",
       {{"_id", id},
        {"platformId", "100"},
        {"roomId", "201"},
        {"uid", "watcher4"},
        {"optionIdx", "0"}},
       "watcher4",
       400},
      {"uid of someone else",
       {{"_id", id},
        {"platformId", "100"},
        {"roomId", "200"},
        {"uid", "watcher5"},
        {"optionIdx", "0"}},
       "watcher4",
       403},
      {"no uid",
       {{"_id", id}, {"platformId", "100"}, {"roomId", "200"}, {"optionIdx", "0"}},
       "watcher4",
       401},
  };
  for (const auto& c : cases) {
    Reply reply = http().post("/api/v2/hy_streamer_tag/post_participate", c.form, session(c.as));
    EXPECT_EQ(reply.status(), c.status) << c.name << ": " << reply.body;
  }
  Reply view = streamerCall("streamer/hy_tag/get_specific", {{"_id", id}});
  // Had any of the refused forms been counted, one of the counters would no longer be 0.
  EXPECT_EQ(view.data()["options"], json::parse(R"([{"count":0},{"count":0},{"count":0}])"));
}

// The balance is followed through the whole test: 15 pays for one vote and leaves 5, which does
// not pay for another, so the price is 10.
TEST_F(Interactions, APaidVoteTakesThePriceOrAnswersNotEnoughCurrency) {
  std::string id = publish(resource("paidVote"));
  // A new watcher is made with a known balance, so that no other use of the account can disturb
  // the sums.
  ASSERT_EQ(admin("add_watcher", {{"uid", "payer"}, {"balance", "15"}, {"follows", "streamer1"}})
                .status(),
            0);
  Reply first = participate("payer", id, {{"optionIdx", "0"}});
  ASSERT_EQ(first.status(), 0) << first.body;

  // Balance 5 now: the next paid vote elsewhere does not suffice.
  endTag(id);
  // A second tag is needed because a watcher has one vote per tag, and the first had to end
  // because a room runs one tag at a time.
  std::string next = publish(resource("paidVote"));
  Reply poor = participate("payer", next, {{"optionIdx", "1"}});
  EXPECT_EQ(poor.status(), 1) << poor.body;
  Reply view = streamerCall("streamer/hy_tag/get_specific", {{"_id", next}});
  // The vote that could not be paid must not be counted either.
  EXPECT_EQ(view.data()["options"], json::parse(R"([{"count":0},{"count":0}])"));

  // The topup also serves to read the balance: 5 + 5 is 10, so the refused vote took nothing. That
  // is exactly the price, which must be enough.
  ASSERT_EQ(admin("topup", {{"uid", "payer"}, {"amount", "5"}}).data()["balance"], 10);
  EXPECT_EQ(participate("payer", next, {{"optionIdx", "1"}}).status(), 0);
  // After paying 10 the balance is 0, and adding 1 gives 1; any other charge would show here.
  EXPECT_EQ(admin("topup", {{"uid", "payer"}, {"amount", "1"}}).data()["balance"], 1);
}

TEST_F(Interactions, LikesAddUpAndSyncsAreCoalescedToTheLatestCount) {
  std::string id = publish(resource("like"));
  Reply first = participate("watcher1", id, {{"count", "3"}});
  ASSERT_EQ(first.status(), 0) << first.body;
  EXPECT_TRUE(first.data().contains("guessStatus"));
  EXPECT_EQ(first.data()["count"], 3);

  // Four threads send 15 likes of 2 each, which is 120, and with the first 3 the total is 123.
  constexpr int kThreads = 4;
  constexpr int kBatches = 15;
  std::vector<std::thread> threads;
  // The threads add to this together, so it has to be atomic.
  std::atomic<int> acknowledged{0};
  for (int t = 0; t < kThreads; ++t) {
    // The loop variable t is copied because it changes while the threads run. The rest is taken by
    // reference, which holds because the threads are joined before those variables go.
    threads.emplace_back([&, t] {
      // The threads act as watcher2 to watcher5 and leave watcher1 to the like above.
      std::string uid = "watcher" + std::to_string(t + 2);
      for (int i = 0; i < kBatches; ++i) {
        if (participate(uid, id, {{"count", "2"}}).status() == 0) acknowledged += 2;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const int total = 3 + acknowledged.load();
  // This asks that no like was refused under load; the checks below use the acknowledged total, so
  // they compare with what the service really accepted.
  EXPECT_EQ(total, 3 + kThreads * kBatches * 2);

  auto last = pushed("hy_SyncTagData", id, [&](const json& msg) { return msg["count"] == total; });
  ASSERT_TRUE(last) << "no sync carried the final count";
  // Syncs still on their way get time to arrive, so that they are counted too.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  int syncs = 0;
  for (const auto& m : push_->messages()) {
    if (m.value("type", "") == "hy_SyncTagData" && m["msg"].value("_id", "") == id) {
      ++syncs;
      // No sync may claim more likes than were made, whatever the order in which the threads were
      // served.
      EXPECT_LE(m["msg"]["count"].get<int>(), total);
    }
  }
  // The bound is 4 * 15 / 2, so fewer than 30 syncs for 61 likes. One sync per like would fail
  // clearly, while the exact number may vary with timing.
  EXPECT_LT(syncs, kThreads * kBatches / 2) << "syncs are not coalesced";

  Reply view = streamerCall("streamer/hy_tag/get_specific", {{"_id", id}});
  EXPECT_EQ(view.data()["count"], total);
  EXPECT_EQ(participate("watcher1", id, {{"count", "0"}}).status(), 400);
  EXPECT_EQ(participate("watcher1", id, {{"count", "100000"}}).status(), 400);

  endTag(id);
  auto remove = pushed("hy_RemoveStreamerTag", id);
  ASSERT_TRUE(remove);
  // The two refused likes above, with 0 and 100000, must not have changed the total either.
  EXPECT_EQ((*remove)["msg"]["count"], total);
  EXPECT_EQ((*remove)["msg"]["isDeleted"], true);
}

TEST_F(Interactions, TagCommandsRefuseBadInputWithoutChangingTheTag) {
  std::string vote = publish(resource("vote"));
  struct Case {
    const char* name;
    std::string endpoint;
    Fields form;
    int status;
  };
  // A vote is running throughout, and still a publish with missing or unknown ads gets 400 or 404
  // and not the 501 for a room that is taken: the input is judged first.
  std::vector<Case> cases = {
      {"publish without ads", "streamer/hy_tag/post_specific", {}, 400},
      {"publish an unknown resource", "streamer/hy_tag/post_specific", {{"ads", "0000"}}, 404},
      {"end without _id", "streamer/hy_tag/delete_specific", {}, 400},
      {"end an unknown tag", "streamer/hy_tag/delete_specific", {{"_id", "0000"}}, 404},
      {"modify a vote",
       "streamer/hy_tag/modify_specific",
       {{"_id", vote}, {"tagStatus", "2"}},
       400},
      {"reward after a vote",
       "streamer/hy_tag/set_specific_reward",
       {{"_id", vote}, {"title", "t"}, {"count", "1"}},
       400},
      {"view an unknown tag", "streamer/hy_tag/get_specific", {{"_id", "0000"}}, 404},
      {"participants of an unknown tag",
       "streamer/hy_tag/get_specific_participant",
       {{"_id", "0000"}, {"option_idx", "0"}},
       404},
      {"participants without an option",
       "streamer/hy_tag/get_specific_participant",
       {{"_id", vote}},
       400},
      {"history without a type", "streamer/hy_tag/get_list_history", {}, 400},
      {"resources of type 0", "streamer/hy_resource/get_list", {{"t", "0"}}, 400},
  };
  for (const auto& c : cases) {
    Reply reply = streamerCall(c.endpoint, c.form);
    EXPECT_EQ(reply.status(), c.status) << c.name << ": " << reply.body;
  }
  Reply view = streamerCall("streamer/hy_tag/get_specific", {{"_id", vote}});
  // The tag must be neither ended nor changed after all the refusals.
  EXPECT_EQ(view.data()["isDeleted"], false);
  EXPECT_EQ(view.data()["options"], json::parse(R"([{"count":0},{"count":0},{"count":0}])"));
}

TEST_F(Interactions, EndingTwiceIsHarmlessAndPushesOnce) {
  std::string id = publish(resource("like"));
  endTag(id);
  endTag(id);
  ASSERT_TRUE(pushed("hy_RemoveStreamerTag", id));
  // A second removal would come after the first, so the test has to wait before it can say there
  // was none.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int removes = 0;
  for (const auto& m : push_->messages()) {
    // The comparison gives a bool, which adds 1 for a removal of this tag and 0 for anything else.
    removes += m.value("type", "") == "hy_RemoveStreamerTag" && m["msg"].value("_id", "") == id;
  }
  EXPECT_EQ(removes, 1);
}

}  // namespace
}  // namespace tulva::test
