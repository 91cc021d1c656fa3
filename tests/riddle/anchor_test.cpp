// The streamer's riddle control panel: the answer, the 10-s poll, the
// buttons and their guards, the end state, the close request, and the draw
// with its two flags.

#include <gtest/gtest.h>

#include "anchor_fixture.h"

namespace tulva::overlay::riddle_test {
namespace {

using AnchorTest = RiddleTest;

// No poll is answered in the first half, so what shows there comes from the record alone.
TEST_F(AnchorTest, ShowsTheRiddleWithItsAnswerAndZeroCountsUntilThePollAnswers) {
  ASSERT_NE(anchor().show(riddleRecord()), nullptr);
  for (const char* text : {"猜一字", "提示:(一口咬掉牛尾巴)", "谜底:", "告", "已猜总数", "猜对次数",
                           "猜中名单", "结束互动"}) {
    EXPECT_TRUE(shows(text)) << text << " in " << query().screenText();
  }
  EXPECT_EQ(query().findAll(Selector::text("0")).size(), 2u) << query().screenText();
  EXPECT_TRUE(showsImage("TULVA_ICON_RIDDLE_BACKGROUND_SMALL"));
  EXPECT_TRUE(showsImage("TULVA_ICON_RIDDLE_SHRINK"));
  EXPECT_FALSE(query().visible(Selector::tag("riddle_anchor_hot_spot")));

  ASSERT_TRUE(host.replyOk(kPoll, {{"count", 12}, {"guessCount", 4}}));
  EXPECT_TRUE(shows("12"));
  EXPECT_TRUE(shows("4"));
}

TEST_F(AnchorTest, ARecordWithoutATipShowsNoTipLineAndTextRecordsAreDecoded) {
  Json record = riddleRecord();
  record["ads"].erase("riddleTips");
  // Json(text) makes a JSON string and not an object, so show has to parse it first.
  anchor().show(Json(record.dump()));
  EXPECT_TRUE(shows("猜一字"));
  for (const std::string& line : query().screen())
    EXPECT_EQ(line.rfind("提示", 0), std::string::npos);
}

// None of the polls is answered here, so the counts also show that the timer does not wait for a
// reply.
TEST_F(AnchorTest, PollsAtOnceAndEveryTenSecondsWithTheTokenFirst) {
  anchor().show(riddleRecord());
  ASSERT_EQ(sentTo(kPoll).size(), 1u);
  const auto first = sentTo(kPoll)[0];
  EXPECT_EQ(formKeys(first), (std::vector<std::string>{"streamer_token", "_id"}));
  EXPECT_EQ(first.form["streamer_token"], "tok");
  EXPECT_EQ(first.form["_id"], "r1");

  // 9999 ms and then 1 ms pin the period to exactly 10000 ms; the next 20000 ms bring two more
  // polls, from 2 to 4.
  host.advance(9999);
  EXPECT_EQ(sentTo(kPoll).size(), 1u);
  host.advance(1);
  EXPECT_EQ(sentTo(kPoll).size(), 2u);
  host.advance(20000);
  EXPECT_EQ(sentTo(kPoll).size(), 4u);

  // A second show does not start a second timer.
  anchor().show(riddleRecord());
  // The fifth poll is the one that show itself sends. After 10000 ms more there must be 6; a
  // second timer would make it 7.
  EXPECT_EQ(sentTo(kPoll).size(), 5u);
  host.advance(10000);
  EXPECT_EQ(sentTo(kPoll).size(), 6u);
}

TEST_F(AnchorTest, AFailedOrWrongTypedPollKeepsTheRecordAndTheTimerGoesOn) {
  showAnchor();
  host.advance(10000);
  ASSERT_TRUE(host.replyOk(kPoll, {{"count", 7}, {"guessCount", 2}}));
  ASSERT_TRUE(shows("7"));

  // The replies fail at different depths: a transport error, text that is not JSON, a bad status
  // with usable data (99 must not appear), data of the wrong type, wrong types field by field, and
  // a body that is no object.
  const Json badReplies[] = {
      nullptr,
      "not json",
      Json{{"status", 3}, {"data", {{"count", 99}}}},
      Json{{"status", 0}, {"data", "nothing"}},
      Json{{"status", 0},
           {"data",
            {{"count", "many"},
             {"guessCount", Json::object()},
             {"riddleStatus", "2"},
             {"guessUserList", "somebody"}}}},
      Json::array({1, 2}),
  };
  for (const Json& reply : badReplies) {
    host.advance(10000);
    ASSERT_TRUE(host.reply(kPoll, reply, reply.is_null() ? Json{{"status", 500}} : Json()));
    EXPECT_TRUE(shows("7")) << reply.dump();
    EXPECT_TRUE(shows("2")) << reply.dump();
    EXPECT_TRUE(shows("结束互动")) << "a text riddleStatus does not end the riddle";
  }
  const std::size_t polls = sentTo(kPoll).size();
  host.advance(10000);
  EXPECT_EQ(sentTo(kPoll).size(), polls + 1);
}

TEST_F(AnchorTest, APollThatBringsTheEndEntersTheEndStateAndStopsPolling) {
  showAnchor();
  host.advance(10000);
  ASSERT_TRUE(host.replyOk(kPoll, {{"riddleStatus", 2}, {"guessCount", 0}}));

  EXPECT_TRUE(shows("开奖"));
  EXPECT_FALSE(shows("结束互动"));
  EXPECT_TRUE(shows("猜谜已结束"));
  EXPECT_TRUE(showsImage("TULVA_ICON_RIDDLE_CLOSE"));
  EXPECT_FALSE(showsImage("TULVA_ICON_RIDDLE_SHRINK"));
  // Nobody guessed right: the draw button is grey and does nothing.
  EXPECT_TRUE(showsImage("TULVA_ICON_RIDDLE_BUTTON_GREY"));
  tap("开奖");
  EXPECT_FALSE(draw().isShown());

  const std::size_t polls = sentTo(kPoll).size();
  host.advance(60000);
  EXPECT_EQ(sentTo(kPoll).size(), polls);
}

TEST_F(AnchorTest, EndingByTheStreamerPollsOnceAndTheDrawButtonFollowsTheGuessCount) {
  showAnchor();
  ASSERT_TRUE(tap("结束互动"));
  ASSERT_EQ(sentTo(kEnd).size(), 1u);
  const auto end = sentTo(kEnd)[0];
  EXPECT_EQ(formKeys(end), (std::vector<std::string>{"streamer_token", "_id", "tagStatus"}));
  EXPECT_EQ(end.form["tagStatus"], 2);
  EXPECT_EQ(end.form["_id"], "r1");
  // Disabled while the command is out: a second tap sends nothing.
  tap("结束互动");
  EXPECT_EQ(sentTo(kEnd).size(), 1u);

  // Taken before the end command is answered, so the poll that the answer triggers is counted
  // apart from the first one.
  const std::size_t polls = sentTo(kPoll).size();
  ASSERT_TRUE(host.replyOk(kEnd, nullptr));
  EXPECT_TRUE(shows("开奖"));
  EXPECT_TRUE(shows("猜谜已结束"));
  ASSERT_EQ(sentTo(kPoll).size(), polls + 1) << "one poll right after the end";
  EXPECT_TRUE(showsImage("TULVA_ICON_RIDDLE_BUTTON_GREY")) << "guessCount is still 0";

  ASSERT_TRUE(host.replyOk(kPoll, {{"riddleStatus", 2}, {"guessCount", 3}}));
  EXPECT_FALSE(showsImage("TULVA_ICON_RIDDLE_BUTTON_GREY"));
  EXPECT_TRUE(showsImage("TULVA_ICON_RIDDLE_BUTTON_YELLOW"));
  ASSERT_TRUE(tap("开奖"));
  EXPECT_TRUE(draw().isShown());
  EXPECT_TRUE(shows("抽奖设置"));

  host.advance(60000);
  EXPECT_EQ(sentTo(kPoll).size(), polls + 1) << "no polling after the end";
}

// The command fails first by its status and then by transport, and the running board must come
// back both times. The second request proves that the button works again after the first failure.
TEST_F(AnchorTest, AFailedEndCommandLeavesTheRunningBoardAndLetsTheStreamerRetry) {
  showAnchor();
  ASSERT_TRUE(tap("结束互动"));
  ASSERT_TRUE(host.reply(kEnd, Json{{"status", 7}}));
  EXPECT_TRUE(shows("结束互动"));
  EXPECT_FALSE(shows("猜谜已结束"));
  ASSERT_TRUE(tap("结束互动"));
  EXPECT_EQ(sentTo(kEnd).size(), 2u);
  ASSERT_TRUE(host.reply(kEnd, nullptr, {{"status", 500}}));
  EXPECT_TRUE(shows("结束互动"));
  // Still polling.
  const std::size_t polls = sentTo(kPoll).size();
  host.advance(10000);
  EXPECT_EQ(sentTo(kPoll).size(), polls + 1);
}

TEST_F(AnchorTest, WithoutAStreamerTokenNothingIsSentAndTheEndButtonStaysDisabled) {
  host.presetCache(keys::TULVA_CONFIG_STREAMER_TOKEN, std::nullopt);
  anchor().show(riddleRecord());
  host.advance(30000);
  // This tap must find the button. Without a token no request goes out, so no reply can come that
  // would enable the button again, and the second tap sends nothing either.
  ASSERT_TRUE(tap("结束互动"));
  tap("结束互动");
  EXPECT_TRUE(host.sent().empty());
  EXPECT_TRUE(shows("结束互动"));
}

TEST_F(AnchorTest, TheGuessListButtonIgnoresTapsForHalfASecond) {
  showAnchor();
  host.advance(10000);
  ASSERT_TRUE(host.replyOk(kPoll, {{"guessUserList", people(2)}, {"guessCount", 2}}));

  ASSERT_TRUE(tap("猜中名单"));
  ASSERT_TRUE(list().isShown());
  EXPECT_TRUE(shows("观众1"));
  EXPECT_TRUE(shows("猜中观众"));
  EXPECT_FALSE(shows("结束互动")) << "the board under the list is hidden";
  // Closing the list (no lottery) shows the board again.
  ASSERT_TRUE(query().tap(Selector::image("TULVA_ICON_RIDDLE_CLOSE")));
  ASSERT_FALSE(list().isShown());
  EXPECT_TRUE(anchor().isShown());
  EXPECT_TRUE(shows("结束互动"));
  // Closing the list without a lottery only returns to the board: the panel must not report itself
  // as removed.
  EXPECT_TRUE(phone().dispatcher.removed.empty());

  // No time has passed since the first tap, so this one falls within the 500 ms. The ignored taps
  // at 0 and 499 do not restart the wait: the tap at 500 opens the list, whereas a restart would
  // hold it back until 999.
  ASSERT_TRUE(tap("猜中名单"));
  EXPECT_FALSE(list().isShown()) << "a tap within 0.5 s of the last one does nothing";
  host.advance(499);
  tap("猜中名单");
  EXPECT_FALSE(list().isShown());
  host.advance(1);
  tap("猜中名单");
  EXPECT_TRUE(list().isShown());
}

TEST_F(AnchorTest, CollapsesToTheHotSpotIconAndBack) {
  showAnchor();
  ASSERT_TRUE(tapImage("TULVA_ICON_RIDDLE_SHRINK"));
  EXPECT_FALSE(shows("结束互动"));
  ASSERT_TRUE(query().tap(Selector::tag("riddle_anchor_hot_spot")));
  EXPECT_TRUE(shows("结束互动"));
  EXPECT_FALSE(query().visible(Selector::tag("riddle_anchor_hot_spot")));
}

TEST_F(AnchorTest, TheCloseIconAfterTheEndSendsTheCloseRequestAndRemovesThePanel) {
  showEndedAnchor(2);
  ASSERT_TRUE(tap("开奖"));
  ASSERT_TRUE(draw().isShown());
  EXPECT_EQ(query().findAll(Selector::text("开奖")).size(), 1u)
      << "the covered board is hidden, so only the panel's button answers";
  ASSERT_TRUE(query().tap(Selector::image("TULVA_ICON_RIDDLE_CLOSE", -1)));  // the panel's
  ASSERT_FALSE(draw().isShown());
  EXPECT_TRUE(anchor().isShown()) << "the ended board is seen again";

  // The close request is not answered in this test, yet the panel is gone at once: it does not
  // wait for the service.
  ASSERT_TRUE(tapImage("TULVA_ICON_RIDDLE_CLOSE"));
  ASSERT_EQ(sentTo(kClose).size(), 1u);
  EXPECT_EQ(formKeys(sentTo(kClose)[0]), (std::vector<std::string>{"streamer_token", "_id"}));
  EXPECT_FALSE(anchor().isShown());
  EXPECT_TRUE(query().screen().empty()) << query().screenText();
  EXPECT_EQ(phone().dispatcher.removed, (std::vector<std::pair<int, std::string>>{{3, "r1"}}));
  EXPECT_EQ(host.activeTimers(), 0u);
}

TEST_F(AnchorTest, ShowSweepsRiddleMarkersOlderThanADay) {
  const std::int64_t nowSeconds = host.nowMs() / 1000;
  // A marker holds a time in seconds and the limit is 86400: one that is 86401 s old is deleted,
  // one of exactly 86400 s is kept. The vote marker is older still at 90000 s but stays, because
  // its key does not have the riddle prefix.
  host.presetCache("huyu_riddle_old_u1", std::to_string(nowSeconds - 86401));
  host.presetCache("huyu_riddle_fresh_u1", std::to_string(nowSeconds - 86400));
  host.presetCache("huyu_vote_old_u1", std::to_string(nowSeconds - 90000));
  anchor().show(riddleRecord());
  EXPECT_FALSE(host.cacheRead("huyu_riddle_old_u1").has_value());
  EXPECT_TRUE(host.cacheRead("huyu_riddle_fresh_u1").has_value());
  EXPECT_TRUE(host.cacheRead("huyu_vote_old_u1").has_value());
}

TEST_F(AnchorTest, WhatIsNotARecordShowsNothingAndSendsNothing) {
  // Null, text that is not JSON, text that parses to an array, a number and an array: a record
  // must be an object, given directly or as text.
  for (const Json& bad : {Json(), Json("not json"), Json("[1,2]"), Json(5), Json::array()}) {
    EXPECT_EQ(anchor().show(bad), nullptr) << bad.dump();
  }
  EXPECT_TRUE(host.sent().empty());
  EXPECT_TRUE(query().screen().empty());
}

TEST_F(AnchorTest, InLandscapeTheBoardStaysOpenCentredAndTheHotSpotSitsAtTheRightEdge) {
  host.properties.portrait = false;
  host.properties.screen = {667, 375};
  showAnchor();
  EXPECT_TRUE(shows("结束互动"));
  const ui::Rect board = riddle::anchorBoardFrame(phone().page, false);
  EXPECT_DOUBLE_EQ(board.x + board.w / 2, 667 / 2.0);
  EXPECT_DOUBLE_EQ(board.y + board.h / 2, 375 / 2.0);
  tapImage("TULVA_ICON_RIDDLE_SHRINK");
  ui::View* hotSpot = query().find(Selector::tag("riddle_anchor_hot_spot"));
  ASSERT_NE(hotSpot, nullptr);
  const ui::Rect spot = phone().page.scene.absoluteFrame(*hotSpot);
  EXPECT_GT(spot.x + spot.w, 667 - 20);
  EXPECT_DOUBLE_EQ(spot.y + spot.h / 2, 375 / 2.0);

  // Back to portrait: the hot-spot moves to its place in the upper half.
  phone().page.metrics.updateLayout(true, true, 375, 667);
  anchor().updateLayout(true, true, 375, 667);
  // Measures the view found in landscape through the same pointer, so the layout change has to
  // move the hot-spot and not build a new one.
  const ui::Rect portraitSpot = phone().page.scene.absoluteFrame(*hotSpot);
  EXPECT_LT(portraitSpot.y, 667 / 2.0);
}

// --- drawing ---

struct DrawTiming {
  const char* name;
  std::int64_t replyAtMs;  // after startDraw
  // The later of the animation's end at 3000 ms and the reply: a reply at 1200 gives 3000, a reply
  // at 5000 gives 5000.
  std::int64_t listOpensAtMs;
  friend void PrintTo(const DrawTiming& d, std::ostream* os) { *os << d.name; }
};

class AnchorDrawTimingTest : public RiddleTest, public ::testing::WithParamInterface<DrawTiming> {};

TEST_P(AnchorDrawTimingTest, TheLuckyWatchersOpenOnceAfterBothTheAnimationAndTheReply) {
  const DrawTiming timing = GetParam();
  showEndedAnchor(3);
  drawFromPanel("耳机", "2");
  EXPECT_FALSE(draw().isShown());
  // Called for its side effect: takeChanges empties the change stream, so the count at the end
  // sees only what is created from now on.
  createdImages("");  // start counting from here

  ASSERT_EQ(sentTo(kReward).size(), 1u);
  const auto reward = sentTo(kReward)[0];
  EXPECT_EQ(formKeys(reward),
            (std::vector<std::string>{"streamer_token", "_id", "title", "count"}));
  EXPECT_EQ(reward.form["title"], "耳机");
  EXPECT_EQ(reward.form["count"], 2);

  EXPECT_TRUE(showsImage("TULVA_ICON_RIDDLE_BACKGROUND_LARGE"));
  EXPECT_TRUE(showsImage("TULVA_GIF_RIDDLE_APPEAR"));
  EXPECT_FALSE(shows("开奖")) << "the content is hidden while drawing";
  EXPECT_FALSE(showsImage("TULVA_ICON_RIDDLE_CLOSE"));

  std::int64_t t = 0;
  auto advanceTo = [&](std::int64_t ms) {
    host.advance(ms - t);
    t = ms;
  };
  bool replied = false;
  // Sends the reply once, at the first stop at or after its due time. For replyAtMs 0 that is the
  // stop at 500 ms.
  auto replyIfDue = [&] {
    if (!replied && t >= timing.replyAtMs) {
      ASSERT_TRUE(host.replyOk(kReward, people(2, "幸运")));
      replied = true;
    }
  };
  // With the reply at 1200 the stops are 500, 999, 1000, 1200, 2999 and 3000, so the list is
  // checked 1 ms before it may open and again when it must. Where a stop lies before the time
  // already reached, as 0 after 1000, max keeps the clock from being asked to go back.
  for (std::int64_t step : {std::int64_t{500}, std::int64_t{999}, std::int64_t{1000},
                            timing.replyAtMs, timing.listOpensAtMs - 1, timing.listOpensAtMs}) {
    advanceTo(std::max(t, step));
    replyIfDue();
    if (t >= 1000 && t < timing.listOpensAtMs) {
      EXPECT_TRUE(showsImage("TULVA_GIF_RIDDLE_LAST")) << t;
      EXPECT_FALSE(showsImage("TULVA_GIF_RIDDLE_APPEAR")) << t;
    }
    EXPECT_EQ(list().isShown(), t >= timing.listOpensAtMs) << "at " << t << " ms";
  }
  EXPECT_TRUE(shows("幸运观众"));
  EXPECT_TRUE(shows("幸运1"));
  advanceTo(t + 20000);
  // Checking isShown alone would not reveal a second opening; a second creation of the switch
  // image would.
  EXPECT_EQ(createdImages("TULVA_ICON_RIDDLE_BACKGROUND_SWITCH"), 1) << "the list opens once";
  EXPECT_TRUE(sentTo(kPoll).size() == 1u) << "no polling during or after the draw";
}

INSTANTIATE_TEST_SUITE_P(Timings, AnchorDrawTimingTest,
                         ::testing::Values(DrawTiming{"ReplyBeforeTheAnimationEnds", 1200, 3000},
                                           DrawTiming{"ReplyAtOnce", 0, 3000},
                                           DrawTiming{"ReplyAfterTheAnimation", 5000, 5000}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(AnchorTest, ClosingTheLuckyWatchersClosesThePanelWithoutACloseRequest) {
  showEndedAnchor(3);
  drawFromPanel("耳机", "1");
  ASSERT_TRUE(host.replyOk(kReward, people(1, "幸运")));
  host.advance(3000);
  ASSERT_TRUE(list().isShown());
  ASSERT_TRUE(query().tap(Selector::image("TULVA_ICON_RIDDLE_CLOSE", -1)));
  EXPECT_FALSE(list().isShown());
  EXPECT_FALSE(anchor().isShown());
  // Unlike the close after an end without a draw, closing after a lottery sends no request, but
  // the panel still reports its id as removed.
  EXPECT_TRUE(sentTo(kClose).empty());
  EXPECT_EQ(phone().dispatcher.removed, (std::vector<std::pair<int, std::string>>{{3, "r1"}}));
  EXPECT_TRUE(query().screen().empty()) << query().screenText();
}

TEST_F(AnchorTest, AFailedRewardBringsTheSettingsBackFilledInAndARetryWaitsForItsOwnAnimation) {
  showEndedAnchor(3);
  drawFromPanel("耳机", "2");
  host.advance(500);
  ASSERT_TRUE(host.reply(kReward, Json{{"status", 9}}));
  host.advance(100);  // the bubble has faded in

  // Back to the ended board, the settings panel over it with the inputs.
  EXPECT_FALSE(showsImage("TULVA_GIF_RIDDLE_APPEAR"));
  ASSERT_TRUE(draw().isShown());
  EXPECT_TRUE(query().visible(Selector::text("耳机")));
  EXPECT_TRUE(query().visible(Selector::text("2")));
  EXPECT_TRUE(shows("网络请求失败"));

  // Retry at 1 s; the first draw's animation would have ended at 3 s.
  host.advance(400);
  ASSERT_TRUE(tap("开奖", -1));
  ASSERT_EQ(sentTo(kReward).size(), 2u);
  ASSERT_TRUE(host.replyOk(kReward, people(2, "幸运")));
  host.advance(2500);  // 3.5 s after the first draw
  // The first draw's animation would have ended at 3000 ms and the retry's reply is already in, so
  // an old timer would show the list here. The retry began at 1000 ms, so 499 ms and 1 ms more
  // reach its own end at 4000 ms.
  EXPECT_FALSE(list().isShown());
  host.advance(499);
  EXPECT_FALSE(list().isShown());
  host.advance(1);
  EXPECT_TRUE(list().isShown());
  EXPECT_TRUE(shows("幸运2"));
}

TEST_F(AnchorTest, RewardRepliesThatFailInEveryWayRefillThePanel) {
  // A transport error, a body that is not JSON, a status that is the text "0" where a number is
  // needed, and a refusal that still carries a list, which must not be shown.
  const std::pair<Json, Json> failures[] = {
      {nullptr, Json{{"status", 500}}},
      {"<html>", nullptr},
      {Json{{"status", "0"}}, nullptr},
      {Json{{"status", 1}, {"data", people(1)}}, nullptr},
  };
  showEndedAnchor(3);
  for (const auto& [reply, error] : failures) {
    drawFromPanel("书", "1");
    host.advance(200);
    ASSERT_TRUE(host.reply(kReward, reply, error));
    EXPECT_TRUE(draw().isShown()) << reply.dump();
    EXPECT_TRUE(query().visible(Selector::text("书"))) << reply.dump();
    // Runs past the 3000 ms of the animation, which must not open the list once the draw has
    // failed.
    host.advance(5000);
    EXPECT_FALSE(list().isShown()) << reply.dump();
    // Closing the panel shows the small ended board again.
    ASSERT_TRUE(query().tap(Selector::image("TULVA_ICON_RIDDLE_CLOSE", -1)));
    // The draw had switched to the large background, so the small one has to come back. Closing
    // the panel also uncovers the board's 开奖, which the next round taps first.
    EXPECT_TRUE(showsImage("TULVA_ICON_RIDDLE_BACKGROUND_SMALL")) << reply.dump();
    EXPECT_FALSE(showsImage("TULVA_GIF_RIDDLE_APPEAR")) << reply.dump();
    EXPECT_TRUE(shows("猜谜已结束")) << reply.dump();
  }
}

TEST_F(AnchorTest, ARewardReplyWithoutAListShowsNoLuckyWatchers) {
  showEndedAnchor(2);
  drawFromPanel("书", "1");
  // Status 0 makes the draw a success even though data is an object and not an array, so the list
  // opens empty instead of the settings coming back.
  ASSERT_TRUE(host.reply(kReward, Json{{"status", 0}, {"data", {{"nickname", "x"}}}}));
  host.advance(3000);
  ASSERT_TRUE(list().isShown());
  EXPECT_TRUE(shows("幸运观众"));
  EXPECT_TRUE(showsImage("TULVA_ICON_RIDDLE_NO_USER_HINT"));
}

TEST_F(AnchorTest, WithoutATokenTheDrawFailsAtOnceInsteadOfSpinningForever) {
  showEndedAnchor(2);
  ASSERT_TRUE(tap("开奖"));
  // Removed only now, since the poll in showEndedAnchor needs it. The draw must therefore look the
  // token up when it starts and not rely on an earlier read.
  host.presetCache(keys::TULVA_CONFIG_STREAMER_TOKEN, std::nullopt);
  ASSERT_TRUE(query().type(Selector::hint("输入奖品名称"), "书"));
  ASSERT_TRUE(query().type(Selector::hint("输入抽奖人数"), "1"));
  ASSERT_TRUE(tap("开奖", -1));
  host.advance(100);
  EXPECT_TRUE(draw().isShown());
  EXPECT_TRUE(shows("网络请求失败"));
  EXPECT_TRUE(sentTo(kReward).empty());
}

TEST_F(AnchorTest, LateRepliesAndTimersAfterDestroyDoNothing) {
  showEndedAnchor(3);
  host.advance(1);
  drawFromPanel("耳机", "2");
  ASSERT_NE(host.findPending(kReward), nullptr);
  anchor().onDestroy();
  EXPECT_EQ(phone().dispatcher.removed.size(), 1u);
  anchor().onDestroy();
  EXPECT_EQ(phone().dispatcher.removed.size(), 1u) << "a second onDestroy does nothing";

  // True means that the request was still there to be answered, so the destroyed panel has to
  // ignore the reply by itself. The 10000 ms that follow also run past the end of the animation.
  ASSERT_TRUE(host.replyOk(kReward, people(2)));
  host.advance(10000);
  EXPECT_FALSE(list().isShown());
  EXPECT_TRUE(query().screen().empty()) << query().screenText();
  EXPECT_EQ(host.activeTimers(), 0u);
}

TEST_F(AnchorTest, LatePollAndEndRepliesAfterDestroyDoNothing) {
  anchor().show(riddleRecord());
  ASSERT_TRUE(tap("结束互动"));
  anchor().onDestroy();
  // Both replies would change a live panel: this one would end the riddle, and the end command's
  // reply would send another poll. The poll count staying at 1 shows that the latter did not
  // happen.
  ASSERT_TRUE(host.replyOk(kPoll, {{"riddleStatus", 2}, {"guessCount", 3}}));
  ASSERT_TRUE(host.replyOk(kEnd, nullptr));
  host.advance(30000);
  EXPECT_TRUE(sentTo(kPoll).size() == 1u);
  EXPECT_TRUE(query().screen().empty());

  // A new show starts afresh.
  anchor().show(riddleRecord());
  // The ended state from the late reply must not carry over, so the board is a running one again;
  // the second poll is the one that this show sends.
  EXPECT_TRUE(shows("结束互动"));
  EXPECT_EQ(sentTo(kPoll).size(), 2u);
}

}  // namespace
}  // namespace tulva::overlay::riddle_test
