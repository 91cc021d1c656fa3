// Following the riddle to its end: live updates, the end state with the
// list of right guessers, closing it, the final end with and without a
// lottery, and the drawing's 1 s + 2 s before the lucky watchers.

#include "client_fixture.h"

namespace tulva::overlay::riddle_client_test {
namespace {

// Adds builders for live-update and final-end messages, plus checks for closing. The base fixture
// loads the page on the first call to client(), query() or o(), so a test that needs landscape or
// other host properties must set them before any of these.
class RiddleEnd : public RiddleClientTest {
 protected:
  // The id goes in first and the merge second, so the fields passed in win over it. A key that is
  // not passed stays absent, which several tests rely on.
  Json sync(Json fields) {
    Json msg = {{"_id", "r1"}};
    msg.update(fields);
    return msg;
  }
  // This message carries no _id, and the widget still takes it as meant for the riddle on show. It
  // needs both a prize text and a winner list to count as a lottery.
  Json lottery(const std::string& prize = "口红一支") {
    return {{"rewardsTitle", prize}, {"winner", Json::array({guesser("幸运儿")})}};
  }
  bool closeList() { return query().tap(Selector::tag("riddle_user_list_close")); }
  // Both halves are needed: after the list of an ended riddle is closed the screen is empty, yet
  // the widget still counts as shown until the final end arrives.
  bool riddleGone() { return !client().isShown() && query().screen().empty(); }
};

// --- live updates ---

TEST_F(RiddleEnd, ALiveUpdateReplacesTheCounts) {
  openAnswered();
  client().updateMqttData(sync({{"count", 12}, {"guessCount", 5}, {"riddleStatus", 1}}));
  EXPECT_EQ(shownCounts(), "已猜总数12 猜对次数5");
  // Wrapping the dumped text in Json gives a JSON string, not an object, so the widget has to
  // parse it itself. The count moves from 12 to 13 to prove that this second message took effect.
  client().updateMqttData(Json(sync({{"count", 13}, {"guessCount", 5}}).dump()));
  EXPECT_EQ(shownCounts(), "已猜总数13 猜对次数5") << "a message as JSON text is decoded";
}

TEST_F(RiddleEnd, ALiveUpdateWithoutGuessersKeepsTheListTheWidgetHad) {
  openAnswered();
  client().updateMqttData(sync({{"count", 12}}));
  ASSERT_TRUE(query().tap(Selector::text("查看名单>")));
  EXPECT_TRUE(shows("阿一")) << screen();

  ASSERT_TRUE(closeList());
  client().updateMqttData(sync({{"count", 13}, {"guessUserList", Json::array({guesser("小周")})}}));
  // The empty reply arrives after the live update, so it would be the last to write the guesser
  // list. It must leave 小周 in place.
  host.replyOk(kResultUrl, Json::object());
  ASSERT_TRUE(query().tap(Selector::text("查看名单>")));
  EXPECT_TRUE(shows("小周"));
  EXPECT_FALSE(shows("阿一"));
}

TEST_F(RiddleEnd, BadLiveUpdatesNeverBreakTheRiddle) {
  openAnswered();
  // All messages hit the same widget one after another, so damage from an early one would still
  // show at the end. They cover null, broken JSON text, a bare number, an array, fields of the
  // wrong type, and a status sent as text beside null fields.
  for (const Json& bad :
       {Json(nullptr), Json("{broken"), Json(7), Json::array({1, 2}),
        Json{{"count", "many"}, {"guessCount", Json::array()}, {"guessUserList", "x"}},
        Json{{"riddleStatus", "2"}, {"ads", nullptr}, {"_id", nullptr}}}) {
    SCOPED_TRACE(bad.dump());
    client().updateMqttData(bad);
  }
  // The riddle is still this riddle: its title and a guess that names it.
  EXPECT_TRUE(shows("猜一个字"));
  // A riddleStatus of "2" is the service saying it ended: the list opened.
  EXPECT_TRUE(shows("猜中观众"));
  ASSERT_TRUE(closeList());
  EXPECT_FALSE(shows("我猜")) << "closing the list of an ended riddle hides the board";
}

TEST_F(RiddleEnd, ALiveUpdateOfAnotherRiddleIsIgnored) {
  openAnswered();
  // Both the count of 99 and the status 2 would leave a visible trace if the message were applied:
  // a changed strip or an open list.
  client().updateMqttData({{"_id", "r0"}, {"count", 99}, {"riddleStatus", 2}});
  EXPECT_EQ(shownCounts(), "已猜总数4 猜对次数1");
  EXPECT_FALSE(shows("猜中观众"));
  ASSERT_TRUE(guess("告"));
  // The guess must still name r1, which shows that the foreign id was not stored along the way.
  EXPECT_EQ(host.findPending(kGuessUrl)->request.form["_id"], "r1");
}

TEST_F(RiddleEnd, AnUpdateWithoutIdOrContentKeepsTheRiddlesOwn) {
  openAnswered();
  // The fixture's riddle starts with guessCount 1. Counts are replaced as a set, so the missing
  // one falls to 0, whereas a missing guesser list keeps its old content.
  client().updateMqttData({{"count", 8}});
  EXPECT_EQ(shownCounts(), "已猜总数8 猜对次数0") << "what the message leaves out counts as 0";
  ASSERT_TRUE(guess("告"));
  EXPECT_EQ(host.findPending(kGuessUrl)->request.form["_id"], "r1");
}

TEST_F(RiddleEnd, UpdatesAndEndsForAWidgetThatIsNotShownDoNothing) {
  // The page is loaded but show() was never called, so each call meets a widget without a riddle.
  client().updateMqttData(sync({{"count", 1}, {"riddleStatus", 2}}));
  client().updateRiddleEnd(lottery());
  client().onHideUserList();
  client().onDestroy();
  // Five seconds outlast the 3000 ms a drawing takes, so a step scheduled by mistake would have
  // fired by now.
  host.advance(5000);
  EXPECT_TRUE(query().screen().empty());
  EXPECT_TRUE(host.sent().empty());
  EXPECT_TRUE(o().registry.removed.empty());
}

// --- the end state ---

TEST_F(RiddleEnd, TheEndOpensTheRightGuessersOverTheBoardWithTheCloseIcon) {
  openAnswered();
  client().updateMqttData(sync(
      {{"riddleStatus", 2}, {"guessUserList", Json::array({guesser("阿一"), guesser("小周")})}}));
  EXPECT_TRUE(shows("猜中观众"));
  EXPECT_TRUE(shows("小周"));
  EXPECT_TRUE(shows("2"));
  EXPECT_TRUE(showsImage("TULVA_ICON_RIDDLE_CLOSE"));
  EXPECT_FALSE(showsImage("TULVA_ICON_RIDDLE_SHRINK"));
  EXPECT_TRUE(board() != nullptr) << "the board lies under the list";

  // The end is entered once: a further update of the ended riddle opens no
  // second list.
  client().updateMqttData(sync({{"riddleStatus", 2}, {"count", 30}}));
  EXPECT_EQ(query().findAll(Selector::text("猜中观众")).size(), 1u);
}

TEST_F(RiddleEnd, AnEndWhileTheListIsOpenReloadsIt) {
  openAnswered();
  ASSERT_TRUE(query().tap(Selector::text("查看名单>")));
  host.replyOk(kResultUrl, Json::object());
  client().updateMqttData(
      sync({{"riddleStatus", 2}, {"guessUserList", Json::array({guesser("小林")})}}));
  // The board and the list use the same card image, so a third match would mean a second list was
  // stacked on the first.
  EXPECT_EQ(query().findAll(Selector::image("TULVA_ICON_RIDDLE_BACKGROUND_EX_SMALL")).size(), 2u)
      << "the board's card and one list card";
  EXPECT_TRUE(shows("小林"));
  EXPECT_TRUE(showsImage("TULVA_ICON_RIDDLE_CLOSE"));
}

TEST_F(RiddleEnd, ARiddleThatHasEndedOpensOnTheList) {
  Json ended = riddle();
  ended["riddleStatus"] = 2;
  open(ended);
  EXPECT_TRUE(shows("猜中观众"));
  EXPECT_TRUE(shows("阿一"));
}

TEST_F(RiddleEnd, ClosingTheListOfAnEndedRiddleLeavesNothingOnScreen) {
  openAnswered();
  client().updateMqttData(sync({{"riddleStatus", 2}}));
  ASSERT_TRUE(closeList());
  EXPECT_TRUE(query().screen().empty()) << screen();
  EXPECT_TRUE(client().isShown()) << "it waits for the final end";
  // The registry hears of the riddle only when it really closes, not when its views are merely
  // hidden.
  EXPECT_TRUE(o().registry.removed.empty());

  // Turning a visible board to landscape collapses it into the hot-spot icon. A board hidden by
  // the watcher must skip that step in both directions.
  rotate(true, false);
  EXPECT_TRUE(query().screen().empty()) << "the hot-spot icon does not come back on rotation";
  rotate(true, true);
  EXPECT_TRUE(query().screen().empty());
}

TEST_F(RiddleEnd, WhileTheRiddleRunsClosingTheListKeepsTheBoard) {
  openAnswered();
  ASSERT_TRUE(query().tap(Selector::text("查看名单>")));
  ASSERT_TRUE(closeList());
  EXPECT_TRUE(shows("我猜"));
  EXPECT_FALSE(shows("猜中观众"));
}

TEST_F(RiddleEnd, TheBoardsCloseButtonAfterTheEndHidesTheRiddle) {
  openAnswered();
  client().updateMqttData(sync({{"riddleStatus", 2}}));
  ASSERT_TRUE(closeList());
  client().updateMqttData(sync({{"riddleStatus", 2}, {"count", 9}}));
  EXPECT_TRUE(query().screen().empty()) << "an update of the ended riddle opens nothing again";

  // The same close button, reached while the list is not open.
  HeadlessHost phone;
  // The host is declared before the overlay that refers to it, so it is destroyed after it. Keep
  // this order.
  RiddleOverlay fresh(phone);
  Json ended = riddle();
  ended["riddleStatus"] = 2;
  fresh.client.show(ended);
  fresh.userList.onDestroy();  // the list went away without telling the widget
  ASSERT_TRUE(fresh.query.tap(Selector::image("TULVA_ICON_RIDDLE_CLOSE")));
  EXPECT_TRUE(fresh.query.screen().empty()) << fresh.query.screenText();
}

TEST_F(RiddleEnd, InLandscapeTheEndListWaitsHiddenAndComesBackWithTheBoard) {
  // Must come before the first use of the page, which is created from the host's properties at
  // that moment.
  landscape();
  Json ended = riddle();
  ended["riddleStatus"] = 2;
  open(ended);
  EXPECT_FALSE(shows("猜中观众"));
  EXPECT_FALSE(shows("我猜"));
  ASSERT_TRUE(showsImage("TULVA_ICON_RIDDLE_ICON"));

  ASSERT_TRUE(query().tap(Selector::image("TULVA_ICON_RIDDLE_ICON")));
  EXPECT_TRUE(shows("猜中观众"));
  // The tap asks the host to turn to portrait, but the list is already visible although this test
  // never performs the turn.
  EXPECT_EQ(actionNames(), std::vector<std::string>{"turnPortrait"});
}

// --- the final end ---

TEST_F(RiddleEnd, WithoutALotteryTheRiddleClosesAtOnce) {
  struct Case {
    const char* name;
    Json msg;
  };
  // Each message lacks a non-empty prize text, a winner list or both, and one such gap is enough
  // to mean there is no lottery.
  const std::vector<Case> cases = {
      {"an empty message", Json::object()},
      {"nothing at all", nullptr},
      {"an empty prize", {{"rewardsTitle", ""}, {"winner", Json::array({guesser("x")})}}},
      {"a prize without winners", {{"rewardsTitle", "口红"}}},
      {"winners that are no list", {{"rewardsTitle", "口红"}, {"winner", "x"}}},
      {"a prize that is no text", {{"rewardsTitle", 5}, {"winner", Json::array()}}},
  };
  // A new host and overlay per case keep the removals recorded by one case out of the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessHost phone;
    RiddleOverlay fresh(phone);
    fresh.client.show(riddle());
    fresh.client.updateRiddleEnd(c.msg);
    EXPECT_FALSE(fresh.client.isShown());
    EXPECT_TRUE(fresh.query.screen().empty());
    // The pair is the riddle's type and id, matching t and _id in the fixture record. Comparing
    // the whole vector also catches a removal reported twice.
    EXPECT_EQ(fresh.registry.removed, (std::vector<std::pair<int, std::string>>{{3, "r1"}}));
  }
}

TEST_F(RiddleEnd, WithoutALotteryAnOpenListKeepsTheRiddleUntilItCloses) {
  openAnswered();
  client().updateMqttData(sync({{"riddleStatus", 2}}));
  // Without a lottery the widget would close at once, but the open list postpones that. Closing
  // the list then finishes the job, unlike a list closed before the final end, after which the
  // widget goes on waiting.
  client().updateRiddleEnd(Json::object());
  EXPECT_TRUE(client().isShown());
  EXPECT_TRUE(shows("猜中观众"));
  ASSERT_TRUE(closeList());
  EXPECT_TRUE(riddleGone());
  EXPECT_EQ(o().registry.removed, (std::vector<std::pair<int, std::string>>{{3, "r1"}}));
}

TEST_F(RiddleEnd, AnEndOfAnotherRiddleIsIgnored) {
  openAnswered();
  // This message has no lottery either, so if its id were not checked the board would vanish at
  // once.
  client().updateRiddleEnd({{"_id", "r0"}});
  EXPECT_TRUE(shows("我猜"));
}

TEST_F(RiddleEnd, TheDrawingAppearsForOneSecondLastsTwoThenNamesTheLuckyWatchers) {
  openAnswered();
  client().updateRiddleEnd(lottery());

  EXPECT_TRUE(showsImage("TULVA_GIF_RIDDLE_APPEAR"));
  EXPECT_TRUE(shows("奖品 口红一支"));
  EXPECT_FALSE(shows("我猜"));
  EXPECT_FALSE(shows("查看名单>"));
  EXPECT_FALSE(shownCounts().size() > 0) << screen();

  // Stopping one millisecond short pins the boundary: the first image holds at 999 ms and is
  // replaced at 1000.
  host.advance(999);
  EXPECT_TRUE(showsImage("TULVA_GIF_RIDDLE_APPEAR"));
  host.advance(1);
  EXPECT_FALSE(showsImage("TULVA_GIF_RIDDLE_APPEAR"));
  EXPECT_TRUE(showsImage("TULVA_GIF_RIDDLE_LAST"));

  // Counted from the start of the drawing, this reaches 2999 ms, and the next millisecond
  // completes 1000 + 2000.
  host.advance(1999);
  EXPECT_FALSE(shows("幸运观众"));
  host.advance(1);
  EXPECT_TRUE(shows("幸运观众"));
  EXPECT_TRUE(shows("幸运儿"));
  EXPECT_TRUE(shows("奖品 口红一支"));

  // Closing the lucky watchers closes the whole riddle.
  ASSERT_TRUE(closeList());
  EXPECT_TRUE(riddleGone()) << screen();
  EXPECT_EQ(o().registry.removed, (std::vector<std::pair<int, std::string>>{{3, "r1"}}));
}

TEST_F(RiddleEnd, TheDrawingHidesTheSuccessViewAndClosesTheOpenList) {
  openAnswered();
  ASSERT_TRUE(guess("告"));
  // A guessStatus of 2 marks the guess as right and leads to the success view, which the drawing
  // has to remove later.
  host.replyOk(kGuessUrl, {{"guessStatus", 2}});
  client().updateMqttData(sync({{"riddleStatus", 2}}));
  ASSERT_TRUE(shows("猜中观众"));

  client().updateRiddleEnd(lottery());
  EXPECT_FALSE(shows("猜中观众"));
  EXPECT_FALSE(shows("恭喜你 猜中啦"));
  EXPECT_TRUE(showsImage("TULVA_GIF_RIDDLE_APPEAR"));

  // A late verdict does not bring the success view back over the drawing.
  client().updateMqttData(sync({{"riddleStatus", 2}, {"guessStatus", 2}}));
  EXPECT_FALSE(shows("恭喜你 猜中啦"));
  // One jump runs both steps, including the second one that falls due 2000 ms after the first.
  host.advance(3000);
  EXPECT_TRUE(shows("幸运观众"));
  EXPECT_EQ(query().findAll(Selector::text("幸运观众")).size(), 1u);
}

TEST_F(RiddleEnd, ALateEndMessageNeitherInterruptsTheDrawingNorReplacesTheLuckyWatchers) {
  openAnswered();
  client().updateRiddleEnd(lottery());
  // Outside a drawing, this status would open the list of right guessers over the board.
  client().updateMqttData(sync({{"riddleStatus", 2}}));
  EXPECT_FALSE(shows("猜中观众"));
  EXPECT_TRUE(showsImage("TULVA_ICON_RIDDLE_CLOSE"));
  host.advance(3000);
  ASSERT_TRUE(shows("幸运观众"));
  // The lucky watchers share the place of the right guessers, so a late guesser list must not
  // overwrite the winners.
  client().updateMqttData(
      sync({{"riddleStatus", 2}, {"guessUserList", Json::array({guesser("x")})}}));
  EXPECT_TRUE(shows("幸运观众"));
  EXPECT_TRUE(shows("幸运儿"));
}

TEST_F(RiddleEnd, TheDrawingBringsBackABoardTheWatcherHadClosed) {
  openAnswered();
  client().updateMqttData(sync({{"riddleStatus", 2}}));
  ASSERT_TRUE(closeList());
  ASSERT_TRUE(query().screen().empty());
  client().updateRiddleEnd(lottery());
  EXPECT_TRUE(showsImage("TULVA_GIF_RIDDLE_APPEAR"));
  EXPECT_FALSE(query().findAll(Selector::image("TULVA_ICON_RIDDLE_ICON")).size() > 1)
      << "portrait: the hot-spot icon is hidden";
}

TEST_F(RiddleEnd, ASecondLotteryMessageDoesNotRestartTheDrawing) {
  openAnswered();
  client().updateRiddleEnd(lottery());
  // At 2000 ms the drawing is in its second stage with 1000 ms left. Had the second message
  // restarted it, the winners would be due at 5000 ms and the check at 3000 ms would fail.
  host.advance(2000);
  client().updateRiddleEnd(lottery("别的奖品"));
  host.advance(1000);
  EXPECT_TRUE(shows("幸运观众"));
  EXPECT_TRUE(shows("奖品 口红一支"));
  EXPECT_FALSE(shows("奖品 别的奖品"));
  EXPECT_EQ(query().findAll(Selector::text("幸运观众")).size(), 1u);
}

TEST_F(RiddleEnd, TheCloseButtonDuringTheDrawingClosesTheRiddle) {
  openAnswered();
  client().updateMqttData(sync({{"riddleStatus", 2}}));
  ASSERT_TRUE(closeList());
  client().updateRiddleEnd(lottery());
  ASSERT_TRUE(query().tap(Selector::image("TULVA_ICON_RIDDLE_CLOSE")));
  EXPECT_TRUE(riddleGone());
  host.advance(5000);
  EXPECT_TRUE(query().screen().empty()) << "the pending drawing steps died with it";
}

TEST_F(RiddleEnd, InLandscapeTheDrawingWaitsBehindTheHotSpotAndTheListComesBackWithTheBoard) {
  landscape();
  openAnswered();
  client().updateRiddleEnd(lottery());
  EXPECT_TRUE(showsImage("TULVA_ICON_RIDDLE_ICON"));
  EXPECT_FALSE(showsImage("TULVA_GIF_RIDDLE_APPEAR"));
  // The drawing's clock keeps running while the board is collapsed, so the winners are ready by
  // now but stay hidden until the icon is tapped.
  host.advance(3000);
  EXPECT_FALSE(shows("幸运观众")) << "hidden at once in landscape";

  ASSERT_TRUE(query().tap(Selector::image("TULVA_ICON_RIDDLE_ICON")));
  EXPECT_TRUE(shows("幸运观众"));
  EXPECT_TRUE(showsImage("TULVA_GIF_RIDDLE_LAST"));
  EXPECT_EQ(actionNames(), std::vector<std::string>{"turnPortrait"});
}

// --- collapse, rotation ---

TEST_F(RiddleEnd, ACollapsedBoardStaysCollapsedThroughRotations) {
  openAnswered();
  ASSERT_TRUE(query().tap(Selector::image("TULVA_ICON_RIDDLE_SHRINK")));
  rotate(true, false);
  EXPECT_FALSE(shows("我猜"));
  EXPECT_TRUE(showsImage("TULVA_ICON_RIDDLE_ICON"));
  // Returning to portrait does not undo a collapse; only a tap on the icon reopens the board.
  rotate(true, true);
  EXPECT_FALSE(shows("我猜"));
  ASSERT_TRUE(showsImage("TULVA_ICON_RIDDLE_ICON"));
  ASSERT_TRUE(query().tap(Selector::image("TULVA_ICON_RIDDLE_ICON")));
  EXPECT_TRUE(shows("我猜"));
  EXPECT_EQ(o().page.scene.absoluteFrame(*board()), riddle::watcherBandFrame(o().page));
}

TEST_F(RiddleEnd, TurningToLandscapeCollapsesTheBoardAndHidesTheOpenList) {
  openAnswered();
  ASSERT_TRUE(query().tap(Selector::text("查看名单>")));
  rotate(true, false);
  EXPECT_FALSE(shows("我猜"));
  EXPECT_FALSE(shows("猜中观众"));
  const auto icons = query().findAll(Selector::image("TULVA_ICON_RIDDLE_ICON"));
  ASSERT_EQ(icons.size(), 1u);
  const ui::Rect spot = o().page.scene.absoluteFrame(*icons[0]);
  // The icon is centred vertically on the landscape page, whose height is 375, so its middle lies
  // at 187.5. The tolerance only absorbs floating-point rounding.
  EXPECT_NEAR(spot.y + spot.h / 2, 375 / 2.0, 1e-9);

  rotate(true, true);
  EXPECT_FALSE(shows("猜中观众")) << "the list comes back with the board, not with the rotation";
  ASSERT_TRUE(query().tap(Selector::image("TULVA_ICON_RIDDLE_ICON")));
  EXPECT_TRUE(shows("猜中观众"));
  // The page was already back in portrait when the icon was tapped, so there was no turn to
  // request.
  EXPECT_TRUE(actionNames().empty());
}

TEST_F(RiddleEnd, AHostThatCannotTurnKeepsLandscapeAndTheBoardOpensAnyway) {
  landscape();
  host.properties.portraitTurn = false;
  openAnswered();
  ASSERT_TRUE(query().tap(Selector::image("TULVA_ICON_RIDDLE_ICON")));
  EXPECT_TRUE(shows("我猜"));
  EXPECT_TRUE(actionNames().empty());
  // With no turn available the page stays landscape, so the board takes the floating frame instead
  // of the portrait band.
  EXPECT_EQ(o().page.scene.absoluteFrame(*board()), riddle::watcherFloatingFrame(o().page));
}

TEST_F(RiddleEnd, AHalfScreenPlayerMovesTheBoardToTheFloatingPlace) {
  openAnswered();
  // Still portrait but no longer full screen: the board moves and drops its yellow band
  // background, but is not collapsed as it would be in landscape.
  rotate(false, true);
  EXPECT_TRUE(shows("我猜"));
  EXPECT_EQ(o().page.scene.absoluteFrame(*board()), riddle::watcherFloatingFrame(o().page));
  EXPECT_FALSE(showsImage("TULVA_ICON_RIDDLE_BACKGROUND_YELLOW_SMALL"));
  rotate(true, true);
  EXPECT_EQ(o().page.scene.absoluteFrame(*board()), riddle::watcherBandFrame(o().page));
  EXPECT_TRUE(showsImage("TULVA_ICON_RIDDLE_BACKGROUND_YELLOW_SMALL"));
}

}  // namespace
}  // namespace tulva::overlay::riddle_client_test
