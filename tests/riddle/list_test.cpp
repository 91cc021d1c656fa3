// The riddle's winners list: both modes, both lists, the switch after a
// lottery, reload, the no-users picture, and the hand-back when it closes.

#include <gtest/gtest.h>

#include "anchor_fixture.h"
#include "ui/list_view.h"

namespace tulva::overlay::riddle_test {
namespace {

// Checks the winners list under both of its owners, the streamer's control panel and the watcher's
// riddle widget. A test normally brings up the owner first, shows the list with a mode, a lottery
// flag and one or two sets of entries, and then reads back the title, count, rows and frames. The
// owner matters because closing the list hands control back to it, and what happens next depends
// on the mode, on whether a lottery took place and on whether the riddle has ended.
class ListTest : public RiddleTest {
 protected:
  // Streamer mode needs the control panel under it; watcher mode the riddle
  // widget. Each owns the list it opens.
  void underAnchor() {
    showAnchor();
    owner_ = &anchor().userList();
  }
  void underClient(Json extra = Json::object()) {
    // Extra fields let a test start from another state, such as a riddle that has already ended.
    ASSERT_NE(client().show(riddleRecord(std::move(extra))), nullptr);
    owner_ = &client().userList();
  }
  // Falls back to the control panel's list when no owner has been brought up, which lets a test
  // call a list that was never shown.
  ActiveRiddleUserList& list() { return owner_ != nullptr ? *owner_ : anchor().userList(); }

 private:
  // Points into the owner and does not own the list.
  ActiveRiddleUserList* owner_ = nullptr;

