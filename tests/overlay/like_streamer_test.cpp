// The streamer's panel: disabled like button, 10-s refresh, the stop button.

#include "like_fixture.h"

namespace tulva::overlay::like_test {
namespace {

class LikeStreamer : public LikeFixture {
 protected:
  // Presets the token every test here starts with. The constructor runs before the test body, so a
  // test can still replace the value, as long as it does so before opening the panel.
  LikeStreamer() { host.presetCache(keys::TULVA_CONFIG_STREAMER_TOKEN, "st-1"); }
};

TEST_F(LikeStreamer, OpensWithADisabledButtonAndTheStopIconAndAsksNothing) {
  openAsStreamer(12);
  EXPECT_TRUE(host.sent().empty()) << "nothing is requested at the opening";
  EXPECT_EQ(shownTotal(), "12");
  EXPECT_TRUE(query.visible(Selector::image("TULVA_LIKE_STOP")));
  // The tap must change nothing now or later, so the test also lets two seconds pass: a like sent
  // with a short delay would turn up in likeRequests().
  tapLike();
  EXPECT_EQ(shownTotal(), "12") << "the streamer cannot like";
  host.advance(2000);
  EXPECT_TRUE(likeRequests().empty());
}

TEST_F(LikeStreamer, RefreshesEveryTenSecondsUntilThePollReportsTheEnd) {
  openAsStreamer(12);
  // Stopping at 9999 ms and then adding one pins the first refresh to exactly 10000 ms after the
  // opening.
  host.advance(9999);
  EXPECT_TRUE(sentTo(kStreamerView).empty());
  host.advance(1);
  ASSERT_EQ(sentTo(kStreamerView).size(), 1u);
  EXPECT_EQ(sentTo(kStreamerView)[0].form.dump(), R"({"streamer_token":"st-1","_id":"like1"})");
  ASSERT_TRUE(host.replyOk(kStreamerView, {{"count", 345678}, {"isDeleted", false}}));
  // The figure is cut to one decimal, not rounded: 345678 is 34.5678万, which rounding would show
  // as 34.6万. A zero decimal stays, so 400000 below reads 40.0万.
  EXPECT_TRUE(query.shows("34.5万"));

  // A failed refresh keeps what is shown; the poll goes on.
  host.advance(10000);
  ASSERT_TRUE(host.reply(kStreamerView, Json("oops")));
  EXPECT_TRUE(query.shows("34.5万"));
  host.advance(10000);
  // Requests at 10, 20 and 30 seconds make three, so the unusable second answer neither stopped
  // the timer nor shifted it.
  ASSERT_EQ(sentTo(kStreamerView).size(), 3u);
  ASSERT_TRUE(host.replyOk(kStreamerView, {{"count", 400000}, {"isDeleted", true}}));
  EXPECT_TRUE(query.shows("点赞已结束"));
  EXPECT_TRUE(query.shows("40.0万"));
  EXPECT_TRUE(query.visible(Selector::image("TULVA_LIKE_CLOSE")));
  EXPECT_FALSE(query.visible(Selector::image("TULVA_LIKE_STOP")));
  host.advance(60000);
  EXPECT_EQ(sentTo(kStreamerView).size(), 3u) << "the poll stops at the end";
}

TEST_F(LikeStreamer, WithoutATokenItNeverPollsAndStopOnlyDisablesItself) {
  // Has to come before the opening to take the place of the token set in the constructor.
  host.presetCache(keys::TULVA_CONFIG_STREAMER_TOKEN, std::nullopt);
  openAsStreamer(1);
  host.advance(60000);
  EXPECT_TRUE(host.sent().empty());
  ASSERT_TRUE(query.tap(Selector::image("TULVA_LIKE_STOP")));
  EXPECT_TRUE(host.sent().empty());
  // The icon is still found after the tap, so it is disabled rather than removed.
  EXPECT_FALSE(query.find(Selector::image("TULVA_LIKE_STOP"))->enabled());
}

TEST_F(LikeStreamer, AFailedStopToastsAndLeavesTheDriveRunning) {
  openAsStreamer(1);
  ASSERT_TRUE(query.tap(Selector::image("TULVA_LIKE_STOP")));
  ASSERT_EQ(sentTo(kDelete).size(), 1u);
  EXPECT_EQ(sentTo(kDelete)[0].form.dump(), R"({"streamer_token":"st-1","_id":"like1"})");
  // tap() returns true on the disabled button as well, so only the unchanged request count shows
  // that this second tap had no effect.
  ASSERT_TRUE(query.tap(Selector::image("TULVA_LIKE_STOP")));
  EXPECT_EQ(sentTo(kDelete).size(), 1u) << "disabled while the stop is on its way";

  // The two failures differ in form: this one is a body with a nonzero status, the later one has
  // no body and an error beside it. Each must give a toast and enable the button again.
  ASSERT_TRUE(host.reply(kDelete, Json{{"status", 7}}));
  EXPECT_EQ(host.toasts(), (std::vector<std::string>{"网络请求失败"}));
  EXPECT_FALSE(query.shows("点赞已结束"));
  EXPECT_TRUE(sentTo(kStreamerView).empty());
  ASSERT_TRUE(query.tap(Selector::image("TULVA_LIKE_STOP")));
  EXPECT_EQ(sentTo(kDelete).size(), 2u) << "enabled again";
  ASSERT_TRUE(host.reply(kDelete, nullptr, Json{{"status", 500}}));
  EXPECT_EQ(host.toasts().size(), 2u);
  // No time has passed in this test so far, so these ten seconds lead to the first refresh counted
  // from the opening.
  host.advance(10000);
  EXPECT_EQ(sentTo(kStreamerView).size(), 1u) << "the poll runs on";
}

TEST_F(LikeStreamer, ASuccessfulStopRefreshesAtOnceAndThatDrawsTheEnd) {
  openAsStreamer(9);
  // At three seconds the next timed refresh is still seven away, so a view request right after the
  // stop can only come from the stop itself.
  host.advance(3000);
  ASSERT_TRUE(query.tap(Selector::image("TULVA_LIKE_STOP")));
  ASSERT_TRUE(host.replyOk(kDelete, nullptr));
  ASSERT_EQ(sentTo(kStreamerView).size(), 1u) << "polled at once, not at the 10-s mark";
  EXPECT_TRUE(host.toasts().empty());
  // Even a failed refresh draws the record, which is now marked ended.
  ASSERT_TRUE(host.reply(kStreamerView, Json{{"status", 1}}));
  EXPECT_TRUE(query.shows("点赞已结束"));
  EXPECT_EQ(shownTotal(), "9");
  host.advance(60000);
  EXPECT_EQ(sentTo(kStreamerView).size(), 1u);

  ASSERT_TRUE(query.tap(Selector::image("TULVA_LIKE_CLOSE")));
  // Closing is reported once, as the type number 4 together with the tag's id.
  EXPECT_EQ(registry.calls, (std::vector<std::pair<int, std::string>>{{4, "like1"}}));
  EXPECT_TRUE(query.screen().empty());
  EXPECT_TRUE(likeRequests().empty());
}

TEST_F(LikeStreamer, AClosedStreamerPanelReopensAsAWatcherPanel) {
  openAsStreamer(3);
  // Anything left over from the streamer's panel would show in the checks below, as a stop icon, a
  // tap that does not count or a refresh.
  like->onDestroy();
  openAsWatcher(3);
  EXPECT_FALSE(query.visible(Selector::image("TULVA_LIKE_STOP")));
  tapLike();
  // The total goes from 3 to 4 before any answer has come in.
  EXPECT_EQ(shownTotal(), "4");
  host.advance(60000);
  EXPECT_TRUE(sentTo(kStreamerView).empty()) << "the old poll died with the close";
}

}  // namespace
}  // namespace tulva::overlay::like_test
