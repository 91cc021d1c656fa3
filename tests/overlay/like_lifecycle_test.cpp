// Closing and reopening, and everything that arrives late: replies, timers
// and animation ends after onDestroy or after the widget itself is gone.
// These run under the sanitizer build, where a dangling callback fails.

#include "like_fixture.h"

namespace tulva::overlay::like_test {
namespace {

class LikeLifecycle : public LikeFixture {
 protected:
  LikeLifecycle() { host.presetCache(keys::TULVA_CONFIG_STREAMER_TOKEN, "st-1"); }

  // Every kind of deferred work in flight at once: the watcher's view and a
  // like request unanswered, a batch timer running, the flash and bursts
  // playing.
  void watcherWithEverythingInFlight() {
    like->show(likeRecord(5));
    tapLike();
    host.advance(2000);
    tapLike();
    host.advance(100);
    ASSERT_NE(host.findPending(kWatcherView), nullptr);
    ASSERT_NE(host.findPending(kParticipate), nullptr);
  }

  void answerEverything() {
    while (!host.pending().empty()) {
      const std::string url = host.pending().front().request.url;
      host.reply(url, Json{{"status", 0},
                           {"data", {{"count", 1}, {"guessStatus", 1}, {"isDeleted", true}}}});
    }
  }
};

TEST_F(LikeLifecycle, LateRepliesTimersAndAnimationEndsAfterCloseDoNothing) {
  watcherWithEverythingInFlight();
  like->onDestroy();
  EXPECT_TRUE(query.screen().empty());
  const std::size_t sentAtClose = host.sent().size();
  answerEverything();
  host.advance(60000);
  EXPECT_EQ(host.sent().size(), sentAtClose) << "no batch and no poll after the close";
  EXPECT_TRUE(query.screen().empty());
  EXPECT_TRUE(host.toasts().empty());
  EXPECT_EQ(registry.calls.size(), 1u);
  EXPECT_EQ(host.activeTimers(), 0u);
}

TEST_F(LikeLifecycle, LateStreamerRepliesAfterCloseDoNothing) {
  openAsStreamer(1);
  host.advance(10000);
  ASSERT_TRUE(query.tap(Selector::image("TULVA_LIKE_STOP")));
  like->onDestroy();
  ASSERT_TRUE(host.reply(kDelete, Json{{"status", 1}}));
  ASSERT_TRUE(host.reply(kStreamerView, Json{{"status", 0}, {"data", {{"isDeleted", true}}}}));
  host.advance(60000);
  EXPECT_TRUE(host.toasts().empty()) << "a closed widget toasts nothing";
  EXPECT_TRUE(query.screen().empty());
  EXPECT_EQ(sentTo(kStreamerView).size(), 1u);
}

TEST_F(LikeLifecycle, EverythingLateIsHarmlessAfterTheWidgetItselfIsGone) {
  watcherWithEverythingInFlight();
  like.reset();
  EXPECT_TRUE(query.screen().empty()) << "the widget takes its views with it";
  answerEverything();
  host.advance(60000);
  EXPECT_EQ(host.activeTimers(), 0u);
}

TEST_F(LikeLifecycle, ACloseFromInsideAReplyOrAGestureIsSafe) {
  // The end arrives through a refresh reply, and the close button is tapped
  // in the same turn as further late work.
  openAsStreamer(1);
  host.advance(10000);
  ASSERT_TRUE(host.replyOk(kStreamerView, {{"isDeleted", true}}));
  ASSERT_TRUE(query.tap(Selector::image("TULVA_LIKE_CLOSE")));
  host.advance(60000);
  EXPECT_TRUE(query.screen().empty());
  EXPECT_EQ(registry.calls.size(), 1u);
}

TEST_F(LikeLifecycle, AReopenedWidgetStartsFromScratch) {
  watcherWithEverythingInFlight();
  like->updateLikeEnd(Json{{"_id", "like1"}, {"isDeleted", true}});
  like->onDestroy();
  answerEverything();

  like->show(likeRecord(0, "like2"));
  EXPECT_FALSE(query.shows("点赞已结束"));
  EXPECT_EQ(shownTotal(), "0");
  tapLike();
  EXPECT_EQ(playingBursts(), (std::vector<int>{1})) << "the burst position starts again";
  EXPECT_TRUE(query.visible(Selector::tag("like_flash")));
  host.advance(2000);
  const auto* request = host.findPending(kParticipate);
  ASSERT_NE(request, nullptr) << "nothing is in flight for the new drive";
  EXPECT_EQ(request->request.form["_id"], "like2");
  EXPECT_EQ(request->request.form["count"], 1);
}

TEST_F(LikeLifecycle, ShowWithoutARecordDoesNothing) {
  for (const Json& bad : {Json(nullptr), Json("not json"), Json::array({1})}) {
    EXPECT_EQ(like->show(bad), nullptr);
    like->showAnchor(bad);
  }
  EXPECT_TRUE(query.screen().empty());
  EXPECT_TRUE(host.sent().empty());
  host.advance(60000);
  EXPECT_TRUE(host.sent().empty());
}

TEST_F(LikeLifecycle, ARecordOfWrongTypesOpensWithoutHarm) {
  like->show(Json{{"_id", 17}, {"ads", "no object"}, {"count", "many"}, {"isDeleted", "yes"}});
  EXPECT_EQ(shownTotal(), "0");
  EXPECT_FALSE(query.shows("点赞已结束"));
  EXPECT_EQ(host.findPending(kWatcherView)->request.form["_id"], "17");
  tapLike();
  EXPECT_EQ(shownTotal(), "1");
}

TEST_F(LikeLifecycle, LateRepliesOfAClosedDriveDoNotTouchTheNextOne) {
  like->show(likeRecord(5, "like1"));  // its watcher's view stays unanswered
  tapLike();
  host.advance(2000);  // like1's batch in flight
  like->onDestroy();   // and sent once more, with its id, as the page closes
  ASSERT_EQ(likeCounts(), (std::vector<int>{1, 1}));
  ASSERT_EQ(likeRequests()[1].form["batchId"], likeRequests()[0].form["batchId"]);

  like->show(likeRecord(1, "like2"));
  ASSERT_TRUE(host.reply(kWatcherView, Json{{"status", 0}, {"data", {{"count", 777}}}}))
      << "like1's view, answered late";
  EXPECT_EQ(shownTotal(), "1");
  tapLike();
  host.advance(2000);  // like2's batch in flight
  tapLike();
  host.advance(2000);  // like2's next batch waits behind it
  ASSERT_EQ(likeCounts(), (std::vector<int>{1, 1, 1}));

  // like1's two answers arrive last of all: they neither set like2's total
  // nor release the batch waiting for like2's own answer.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(host.reply(kParticipate,
                           Json{{"status", 0}, {"data", {{"guessStatus", 1}, {"count", 999}}}}));
  }
  EXPECT_EQ(shownTotal(), "3");
  EXPECT_EQ(likeCounts(), (std::vector<int>{1, 1, 1}));
  ASSERT_TRUE(host.reply(kParticipate, Json{{"status", 0}, {"data", {{"guessStatus", 1}}}}));
  ASSERT_EQ(likeCounts(), (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(likeRequests()[3].form["_id"], "like2");
}

}  // namespace
}  // namespace tulva::overlay::like_test
