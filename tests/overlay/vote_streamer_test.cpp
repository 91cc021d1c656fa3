/*
 * Checks the vote widget on the streamer's phone, from opening to closing, and its layout. Opening
 * a running vote starts a ten-second timer that asks for fresh counts. Tapping the end button
 * sends the end request; its success triggers one more refresh, and the answer to that, good or
 * bad, switches to the ended state. An end message from the room or a closed page can cut in at
 * any of these steps, and late answers must then change nothing. Time moves only through
 * host.advance, so ticks can be placed exactly.
 */
#include "vote_fixture.h"

namespace tulva::overlay::testing {
namespace {

// The streamer's phone after the console started vote t1.
class VoteStreamer : public VoteTest {
 protected:
  void SetUp() override {
    host.presetCache(keys::TULVA_CONFIG_STREAMER_TOKEN, "st");
    host.properties.user = Json{{"uid", "anchor7"}};
  }
  // Marks the traffic after opening, so that the tests count just the requests made later.
  void start(const Json& tag = voteTag("t1", {1, 1})) {
    showStreamer(tag);
    markSent();
  }
  // Answers the refresh that is waiting, which must exist or the assertion fails. Counts 1 and 3
  // become [{"count":1},{"count":3}], in option order.
  void answerRefresh(const std::vector<int>& counts) {
    Json options = Json::array();
    for (int c : counts) options.push_back({{"count", c}});
    ASSERT_TRUE(host.replyOk(kStreamerView, {{"options", options}}));
  }
};

TEST_F(VoteStreamer, OpensWithResultsTheEndButtonAndTheStreamersMarker) {
  start();
  EXPECT_EQ(statusLine(), "结束投票");
  EXPECT_EQ(results(2), (std::vector<std::string>{"50%", "50%"}));
  // The marker's key joins the vote id and the user's uid, and its value is the current time in
  // whole seconds.
  EXPECT_EQ(host.cacheRead("huyu_vote_t1_anchor7"), std::to_string(kNowMs / 1000));
  EXPECT_TRUE(vote().isAnchor());
  EXPECT_TRUE(host.pending().empty()) << "the first refresh waits for the timer";
}

// 9999 ms bring no request and one more millisecond brings the first. By the end 40000 ms have
// passed, hence four requests; the third was left unanswered, so a tick does not wait for the
// answer to the one before.
TEST_F(VoteStreamer, RefreshesEveryTenSeconds) {
  start();
  host.advance(9999);
  EXPECT_TRUE(sentTo(kStreamerView).empty());
  host.advance(1);
  auto refreshes = sentTo(kStreamerView);
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(refreshes[0].form.dump(), R"({"_id":"t1","streamer_token":"st"})");
  answerRefresh({1, 3});
  EXPECT_EQ(results(2), (std::vector<std::string>{"25%", "75%"}));

  // A failed refresh keeps the counts; the next tick asks again.
  host.advance(10000);
  ASSERT_TRUE(host.reply(kStreamerView, Json("oops")));
  EXPECT_EQ(results(2), (std::vector<std::string>{"25%", "75%"}));
  host.advance(20000);
  EXPECT_EQ(sentTo(kStreamerView).size(), 4u);
}

// Minimising hides the panel but leaves the timer running.
TEST_F(VoteStreamer, AMinimisedPanelKeepsRefreshing) {
  start();
  tapImage("TULVA_ICON_VOTE_ZOOM_OUT");
  ASSERT_FALSE(shows("结束投票"));
  host.advance(10000);
  EXPECT_EQ(sentTo(kStreamerView).size(), 1u);
}

// The order matters: the ended state waits for the last refresh so that the crowns rest on final
// counts. Here 2 and 5 of 7 votes give 29% and 71%, and option 2 leads.
TEST_F(VoteStreamer, EndingSendsTheEndThenOneRefreshThenShowsTheEndedState) {
  start();
  ASSERT_TRUE(tap("结束投票"));
  const auto ends = sentTo(kEndTag);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].form.dump(), R"({"streamer_token":"st","_id":"t1"})");

  tap("结束投票");
  EXPECT_EQ(sentTo(kEndTag).size(), 1u) << "the button is disabled while its request is on the way";

  ASSERT_TRUE(host.replyOk(kEndTag, nullptr));
  ASSERT_EQ(sentTo(kStreamerView).size(), 1u);
  EXPECT_EQ(statusLine(), "结束投票") << "the end shows once the final counts are in";
  answerRefresh({2, 5});
  EXPECT_EQ(statusLine(), "已结束");
  EXPECT_EQ(results(2), (std::vector<std::string>{"29%", "71%"}));
  EXPECT_EQ(crowned(), std::vector<int>{2});
  EXPECT_TRUE(query->visible(Selector::image("TULVA_ICON_VOTE_CLOSE")));