 protected:
  // The number of entries stands right after the person icon.
  std::string number() {
    // Takes the last person icon and reads the label directly after it among its siblings. The "?"
    // returned when either is missing can never equal a count, so the comparison fails with a
    // readable value.
    ui::View* person = query().find(Selector::image("TULVA_ICON_RIDDLE_PERSON", -1));
    if (person == nullptr) return "?";
    const auto& siblings = person->parent()->children();
    // Written as i + 1 < size because size - 1 would wrap around for an unsigned zero.
    for (size_t i = 0; i + 1 < siblings.size(); ++i) {
      if (siblings[i].get() == person && siblings[i + 1]->kind() == ui::Kind::label) {
        return static_cast<ui::Label&>(*siblings[i + 1]).text();
      }
    }
    return "?";
  }
};

TEST_F(ListTest, ListsTheRightGuessersWithNumberedRows) {
  underAnchor();
  // The first argument selects streamer mode and the second says that a lottery has taken place.
  list().show(true, false, false, people(3));
  EXPECT_TRUE(shows("猜中观众"));
  EXPECT_EQ(number(), "3");
  for (const char* text : {"1.", "观众1", "2.", "观众2", "3.", "观众3"}) {
    EXPECT_TRUE(shows(text)) << text;
  }
  EXPECT_TRUE(query().visible(Selector::image("http://cdn.test/a1.png")));
  EXPECT_TRUE(showsImage("TULVA_ICON_RIDDLE_PERSON"));
  EXPECT_FALSE(showsImage("TULVA_ICON_RIDDLE_NO_USER_HINT"));
  EXPECT_FALSE(shows("幸运观众")) << "no switch without a lottery";
  EXPECT_TRUE(showsImage("TULVA_ICON_RIDDLE_BACKGROUND_LARGE"));
}

TEST_F(ListTest, AnEmptyListShowsZeroAndTheNoUsersPictureUntilAReloadBringsEntries) {
  underClient();
  list().show(false, false, false, Json::array());
  EXPECT_EQ(number(), "0");
  EXPECT_TRUE(showsImage("TULVA_ICON_RIDDLE_NO_USER_HINT"));
  EXPECT_TRUE(showsImage("TULVA_ICON_RIDDLE_BACKGROUND_EX_SMALL"));

  list().reload(people(2));
  EXPECT_EQ(number(), "2");
  EXPECT_FALSE(showsImage("TULVA_ICON_RIDDLE_NO_USER_HINT"));
  EXPECT_TRUE(shows("观众2"));

  // An empty reload has to undo the filled state completely: the count, the picture and the old
  // rows.
  list().reload(Json::array());
  EXPECT_EQ(number(), "0");
  EXPECT_TRUE(showsImage("TULVA_ICON_RIDDLE_NO_USER_HINT"));
  EXPECT_FALSE(shows("观众1"));
}

TEST_F(ListTest, StreamerModeAfterALotteryOpensOnTheLuckyWatchersAndSwitches) {
  underAnchor();
  list().show(true, true, false, people(3), people(1, "幸运"));
  ASSERT_TRUE(showsImage("TULVA_ICON_RIDDLE_BACKGROUND_SWITCH"));
  // Title and the switch's right label.
  EXPECT_EQ(query().findAll(Selector::text("幸运观众")).size(), 2u);
  EXPECT_EQ(number(), "1");
  EXPECT_TRUE(shows("幸运1"));

  auto* knob = query().find(Selector::image("TULVA_ICON_RIDDLE_BUTTON_YELLOW_SMALL"));
  ASSERT_NE(knob, nullptr);
  auto* guessers = static_cast<ui::Label*>(query().find(Selector::text("猜中观众")));
  // The lucky watchers' text stands in the title and on the switch, so the last match picks the
  // switch label. The other text occurs just once at this point. Both labels are read again after
  // the tap, so switching has to update the same views and not build new ones.
  auto* lucky = static_cast<ui::Label*>(query().find(Selector::text("幸运观众", -1)));
  const auto centreX = [](const ui::View* v) {
    return v->frame().x + v->frame().w / 2;
  };
  EXPECT_DOUBLE_EQ(centreX(knob), centreX(lucky));
  // The selected label is black on the yellow knob, the other one white.
  EXPECT_EQ(lucky->spans().front().color, ui::rgb(0x000000));
  EXPECT_EQ(guessers->spans().front().color, ui::rgb(0xFFFFFF));

  ASSERT_TRUE(tap("猜中观众"));
  EXPECT_EQ(query().findAll(Selector::text("猜中观众")).size(), 2u);
  EXPECT_EQ(number(), "3");
  EXPECT_TRUE(shows("观众3"));
  EXPECT_FALSE(shows("幸运1"));
  EXPECT_DOUBLE_EQ(centreX(knob), centreX(guessers));
  EXPECT_EQ(guessers->spans().front().color, ui::rgb(0x000000));
  EXPECT_EQ(lucky->spans().front().color, ui::rgb(0xFFFFFF));

  // The label already selected changes nothing.
  list().rootView()->scene()->takeChanges();
  // The title now carries this text too, so -1 is needed to hit the label on the switch.
  ASSERT_TRUE(tap("猜中观众", -1));
  EXPECT_EQ(number(), "3");
  EXPECT_TRUE(list().rootView()->scene()->takeChanges().empty());

  ASSERT_TRUE(tap("幸运观众"));
  EXPECT_EQ(number(), "1");
}

TEST_F(ListTest, WatcherModeAfterALotteryShowsTheLuckyWatchersAndThePrizeWithoutASwitch) {
  underClient();
  list().show(false, true, false, people(3), people(2, "幸运"), "耳机");
  EXPECT_EQ(query().findAll(Selector::text("幸运观众")).size(), 1u);
  // Three right guessers were passed as well, but in this mode the two lucky watchers are the ones
  // shown and counted.
  EXPECT_EQ(number(), "2");
  EXPECT_TRUE(shows("奖品 耳机"));
  EXPECT_TRUE(shows("幸运2"));
  EXPECT_FALSE(showsImage("TULVA_ICON_RIDDLE_BACKGROUND_SWITCH"));
  EXPECT_FALSE(shows("猜中观众"));
}

TEST_F(ListTest, LongListsScrollAndOnlyTheVisibleRowsExist) {
  underAnchor();
  list().show(true, false, false, people(500));
  EXPECT_EQ(number(), "500");
  EXPECT_TRUE(shows("1."));
  EXPECT_FALSE(shows("500."));
  // The return value is the number of lists scrolled, so this also shows that there is just one.
  ASSERT_EQ(query().scrollListsToEnd(), 1);
  EXPECT_TRUE(shows("500."));
  EXPECT_TRUE(shows("观众500"));
  // From the label up to its row, and from the row up to the list view.
  auto* rows = static_cast<ui::ListView*>(query().find(Selector::text("500."))->parent()->parent());
  // Rows are built for the visible part alone; 500 entries must not create 500 rows.
  EXPECT_LT(rows->materialisedRows(), 20);
}

TEST_F(ListTest, EntriesOfTheWrongShapeNeverBreakTheList) {
  underAnchor();
  // Each odd entry still takes up a row, so the count is 5 and the one good entry is number 5. A
  // numeric nickname is shown as text, here 42.
  const Json odd = Json::array({Json{{"nickname", 42}, {"avatar", Json::object()}}, Json("text"),
                                Json(), Json{{"nickname", Json::array()}},
                                Json{{"nickname", "正常"}, {"avatar", "http://cdn.test/ok.png"}}});
  list().show(true, true, false, odd, Json("not a list"), Json(7));
  EXPECT_EQ(number(), "0") << "a reward list that is not a list is empty";
  EXPECT_TRUE(showsImage("TULVA_ICON_RIDDLE_NO_USER_HINT"));
  ASSERT_TRUE(tap("猜中观众"));
  EXPECT_EQ(number(), "5");
  EXPECT_TRUE(shows("42"));
  EXPECT_TRUE(shows("5."));
  EXPECT_TRUE(shows("正常"));
  // An object is not a list either, so it counts as empty and does not keep the old rows.
  list().reload(Json::object());
  EXPECT_EQ(number(), "0");
}

TEST_F(ListTest, ReloadAndLayoutAreIgnoredWhenNotShownAndASecondDestroyDoesNothing) {
  // Nothing has been shown yet, so these three calls must leave no view behind.
  list().reload(people(2));
  list().updateLayout(true, true, 375, 667);
  list().onDestroy();
  EXPECT_FALSE(list().isShown());
  EXPECT_EQ(list().rootView(), nullptr);
  EXPECT_TRUE(query().screen().empty());

  underAnchor();
  list().show(true, false, false, people(1));
  list().onDestroy();
  list().onDestroy();
  EXPECT_FALSE(shows("观众1"));
  // Destroying the list directly takes away its card alone; the control panel under it stays.
  EXPECT_TRUE(shows("结束互动"));
}

TEST_F(ListTest, EveryShowBuildsOneFreshCard) {
  underAnchor();
  list().show(true, true, false, people(1), people(1, "幸运"));
  tap("猜中观众");
  // Shown again without being closed first: the earlier card, its switch and the tab chosen on it
  // must all be gone.
  list().show(true, false, false, people(2));
  EXPECT_EQ(query().findAll(Selector::image("TULVA_ICON_RIDDLE_BACKGROUND_LARGE")).size(), 1u)
      << "one card; the control panel's board is the small one";
  EXPECT_EQ(query().findAll(Selector::text("猜中观众")).size(), 1u);
  EXPECT_FALSE(showsImage("TULVA_ICON_RIDDLE_BACKGROUND_SWITCH"));
}

// --- layout ---

TEST_F(ListTest, WatcherCardStandsInTheBottomBandInPortraitFullScreenElseInTheMiddle) {
  underClient();
  list().show(false, false, false, people(1));
  const ui::Rect band = riddle::watcherBandFrame(phone().page);
  const ui::View* card = query().find(Selector::image("TULVA_ICON_RIDDLE_BACKGROUND_EX_SMALL", -1));
  const ui::Rect frame = phone().page.scene.absoluteFrame(*card);
  EXPECT_DOUBLE_EQ(band.y + band.h, 667);
  EXPECT_GE(frame.y, band.y);
  EXPECT_LE(frame.y + frame.h, 667);
  EXPECT_TRUE(showsImage("TULVA_ICON_RIDDLE_BACKGROUND_YELLOW_SMALL"));

  // Portrait full screen was noted at show and stays for the list's life.
  phone().page.metrics.updateLayout(false, true, 375, 667);
  // The page's metrics change first and the list is told afterwards. The card has to keep both its
  // view and its place, since the pointer taken earlier is used again.
  list().updateLayout(false, true, 375, 667);
  EXPECT_EQ(phone().page.scene.absoluteFrame(*card), frame);

  list().onDestroy();
  // A new showing takes the mode from the current metrics, which are no longer full screen, so the
  // card now floats.
  list().show(false, false, false, people(1));
  const ui::View* floating =
      query().find(Selector::image("TULVA_ICON_RIDDLE_BACKGROUND_EX_SMALL", -1));
  const ui::Rect middle = phone().page.scene.absoluteFrame(*floating);
  const ui::Rect area = riddle::watcherFloatingFrame(phone().page);
  EXPECT_NEAR(area.y + area.h / 2, 667 / 2.0, 0.001);
  EXPECT_GE(middle.y, area.y);
  // Ending more than 100 points above the bottom edge rules out the band, which reaches down to
  // 667.
  EXPECT_LT(middle.y + middle.h, 667 - 100.0);
}

TEST_F(ListTest, StreamerCardCoversTheControlPanelsBoard) {
  underAnchor();
  list().show(true, false, false, people(1));
  const ui::View* card = query().find(Selector::image("TULVA_ICON_RIDDLE_BACKGROUND_LARGE", -1));
  EXPECT_EQ(phone().page.scene.absoluteFrame(*card), riddle::anchorBoardFrame(phone().page, true));
  // The panel's buttons lie under the card: a finger cannot reach them.
  EXPECT_TRUE(tap("结束互动"));
  EXPECT_TRUE(sentTo(kEnd).empty());
}

// --- closing hands control back to the caller ---

TEST_F(ListTest, ClosingInStreamerModeWithoutALotteryShowsThePanelAgain) {
  underAnchor();
  list().show(true, false, false, people(1));
  ASSERT_TRUE(query().tap(Selector::image("TULVA_ICON_RIDDLE_CLOSE", -1)));
  EXPECT_FALSE(list().isShown());
  EXPECT_TRUE(anchor().isShown());
  EXPECT_TRUE(shows("结束互动"));
  // The dispatcher was not told to remove the riddle, so it goes on under the panel.
  EXPECT_TRUE(phone().dispatcher.removed.empty());
}

TEST_F(ListTest, ClosingInStreamerModeAfterALotteryClosesTheWholePanel) {
  underAnchor();
  list().show(true, true, false, people(1), people(1));
  ASSERT_TRUE(query().tap(Selector::image("TULVA_ICON_RIDDLE_CLOSE", -1)));
  EXPECT_FALSE(list().isShown());
  EXPECT_FALSE(anchor().isShown());
  // After a lottery there is nothing to go back to, so closing the list removes the riddle from
  // the dispatcher as well, once, by its type and id.
  EXPECT_EQ(phone().dispatcher.removed, (std::vector<std::pair<int, std::string>>{{3, "r1"}}));
  EXPECT_TRUE(query().screen().empty()) << query().screenText();
  // Closing by this way sends no close request to the server.
  EXPECT_TRUE(sentTo(kClose).empty());
}

TEST_F(ListTest, ClosingInWatcherModeWhileTheRiddleRunsLeavesTheBoard) {
  underClient();
  list().show(false, false, false, people(1));
  ASSERT_TRUE(query().tap(Selector::image("TULVA_ICON_RIDDLE_CLOSE", -1)));
  EXPECT_FALSE(list().isShown());
  EXPECT_TRUE(client().isShown());
  // The board was under the list the whole time and is usable again once the card is gone.
  EXPECT_TRUE(query().visible(Selector::tag("riddle_user_board")));
  EXPECT_TRUE(phone().dispatcher.removed.empty());
}

TEST_F(ListTest, ClosingInWatcherModeAfterTheEndHidesTheRiddle) {
  underClient({{"riddleStatus", 2}, {"guessUserList", people(2)}});
  // No call to show is needed here: a record with riddleStatus 2 opens the list from inside the
  // widget's own show.
  ASSERT_TRUE(list().isShown()) << "the ended riddle opens its list by itself";
  ASSERT_TRUE(query().tap(Selector::image("TULVA_ICON_RIDDLE_CLOSE", -1)));
  EXPECT_FALSE(list().isShown());
  // While the riddle runs the board would stay; after the end, closing the list hides it too.
  EXPECT_FALSE(query().visible(Selector::tag("riddle_user_board")));
}

TEST_F(ListTest, ClosingInWatcherModeAfterALotteryClosesTheWholeRiddle) {
  underClient();
  list().show(false, true, false, people(1), people(1), "耳机");
  ASSERT_TRUE(query().tap(Selector::image("TULVA_ICON_RIDDLE_CLOSE", -1)));
  EXPECT_FALSE(list().isShown());
  EXPECT_FALSE(client().isShown());
  // The same single removal as in streamer mode, this time by way of the riddle widget.
  EXPECT_EQ(phone().dispatcher.removed, (std::vector<std::pair<int, std::string>>{{3, "r1"}}));
  EXPECT_TRUE(query().screen().empty()) << query().screenText();
}

}  // namespace
}  // namespace tulva::overlay::riddle_test
