#include "main_fixture.h"

namespace tulva::overlay::testing {
namespace {

// A watcher in a room where vote t1 runs and is on screen, voted already
// (so its state is visible and must survive a re-check untouched).
class ReCheck : public OverlayTest {
 protected:
  // Follows the order of a real join: list, document, then the widget's own request, whose
  // isParticipated of 2 brings up the voted state. After markSent() the counts in the tests cover
  // only requests sent from here on.
  void SetUp() override {
    joinRoom({"t1.json"});
    ASSERT_TRUE(host.reply("t1.json", voteTag("t1", {1, 2})));
    ASSERT_TRUE(host.replyOk(
        kWatcherView, {{"isParticipated", 2}, {"options", {{{"count", 1}}, {{"count", 2}}}}}));
    ASSERT_TRUE(shows("已投票,感谢你宝贵的一票"));
    markSent();
  }
  void backgroundAndBack() {
    host.windowHidden();
    host.windowShown();
  }
  // A failed ASSERT only leaves this helper, and the calling test goes on, so look at the first
  // failure reported.
  void answerList(const std::vector<std::string>& documents) {
    Json cdn = Json::array();
    for (const auto& d : documents) cdn.push_back("http://cdn.example/tags/" + d);
    ASSERT_TRUE(host.replyOk(kTagList, {{"cdn", cdn}}));
  }
};

TEST_F(ReCheck, AnEndedRoomClosesTheWidget) {
  backgroundAndBack();
  ASSERT_EQ(sentTo(kTagList).size(), 1u);
  answerList({});
  EXPECT_FALSE(shows("今晚吃什么"));
  EXPECT_TRUE(current().empty());
}

TEST_F(ReCheck, TheSameInteractionStaysExactlyAsItWas) {
  backgroundAndBack();
  answerList({"t1.json"});
  // The counts differ from the shown ones on purpose. Counts of 1 and 2 give 33% for the first
  // option, while 9 and 9 would give 50%, so a redraw would be noticed.
  ASSERT_TRUE(host.reply("t1.json", voteTag("t1", {9, 9})));
  EXPECT_TRUE(shows("已投票,感谢你宝贵的一票"));
  EXPECT_TRUE(shows("33%")) << "not redrawn from the document";
  EXPECT_TRUE(sentTo(kBeacon).empty());
  EXPECT_TRUE(sentTo(kWatcherView).empty()) << "the widget was not opened again";
}

TEST_F(ReCheck, AnotherInteractionReplacesTheShownOne) {
  backgroundAndBack();
  answerList({"t2.json"});
  Json next = voteTag("t2", {0, 0});
  next["ads"]["title"] = "下一题";
  ASSERT_TRUE(host.reply("t2.json", next));
  EXPECT_FALSE(shows("今晚吃什么"));
  EXPECT_TRUE(shows("下一题"));
  EXPECT_EQ(current().at("vote"), "t2");
  EXPECT_EQ(sentTo(kBeacon).size(), 1u);
}

TEST_F(ReCheck, OnlyTheFirstDocumentOfAReCheckGoesThroughTheRule) {
  backgroundAndBack();
  answerList({"t1.json", "t2.json"});
  // This is the vote on screen, so it is left alone, and with it the check is over.
  ASSERT_TRUE(host.reply("t1.json", voteTag("t1", {1, 2})));
  // The check has ended: the second document is shown as on a first lookup.
  Json next = voteTag("t2", {0, 0});
  next["ads"]["title"] = "下一题";
  ASSERT_TRUE(host.reply("t2.json", next));
  EXPECT_TRUE(shows("下一题"));
  EXPECT_EQ(sentTo(kBeacon).size(), 1u);
}

TEST_F(ReCheck, HiddenAndShownAgainDuringACheckStartsNoSecondCheck) {
  backgroundAndBack();
  // The list request is still unanswered, so a check is running while the window is hidden and
  // shown.
  host.windowHidden();
  host.windowShown();
  answerList({});
  // The return during the check used up what the second hiding had made due, so this call finds
  // nothing to do.
  host.windowShown();
  EXPECT_EQ(sentTo(kTagList).size(), 1u);
}

TEST_F(ReCheck, HiddenDuringACheckAndShownAfterItEndedRunsASecondCheck) {
  backgroundAndBack();
  // Unlike in the test above, the window stays hidden until the check has ended, so this hiding is
  // still due afterwards.
  host.windowHidden();
  answerList({"t1.json"});
  ASSERT_TRUE(host.reply("t1.json", voteTag("t1", {1, 2})));
  // The end of a check does not start the next one by itself; that waits for the window to be
  // shown.
  EXPECT_EQ(sentTo(kTagList).size(), 1u);
  host.windowShown();
  EXPECT_EQ(sentTo(kTagList).size(), 2u);
}

TEST_F(ReCheck, AFailedCheckEndsItAndTheNextBackgroundingIsTheRetry) {
  // Three kinds of failure: an error status, a body that is plain text, and a status of 0 with no
  // data.
  const Json failures[] = {Json{{"status", 500}}, Json("502 Bad Gateway"), Json{{"status", 0}}};
  for (const Json& failure : failures) {
    // Starts the count anew in each round, so that every failure is followed by exactly one
    // request of its own.
    markSent();
    backgroundAndBack();
    ASSERT_TRUE(host.reply(kTagList, failure));
    EXPECT_TRUE(shows("今晚吃什么")) << failure.dump() << ": nothing changes on screen";
    host.windowShown();
    EXPECT_EQ(sentTo(kTagList).size(), 1u) << failure.dump() << ": no check is due any more";
  }
  markSent();
  backgroundAndBack();
  EXPECT_EQ(sentTo(kTagList).size(), 1u);
}

TEST_F(ReCheck, AnUnusableFirstDocumentEndsTheCheck) {
  backgroundAndBack();
  answerList({"t1.json"});
  ASSERT_TRUE(host.reply("t1.json", Json("garbage")));
  EXPECT_TRUE(shows("今晚吃什么"));
  host.windowShown();
  EXPECT_EQ(sentTo(kTagList).size(), 1u);
}

TEST_F(ReCheck, WithoutACachedStreamerIdThereIsNothingToCheck) {
  // Removes the id stored at the join. The check depends on the cache at the moment it is due, not
  // on an id the page remembers.
  host.presetCache(keys::TULVA_ACTIVE_STREAMER_ID, std::nullopt);
  backgroundAndBack();
  EXPECT_TRUE(sentTo(kTagList).empty());
  // The due check was dropped, not kept for later.
  host.presetCache(keys::TULVA_ACTIVE_STREAMER_ID, "s1");
  host.windowShown();
  EXPECT_TRUE(sentTo(kTagList).empty());
}

TEST_F(ReCheck, ShownWithoutHavingBeenHiddenChecksNothing) {
  host.windowShown();
  host.windowShown();
  EXPECT_TRUE(sentTo(kTagList).empty());
}

TEST_F(ReCheck, LateAnswersAfterThePageClosedDoNothing) {
  backgroundAndBack();
  answerList({"t2.json"});
  call("onDestroy");
  // The ASSERT holds because closing the page leaves the request pending; its answer still arrives
  // and has to be dropped.
  ASSERT_TRUE(host.reply("t2.json", voteTag("t2", {0, 0})));
  EXPECT_TRUE(sentTo(kBeacon).empty());
  EXPECT_TRUE(query->screen().empty()) << screen();
  // Neither do the window callbacks of the closed page.
  backgroundAndBack();
  // The one request is from the check made before the page closed.
  EXPECT_EQ(sentTo(kTagList).size(), 1u);
}

// Push messages sent while the host's push link was down never arrive: when
// it is back, the page looks at the room as after a return from the
// background, and an interaction that ended meanwhile ends on screen as its
// end message would have ended it: final counts and crowns, then closed by
// the watcher as always.
TEST_F(ReCheck, APushLinkBackShowsHowAVoteThatEndedMeanwhileEnded) {
  host.pushLinkRestored();
  ASSERT_EQ(sentTo(kTagList).size(), 1u);
  answerList({});
  const auto asked = sentTo(kWatcherView);
  ASSERT_EQ(asked.size(), 1u) << "the service is asked how t1 ended";
  EXPECT_EQ(asked[0].form.value("_id", ""), "t1");
  EXPECT_EQ(asked[0].form.value("watcher_token", ""), "wt");

  Json ended = voteTag("t1", {1, 7});
  ended["isDeleted"] = true;
  ASSERT_TRUE(host.replyOk(kWatcherView, ended));
  EXPECT_TRUE(shows("已结束")) << screen();
  EXPECT_TRUE(shows("88%")) << "the final counts, not those before the outage: " << screen();
  EXPECT_EQ(query->findAll(Selector::image("TULVA_ICON_VOTE_CROWN")).size(), 1u);
  EXPECT_EQ(current().at("vote"), "t1") << "shown as an end message leaves it";
  ASSERT_TRUE(tapImage("TULVA_ICON_VOTE_CLOSE"));
  EXPECT_TRUE(current().empty());
  EXPECT_FALSE(shows("今晚吃什么"));
}

// What the service answers when it cannot tell how the interaction ended,
// or says something else than an end of the interaction on screen: the
// widget closes, as the re-check always did.
TEST_F(ReCheck, APushLinkBackClosesWhatTheServiceCannotTellTheEndOf) {
  Json running = voteTag("t1", {1, 7});
  Json otherTag = voteTag("t9", {1, 7});
  otherTag["isDeleted"] = true;
  Json notAVote = voteTag("t1", {1, 7});
  notAVote["isDeleted"] = true;
  notAVote["t"] = 4;
  const struct {
    const char* what;
    Json reply;
  } cases[] = {
      {"a failure", {{"status", 1}, {"msg", "busy"}}},
      {"no reply at all", nullptr},
      {"still running", {{"status", 0}, {"data", running}}},
      {"another tag", {{"status", 0}, {"data", otherTag}}},
      {"another type", {{"status", 0}, {"data", notAVote}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host.pushLinkRestored();
    answerList({});
    ASSERT_TRUE(host.reply(kWatcherView, c.reply));
    EXPECT_FALSE(shows("今晚吃什么")) << screen();
    EXPECT_TRUE(current().empty());
    // The next case starts from the same voted vote on screen.
    push("hy_CreateStreamerTag", voteTag("t1", {1, 2}));
    ASSERT_TRUE(host.replyOk(
        kWatcherView, {{"isParticipated", 2}, {"options", {{{"count", 1}}, {{"count", 2}}}}}));
  }
}

TEST_F(ReCheck, AnEndMessageOrANewInteractionBeforeTheAnswerWins) {
  host.pushLinkRestored();
  answerList({});
  Json next = voteTag("t2", {0, 0});
  next["ads"]["title"] = "下一题";
  push("hy_CreateStreamerTag", next);
  Json ended = voteTag("t1", {1, 7});
  ended["isDeleted"] = true;
  ASSERT_TRUE(host.replyOk(kWatcherView, ended));  // the late answer about t1
  EXPECT_TRUE(shows("下一题"));
  EXPECT_FALSE(shows("已结束"));
  EXPECT_EQ(current().at("vote"), "t2");
}

// The other types end the same way, from what the service answers: a
// riddle with its draw plays it and lists the lucky watchers, a like drive
// shows its final count.
class ReCheckOtherTypes : public OverlayTest {
 protected:
  // `document` on screen, the push link lost and back, the room empty, and
  // the service answering with `ended`; then the time a riddle's draw plays.
  void endAfterOutage(const Json& document, const Json& ended) {
    joinRoom({"doc.json"});
    ASSERT_TRUE(host.reply("doc.json", document));
    host.pushLinkRestored();
    ASSERT_TRUE(host.replyOk(kTagList, {{"cdn", Json::array()}}));
    ASSERT_TRUE(host.replyOk(kWatcherView, ended));
    host.advance(4000);
  }
};

TEST_F(ReCheckOtherTypes, ARiddleThatEndedWithADrawShowsItsLuckyWatchers) {
  Json ended = riddleTag("r1");
  ended["isDeleted"] = true;
  ended["riddleStatus"] = 2;
  ended["rewardsTitle"] = "口红一支";
  ended["rewardUserList"] =
      Json::array({{{"nickname", "幸运儿"}, {"avatar", "http://cdn.example/a.png"}}});
  endAfterOutage(riddleTag("r1"), ended);
  EXPECT_TRUE(shows("奖品 口红一支")) << screen();
  EXPECT_TRUE(shows("幸运儿")) << screen();
}

TEST_F(ReCheckOtherTypes, ALikeDriveThatEndedShowsItsFinalCount) {
  Json ended = likeTag("l1");
  ended["isDeleted"] = true;
  ended["count"] = 4321;
  endAfterOutage(likeTag("l1"), ended);
  EXPECT_TRUE(shows("4321")) << screen();
}

TEST_F(ReCheck, AVoteWhoseEndCameThroughStaysAsItEndedWithoutAsking) {
  Json ended = voteTag("t1", {1, 7});
  ended["isDeleted"] = true;
  push("hy_RemoveStreamerTag", ended);
  ASSERT_TRUE(shows("已结束"));
  host.pushLinkRestored();
  answerList({});
  EXPECT_TRUE(sentTo(kWatcherView).empty());
  EXPECT_TRUE(shows("已结束"));
  EXPECT_TRUE(shows("88%"));
}

TEST_F(ReCheck, AReturnFromTheBackgroundAloneClosesWithoutAsking) {
  // With the push link up all the while, an end message would have reached
  // the page: the window's re-check closes at once.
  backgroundAndBack();
  answerList({});
  EXPECT_TRUE(sentTo(kWatcherView).empty());
  EXPECT_TRUE(current().empty());
}

TEST_F(ReCheck, APushLinkBackShowsAVoteThatStartedMeanwhile) {
  host.pushLinkRestored();
  answerList({"t2.json"});
  Json next = voteTag("t2", {0, 0});
  next["ads"]["title"] = "下一题";
  ASSERT_TRUE(host.reply("t2.json", next));
  EXPECT_TRUE(shows("下一题"));
  EXPECT_EQ(current().at("vote"), "t2");
}

TEST_F(ReCheck, APushLinkBackLeavesTheSameVoteAsItWas) {
  host.pushLinkRestored();
  answerList({"t1.json"});
  ASSERT_TRUE(host.reply("t1.json", voteTag("t1", {9, 9})));
  EXPECT_TRUE(shows("已投票,感谢你宝贵的一票"));
  EXPECT_TRUE(sentTo(kWatcherView).empty()) << "the widget was not opened again";
}

TEST_F(ReCheck, APushLinkBackDuringACheckStartsNoSecondOne) {
  backgroundAndBack();
  // A link restored during a check is not remembered either, as the count stays at one after the
  // empty list has ended that check.
  host.pushLinkRestored();
  answerList({});
  EXPECT_EQ(sentTo(kTagList).size(), 1u) << "the running check reads the room as it is now";
  // The streamer id is still cached although the room was found empty, so the next check can run.
  host.pushLinkRestored();
  EXPECT_EQ(sentTo(kTagList).size(), 2u) << "once it ended, the next return checks again";
}

// Builds its own host and page, because the SetUp of the fixture above would join the room as a
// watcher.
TEST(ReCheckStreamerMode, HidingShowingAndAPushLinkBackNeverStartACheck) {
  HeadlessHost host(kNowMs);
  // With an id in the cache, the streamer mode is the only thing left to hold the check back.
  // Without one the test would pass for a watcher as well.
  host.presetCache(keys::TULVA_ACTIVE_STREAMER_ID, "s1");
  host.properties.batchDelete = false;  // keep the streamer id through show
  auto page = openPage("overlay", host);
  page->callEntry("show", Json::array({voteTag("t1", {0, 0})}));
  host.windowHidden();
  host.windowShown();
  host.pushLinkRestored();  // the streamer's widget refreshes on its own timer
  // Only requests for the tag list are ruled out, since the streamer's widget may send others of
  // its own.
  for (const auto& r : host.sent()) EXPECT_FALSE(r.url.ends_with(kTagList)) << r.url;
}

}  // namespace
}  // namespace tulva::overlay::testing
