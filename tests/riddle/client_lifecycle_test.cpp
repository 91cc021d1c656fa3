// Closing and its contract with the dispatcher and the siblings, a fresh
// start after close, and every late callback (replies, timers, animations)
// after the widget closed or the page went away. These run under ASan.

#include "client_fixture.h"

namespace tulva::overlay::riddle_client_test {
namespace {

// Each case leaves something unfinished, such as a request, a timer, an animation or an open list,
// then closes the widget or the page and lets the work complete. The host outlives both and still
// delivers replies and timers, so the callbacks really run. What is checked afterwards is an empty
// screen, no marker in the cache and no active timer.
class RiddleLifecycle : public RiddleClientTest {};

TEST_F(RiddleLifecycle, CloseReportsToTheDispatcherAndClosesTheListOnce) {
  openAnswered();
  // With the list open, closing has two views to take down: the board and the list above it.
  ASSERT_TRUE(query().tap(Selector::text("查看名单>")));
  ASSERT_TRUE(shows("猜中观众"));

  client().onDestroy();
  EXPECT_TRUE(query().screen().empty()) << screen();
  EXPECT_EQ(o().userList.rootView(), nullptr);
  // The dispatcher is told the type number and the riddle's id, exactly once. A second report
  // could free a place that has since been taken by another riddle.
  EXPECT_EQ(o().registry.removed, (std::vector<std::pair<int, std::string>>{{3, "r1"}}));

  client().onDestroy();
  EXPECT_EQ(o().registry.removed.size(), 1u) << "a second onDestroy does nothing";
}

TEST_F(RiddleLifecycle, AShowAfterCloseStartsFromScratch) {
  openAnswered();
  ASSERT_TRUE(guess("告"));
  host.replyOk(kGuessUrl, {{"guessStatus", 2}});
  // The first riddle is closed while both solved and collapsed, two states that would hide the
  // guess button if the next one inherited them.
  ASSERT_TRUE(query().tap(Selector::image("TULVA_ICON_RIDDLE_SHRINK")));
  client().onDestroy();

  Json next = riddle("r2");
  next["ads"]["title"] = "猜一种水果";
  open(next);
  EXPECT_TRUE(shows("猜一种水果"));
  EXPECT_TRUE(shows("我猜")) << "no success view and no collapse carried over";
  // The newest result request must carry the new id, not the one of the closed riddle.
  EXPECT_EQ(sentTo(kResultUrl).back().form["_id"], "r2");
}

TEST_F(RiddleLifecycle, RepliesAfterCloseDoNothing) {
  openAnswered();
  ASSERT_TRUE(guess("告"));
  // Opening the list sends a result request of its own, so a guess and a result are both out when
  // the widget closes.
  ASSERT_TRUE(query().tap(Selector::text("查看名单>")));
  client().onDestroy();

  ASSERT_TRUE(host.replyOk(kGuessUrl, {{"guessStatus", 2}, {"count", 9}}));
  ASSERT_TRUE(host.replyOk(kResultUrl, {{"riddleStatus", 2}}));
  // Gives anything the late replies might have scheduled time to show itself.
  host.advance(2000);
  EXPECT_TRUE(query().screen().empty()) << screen();
  EXPECT_EQ(host.cache().count("huyu_riddle_r1_u1"), 0u) << "no marker from a dead reply";
}

TEST_F(RiddleLifecycle, RepliesOfTheLastRiddleNeverReachTheNextOne) {
  open();  // r1's result request stays out
  client().onDestroy();
  open(riddle("r2"));
  // The oldest pending result request is r1's.
  ASSERT_EQ(host.pending().front().request.form["_id"], "r1");
  // Both values would be visible if they leaked: the status would open the list of right guessers,
  // and 77 would replace the 4 in the count strip.
  ASSERT_TRUE(host.replyOk(kResultUrl, {{"riddleStatus", 2}, {"count", 77}}));
  EXPECT_FALSE(shows("猜中观众"));
  EXPECT_EQ(shownCounts(), "已猜总数4 猜对次数1");
  ASSERT_TRUE(host.replyOk(kResultUrl, {{"count", 5}}));
  EXPECT_EQ(shownCounts(), "已猜总数5 猜对次数1") << "r2's own reply still counts";
}

TEST_F(RiddleLifecycle, TimersAndAnimationsAfterCloseDoNothing) {
  // Each entry starts one timed activity and stops partway through it: a bubble at 50 ms of its
  // fade or at 600 ms of its stay, the wrong-answer label at 100 of 300 ms, the drawing at its
  // start or at 1500 ms.
  const std::vector<std::pair<const char*, std::function<void()>>> running = {
      {"hint bubble mid-fade",
       [&] {
         tapGuess();
         host.advance(50);
       }},
      {"hint bubble while it stays",
       [&] {
         tapGuess();
         host.advance(600);
       }},
      {"wrong-answer animation",
       [&] {
         guess("牛");
         host.replyOk(kGuessUrl, {{"guessStatus", 1}});
         host.advance(100);
       }},
      {"drawing before its first second",
       [&] {
         client().updateRiddleEnd({{"rewardsTitle", "口红"}, {"winner", Json::array()}});
       }},
      {"drawing in its last two seconds",
       [&] {
         client().updateRiddleEnd({{"rewardsTitle", "口红"}, {"winner", Json::array()}});
         host.advance(1500);
       }},
      {"keyboard pan",
       [&] {
         query().tap(Selector::hint(kAnswerHint));
       }},
  };
  for (const auto& [name, start] : running) {
    SCOPED_TRACE(name);
    // All entries reuse the same widget and host, so this also shows that it opens again after
    // each interrupted activity.
    openAnswered();
    start();
    client().onDestroy();
    // Five seconds outlast every activity in the table, the three-second drawing included.
    host.advance(5000);
    EXPECT_TRUE(query().screen().empty()) << screen();
    // A drawing that survived the close would finish by opening the lucky watchers' list, so the
    // list must have no view either.
    EXPECT_EQ(o().userList.rootView(), nullptr);
  }
  // Checked once after the loop, so a timer left by any entry is caught.
  EXPECT_EQ(host.activeTimers(), 0u) << "nothing left on the clock";
}

TEST_F(RiddleLifecycle, CallbacksAfterThePageWentAwayDoNothing) {
  openAnswered();
  ASSERT_TRUE(guess("告"));
  ASSERT_TRUE(query().tap(Selector::text("查看名单>")));
  // A guess, a result request and the drawing's timer are now all outstanding when the page is
  // destroyed.
  client().updateRiddleEnd({{"rewardsTitle", "口红"}, {"winner", Json::array()}});
  closePage();  // the widgets and the scene go; the host keeps its queue

  // True means the host still had the request and delivered the reply, so the callback ran with
  // its widget already gone.
  EXPECT_TRUE(host.replyOk(kGuessUrl, {{"guessStatus", 2}}));
  EXPECT_TRUE(host.replyOk(kResultUrl, {{"riddleStatus", 2}}));
  host.advance(5000);
  EXPECT_EQ(host.cache().count("huyu_riddle_r1_u1"), 0u);
}

TEST_F(RiddleLifecycle, BadInputNeverThrowsAndNeverLeavesTheWidgetUnusable) {
  // The dispatcher passes on whatever arrives, also to a widget not shown.
  const std::vector<Json> junk = {nullptr,       Json("[[["),     Json(1.5),
                                  Json::array(), Json("\"str\""), Json{{"guessUserList", 3}}};
  for (const Json& j : junk) {
    SCOPED_TRACE(j.dump());
    client().updateMqttData(j);
    client().updateRiddleEnd(j);
    client().onHideUserList();
    client().updateLayout(true, true, 375, 667);
    // An object would open the riddle even without an id, so it is swapped for a plain number
    // here. Everything passed to show() in this loop must be refused with a null result.
    EXPECT_EQ(client().show(j.is_object() ? Json(1) : j), nullptr);
  }
  EXPECT_TRUE(query().screen().empty());

  // An object without a usable id still opens, and says so when guessed.
  ASSERT_NE(client().show(Json{{"_id", Json::array()}, {"guessUserList", 3}}), nullptr);
  ASSERT_TRUE(guess("告"));
  host.advance(50);
  EXPECT_TRUE(shows("数据异常请重试"));
  client().onDestroy();
  // A riddle without a usable id still reports its close, with an empty id.
  EXPECT_EQ(o().registry.removed.back(), (std::pair<int, std::string>{3, ""}));

  // Absurd numbers from the service are shown, not trusted to fit.
  openAnswered();
  ASSERT_TRUE(guess("告"));
  host.reply(kGuessUrl, Json{{"status", 0}, {"data", {{"guessStatus", 2}, {"guessCount", 1e300}}}});
  EXPECT_TRUE(shows("恭喜你 猜中啦"));
  client().updateMqttData({{"_id", "r1"}, {"count", -1e300}});
  // A count too large to display stops at a limit: -1e300 is shown as minus 10 to the power of 15.
  EXPECT_EQ(shownCounts(), "已猜总数-1000000000000000 猜对次数0");
}

}  // namespace
}  // namespace tulva::overlay::riddle_client_test
