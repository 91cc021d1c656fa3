/*
 * Feeds push messages to the overlay page through its updateActive entry and checks three results
 * together: the text on screen, the table of current ids, and the beacons sent. A create message
 * puts a new vote on screen, stores its id under "vote" and sends one beacon; sync and remove
 * messages leave that table alone. Closing the widget or calling removeCurrentID clears the key,
 * after which the same id counts as new. The last test follows a riddle from its end message to
 * the service's answer that decides whether a draw is shown.
 */
#include "main_fixture.h"

namespace tulva::overlay::testing {
namespace {

// No tag document is ever answered here, so whatever a test finds on screen came from its own
// messages.
class PushMessages : public OverlayTest {
 protected:
  void SetUp() override {
    // A guest: the vote widget shows its before-vote state without asking.
    host.properties.user = nullptr;
    // The first entry call also loads the page, so the guest setting has to be in place before it.
    showWatcher();
    host.reply(kWatcherInfo, Json{{"status", 1}});
    // Requests made while joining stay out of the counts: sentTo looks only at what was sent after
    // this mark.
    markSent();
  }
};

TEST_F(PushMessages, ACreateMessageOpensTheWidgetAndReportsIt) {
  push("hy_CreateStreamerTag", voteTag("t1", {0, 0}));
  EXPECT_TRUE(shows("今晚吃什么"));
  EXPECT_EQ(current().at("vote"), "t1");
  const auto beacons = sentTo(kBeacon);
  ASSERT_EQ(beacons.size(), 1u);
  EXPECT_EQ(beacons[0].query["cid"], "t1");
  EXPECT_EQ(beacons[0].query["ptid"], "t1");
}

TEST_F(PushMessages, ARepeatedCreateMessageChangesNothingAndSendsNoSecondBeacon) {
  push("hy_CreateStreamerTag", voteTag("t1", {0, 0}));
  tap("A");  // a guest's tap leaves its mark in the status line
  ASSERT_TRUE(shows("请先登录后再参与投票"));
  push("hy_CreateStreamerTag", voteTag("t1", {0, 0}));
  // sentTo does not move its mark, so this one beacon is the total for both pushes.
  EXPECT_EQ(sentTo(kBeacon).size(), 1u);
  EXPECT_TRUE(shows("请先登录后再参与投票")) << "the widget was not opened again";
}

TEST_F(PushMessages, ACreateMessageForAnotherIdClosesTheShownVoteFirst) {
  push("hy_CreateStreamerTag", voteTag("t1", {0, 0}));
  Json second = voteTag("t2", {0, 0, 0});
  second["ads"]["title"] = "明天去哪儿";
  push("hy_CreateStreamerTag", second);
  EXPECT_FALSE(shows("今晚吃什么"));
  EXPECT_TRUE(shows("明天去哪儿"));
  // Exactly one panel shows that the first vote's views were removed, not merely covered by the
  // second.
  EXPECT_EQ(query->findAll(Selector::tag("vote_panel")).size(), 1u);
  EXPECT_EQ(current().at("vote"), "t2");
  EXPECT_EQ(sentTo(kBeacon).size(), 2u);
}

TEST_F(PushMessages, ALotteryMessageClosesAnotherInteractionShowsNothingAndIsStillReported) {
  push("hy_CreateStreamerTag", voteTag("t1", {0, 0}));
  push("hy_CreateStreamerTag", Json{{"_id", "d1"}, {"t", 2}, {"ads", {{"t", 2}}}});
  EXPECT_FALSE(shows("今晚吃什么"));
  // The vote's key is gone and the new interaction has put none in its place.
  EXPECT_TRUE(current().empty());
  const auto beacons = sentTo(kBeacon);
  ASSERT_EQ(beacons.size(), 2u);
  EXPECT_EQ(beacons[1].query["cid"], "d1");
}

// Each case breaks at a different level: the outer text, the envelope, the inner record, or one
// field the record needs. The records carry t9 while t1 is on screen, so a message wrongly
// accepted would show up as a changed key or a beacon.
TEST_F(PushMessages, MessagesThatCannotBeUsedAreIgnored) {
  Json noTopLevelType = voteTag("t9", {0, 0});
  noTopLevelType.erase("t");  // the type only in ads.t
  Json noId = voteTag("t9", {0, 0});
  noId.erase("_id");
  Json noAds = voteTag("t9", {0, 0});
  noAds.erase("ads");
  const Json cases[] = {
      Json("{not json"),
      Json{{"type", "hy_CreateStreamerTag"}},
      Json{{"type", "hy_CreateStreamerTag"}, {"msg", nullptr}},
      Json{{"type", "hy_CreateStreamerTag"}, {"msg", "also {not json"}},
      message("hy_CreateStreamerTag", noTopLevelType),
      message("hy_CreateStreamerTag", noId),
      message("hy_CreateStreamerTag", noAds),
      message("hy_SomethingElse", voteTag("t9", {0, 0})),
      Json{{"type", 7}, {"msg", voteTag("t9", {0, 0})}},
      Json::array({1, 2, 3}),
      Json(42),
  };
  push("hy_CreateStreamerTag", voteTag("t1", {0, 0}));
  markSent();
  for (const Json& bad : cases) {
    // Goes around push(), which would wrap the value in a well-formed envelope and hide the defect
    // under test.
    call("updateActive", Json::array({bad}));
    EXPECT_EQ(current().at("vote"), "t1") << bad.dump();
    EXPECT_TRUE(shows("今晚吃什么")) << bad.dump();
  }
  EXPECT_TRUE(sentTo(kBeacon).empty());
  call("updateActive");  // no argument at all
  EXPECT_TRUE(shows("今晚吃什么"));
}

TEST_F(PushMessages, ACreateMessageOfAnUnknownTypeIsReportedButShowsNothing) {
  Json odd = voteTag("t5", {0, 0});
  // Unlike a record with no "t" at all, which is dropped without a beacon, this one is still
  // reported.
  odd["t"] = "1";  // a type that is not a number names no widget
  push("hy_CreateStreamerTag", odd);
  EXPECT_EQ(sentTo(kBeacon).size(), 1u);
  EXPECT_TRUE(current().empty());
  EXPECT_FALSE(shows("今晚吃什么"));
}

TEST_F(PushMessages, AMessageHandedOverAsTextWorksLikeADecodedOne) {
  call("updateActive",
       Json::array({message("hy_CreateStreamerTag", voteTag("t1", {0, 0})).dump()}));
  EXPECT_TRUE(shows("今晚吃什么"));
  // A host may also hand the inner record over encoded.
  Json syncText = {{"type", "hy_SyncTagData"}, {"msg", voteTag("t1", {4, 1}).dump()}};
  // Two layers of encoding: the envelope is text, and its msg is again text inside it.
  call("updateActive", Json::array({syncText.dump()}));
  EXPECT_TRUE(shows("今晚吃什么"));
}

TEST_F(PushMessages, ARemoveMessageForAVoteNotOnScreenOpensTheEndedVote) {
  Json ended = voteTag("t3", {3, 3, 1});
  ended["isDeleted"] = true;
  push("hy_RemoveStreamerTag", ended);
  EXPECT_TRUE(shows("今晚吃什么"));
  EXPECT_TRUE(shows("已结束"));
  // Counts are 3, 3 and 1, so the two options tied at the top each get a crown and the third gets
  // none.
  EXPECT_EQ(query->findAll(Selector::image("TULVA_ICON_VOTE_CROWN")).size(), 2u);
  EXPECT_TRUE(current().empty()) << "an end never sets a key";
}

TEST_F(PushMessages, RemoveAndSyncLeaveTheTableAsItIs) {
  push("hy_CreateStreamerTag", voteTag("t1", {0, 0}));
  Json ended = voteTag("t1", {2, 1});
  ended["isDeleted"] = true;
  push("hy_SyncTagData", voteTag("t1", {1, 1}));
  push("hy_RemoveStreamerTag", ended);
  EXPECT_TRUE(shows("已结束"));
  EXPECT_EQ(current().at("vote"), "t1");
  // Closing the ended vote clears its key through removeCurrentID.
  ASSERT_TRUE(tapImage("TULVA_ICON_VOTE_CLOSE"));
  EXPECT_TRUE(current().empty());
  EXPECT_FALSE(shows("今晚吃什么"));
}

TEST_F(PushMessages, RemoveCurrentIDClearsOnlyTheNamedKind) {
  push("hy_CreateStreamerTag", voteTag("t1", {0, 0}));
  // The id matches in these two calls, yet the vote's key stays: the type number alone picks the
  // key to clear.
  overlay->active_main.removeCurrentID(2, "t1");
  overlay->active_main.removeCurrentID(4, "t1");
  EXPECT_EQ(current().count("vote"), 1u);
  overlay->active_main.removeCurrentID(1, "another id is not compared");
  EXPECT_TRUE(current().empty());
  // With the key gone the same vote counts as new again.
  markSent();
  push("hy_CreateStreamerTag", voteTag("t1", {0, 0}));
  EXPECT_EQ(sentTo(kBeacon).size(), 1u);
}

// Anyone who can publish to the room could end a riddle with lucky
// watchers of their choosing: the page asks the service, and plays the draw
// with the service's winners or not at all.
TEST_F(PushMessages, ARiddlesDrawIsShownWithTheServicesLuckyWatchersOnly) {
  const char* kResult = "v2/hy_streamer_tag/get_interaction_result";
  const Json chosen = Json::array({{{"nickname", "冒名者"}, {"avatar", ""}}});
  const Json named = Json::array({{{"nickname", "幸运儿"}, {"avatar", ""}}});
  const Json forged = {{"_id", "r1"}, {"t", 3}, {"rewardsTitle", "口红一支"}, {"winner", chosen}};
  // The last two replies differ only in _id, so a draw for r2 must be refused for that reason
  // alone. The first has the right id but no lucky watchers, and the second is a failure status
  // without data.
  const struct {
    const char* what;
    Json reply;
    bool drawn;
  } cases[] = {
      {"no draw", {{"status", 0}, {"data", {{"_id", "r1"}, {"count", 3}}}}, false},
      {"a failure", {{"status", 1}}, false},
      {"another riddle's draw",
       {{"status", 0},
        {"data", {{"_id", "r2"}, {"rewardsTitle", "口红一支"}, {"rewardUserList", named}}}},
       false},
      {"the draw",
       {{"status", 0},
        {"data", {{"_id", "r1"}, {"rewardsTitle", "口红一支"}, {"rewardUserList", named}}}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    push("hy_CreateStreamerTag", riddleTag("r1"));
    while (host.findPending(kResult) != nullptr) ASSERT_TRUE(host.replyOk(kResult, {}));
    // No result request is pending at this point, so the one found next was sent because of this
    // end message.
    push("hy_RemoveStreamerTag", forged);
    ASSERT_NE(host.findPending(kResult), nullptr);
    EXPECT_EQ(host.findPending(kResult)->request.form.value("_id", ""), "r1");
    ASSERT_TRUE(host.reply(kResult, c.reply));
    // Gives a draw time to play through, so a missing name means it was not drawn rather than not
    // drawn yet.
    host.advance(4000);
    // Checked in every round, including the one with a real draw: the names in the message's own
    // winner list must not appear.
    EXPECT_FALSE(shows("冒名者")) << screen();
    EXPECT_EQ(shows("幸运儿"), c.drawn) << screen();
    // Rounds share one page and one riddle id, so the widget is closed here before the next create
    // message.
    overlay->active_riddle_client.onDestroy();
  }
}

}  // namespace
}  // namespace tulva::overlay::testing