  markSent();
  host.advance(60000);
  EXPECT_TRUE(sentTo(kStreamerView).empty()) << "an ended vote is not refreshed";
  tap("已结束");
  EXPECT_TRUE(sentTo(kEndTag).empty());
}

// The end itself has succeeded, so a failed refresh cannot hold it back. The last known counts, 1
// and 1, are used and the tie crowns both options.
TEST_F(VoteStreamer, AFailedRefreshAfterTheEndStillEnds) {
  start();
  tap("结束投票");
  host.replyOk(kEndTag, nullptr);
  ASSERT_TRUE(host.reply(kStreamerView, nullptr, Json{{"status", 500}}));
  EXPECT_EQ(statusLine(), "已结束");
  EXPECT_EQ(results(2), (std::vector<std::string>{"50%", "50%"}));
  EXPECT_EQ(crowned(), (std::vector<int>{1, 2}));
}

TEST_F(VoteStreamer, AFailedEndEnablesTheButtonAgainWithoutAMessage) {
  const struct {
    Json reply;
    Json error;
  } cases[] = {
      {Json{{"status", 2}}, nullptr}, {Json("<html>"), nullptr}, {nullptr, Json{{"status", 502}}}};
  // The vote is opened once, outside the loop, so each later tap also proves that the failure
  // before it enabled the button again. The tap after the loop does this for the last case.
  start();
  for (const auto& c : cases) {
    markSent();
    ASSERT_TRUE(tap("结束投票"));
    ASSERT_TRUE(host.reply(kEndTag, c.reply, c.error));
    EXPECT_EQ(statusLine(), "结束投票");
    EXPECT_TRUE(host.toasts().empty());
    EXPECT_TRUE(sentTo(kStreamerView).empty());
  }
  markSent();
  tap("结束投票");
  EXPECT_EQ(sentTo(kEndTag).size(), 1u);
}

TEST_F(VoteStreamer, WithoutATokenTheCountsStayAndTheEndButtonOnlyReEnablesItself) {
  // Removes the token that SetUp stored. Three ticks and two taps then pass without a request, and
  // the counts the vote was opened with stay.
  host.presetCache(keys::TULVA_CONFIG_STREAMER_TOKEN, std::nullopt);
  start(voteTag("t1", {2, 0}));
  host.advance(30000);
  tap("结束投票");
  EXPECT_TRUE(sentTo("").empty()) << "nothing is sent";
  EXPECT_EQ(statusLine(), "结束投票");
  markSent();
  tap("结束投票");
  EXPECT_TRUE(sentTo("").empty());
  EXPECT_EQ(results(2), (std::vector<std::string>{"100%", "0%"}));
}

// isDeleted in the opening tag skips the running state: the crown is there at once and no refresh
// follows, even after three timer periods.
TEST_F(VoteStreamer, AnEndedTagOpensStraightInTheEndedState) {
  Json tag = voteTag("t1", {0, 4});
  tag["isDeleted"] = true;
  start(tag);
  EXPECT_EQ(statusLine(), "已结束");
  EXPECT_EQ(crowned(), std::vector<int>{2});
  host.advance(30000);
  EXPECT_TRUE(sentTo(kStreamerView).empty());
  tapImage("TULVA_ICON_VOTE_CLOSE");
  EXPECT_FALSE(shows("今晚吃什么"));
  EXPECT_TRUE(current().empty());
}

// The room's message ends the vote while the end request is still open. The failure that arrives
// later would normally bring the end button back, which must not happen to a vote that has ended.
TEST_F(VoteStreamer, TheRoomsEndMessageWhileTheEndRequestIsPendingWins) {
  start();
  tap("结束投票");
  Json ended = voteTag("t1", {4, 1});
  ended["isDeleted"] = true;
  push("hy_RemoveStreamerTag", ended);
  EXPECT_EQ(statusLine(), "已结束");
  // The end request then fails: the ended state must not turn back.
  host.reply(kEndTag, Json{{"status", 9}});
  EXPECT_EQ(statusLine(), "已结束");
}

// The streamer's counts come from the refresh requests, so the 0 and 9 pushed here are ignored and
// the opening 1 and 1 still show.
TEST_F(VoteStreamer, SyncMessagesAreForWatchersOnly) {
  start();
  push("hy_SyncTagData", voteTag("t1", {0, 9}));
  EXPECT_EQ(results(2), (std::vector<std::string>{"50%", "50%"}));
}

TEST_F(VoteStreamer, ClosingStopsTheTimerAndDropsLateAnswers) {
  start();
  host.advance(10000);
  // A refresh must be in flight before the page closes, or the late answer below would test
  // nothing. The host still delivers that answer; the closed widget has to drop it.
  ASSERT_EQ(pendingTo(kStreamerView), 1u);
  call("onDestroy");
  EXPECT_EQ(vote().isParticipated(), -1);
  answerRefresh({9, 9});
  markSent();
  host.advance(60000);
  EXPECT_TRUE(sentTo(kStreamerView).empty());
  EXPECT_TRUE(query->screen().empty()) << screen();
}

TEST_F(VoteStreamer, ClosingWithTheEndRequestInFlightIsHarmless) {
  start();
  tap("结束投票");
  call("onDestroy");
  // On an open page this success would start the final refresh; after onDestroy it must neither
  // send that nor draw anything.
  ASSERT_TRUE(host.replyOk(kEndTag, nullptr));
  EXPECT_TRUE(sentTo(kStreamerView).empty());
  EXPECT_TRUE(query->screen().empty());
}

// The first vote's tick would fall at 10000 ms. The second vote opens at 5000 ms, so silence at
// 10000 shows that the old timer has stopped, and the request at 15000 that the new one counts
// from its own start.
TEST_F(VoteStreamer, ShowingAnotherVoteRestartsTheTimerForItAlone) {
  start();
  host.advance(5000);
  Json other = voteTag("t2", {0, 0});
  showStreamer(other);  // the dispatcher would close first; the widget copes either way
  markSent();
  host.advance(5000);
  EXPECT_TRUE(sentTo(kStreamerView).empty()) << "the old vote's timer is gone";
  host.advance(5000);
  const auto refreshes = sentTo(kStreamerView);
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(refreshes[0].form["_id"], "t2");
}

class VoteLayout : public VoteTest {
 protected:
  // Call this only while the panel is on screen, as the view found is dereferenced directly.
  const ui::View& panel() const { return *query->find(Selector::tag("vote_panel")); }
};

TEST_F(VoteLayout, PortraitPanelTakesTheFullWidthAtTheBottom) {
  host.properties.screen = {414, 896};
  load();
  showStreamer(voteTag("t1", {0, 0}));
  const ui::Rect f = panel().frame();
  EXPECT_EQ(f.x, 0);
  EXPECT_EQ(f.w, 414);
  EXPECT_DOUBLE_EQ(f.y + f.h, 896);
}

// In landscape the panel is 375 wide and centred, so on a width of 812 it starts at 218.5. The
// root view covers the full screen in both orientations and must follow the turn.
TEST_F(VoteLayout, LandscapeHasANarrowerPanelAndTurningReplacesEverything) {
  host.properties.portrait = false;
  host.properties.screen = {812, 375};
  load();
  showStreamer(voteTag("t1", {0, 0, 0}));
  ui::Rect f = panel().frame();
  EXPECT_EQ(f.w, 375);
  EXPECT_EQ(f.x, (812 - 375) / 2.0);
  EXPECT_GT(f.y + f.h, 375) << "the round lower corners lie below the screen";
  EXPECT_EQ(overlay->activeVote.rootView()->frame(), (ui::Rect{0, 0, 812, 375}));

  call("updateLayout", Json::array({true, true, 375, 812}));
  // The frame was copied before the turn, so it has to be read again from the panel.
  f = panel().frame();
  EXPECT_EQ(f.w, 375);
  EXPECT_DOUBLE_EQ(f.y + f.h, 812);
  EXPECT_EQ(overlay->activeVote.rootView()->frame(), (ui::Rect{0, 0, 375, 812}));
  // Every option is still on the panel and tappable where it is drawn.
  for (int i = 1; i <= 3; ++i) {
    const ui::View* item = query->find(Selector::tag("vote_option_" + std::to_string(i)));
    ASSERT_NE(item, nullptr);
    // An item's own frame may be relative to its parent, so the absolute one is compared with the
    // screen edges 0 and 375.
    const ui::Rect r = page->context().scene.absoluteFrame(*item);
    EXPECT_GE(r.x, 0);
    EXPECT_LE(r.x + r.w, 375);
  }
}

}  // namespace
}  // namespace tulva::overlay::testing
