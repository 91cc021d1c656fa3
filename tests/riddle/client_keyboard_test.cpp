// The answer field and the keyboard: on iOS a layer ends the editing and
// the board moves up out of the keyboard's way (further from the bottom
// band than from the floating place); on Android the host is told which
// field has focus and pans by itself.

#include "client_fixture.h"

namespace tulva::overlay::riddle_client_test {
namespace {

// The cases measure the field's position in the scene before and after editing starts, and use a
// guess tap to find out whether a layer still covers the board. The platform is set on the host
// before the riddle opens. On iOS the widget moves its board and needs one tap to end editing; on
// Android it only notifies the host, and the first tap reaches the button.
class RiddleKeyboard : public RiddleClientTest {
 protected:
  // Measured in scene coordinates, so a move of the whole board shows up here even though the
  // field keeps its place inside it.
  double fieldTop() { return o().page.scene.absoluteFrame(*answerField()).y; }
  // Where the field is after the board's move has run.
  double fieldTopAfterPan() {
    // Every call moves the virtual clock on by 500 ms, which also runs any other timer that falls
    // due.
    host.advance(500);
    return fieldTop();
  }
};

TEST_F(RiddleKeyboard, TheFieldAndTheBoardCarryTheirTags) {
  open();
  ASSERT_NE(answerField(), nullptr);
  EXPECT_EQ(answerField()->kind(), ui::Kind::textField);
  ASSERT_NE(board(), nullptr);
  EXPECT_TRUE(o().page.scene.isVisible(*board()));
}

TEST_F(RiddleKeyboard, OnIosTheBoardMovesUpWhileEditingAndATapAnywhereEndsIt) {
  openAnswered();
  const double before = fieldTop();
  ASSERT_TRUE(query().tap(Selector::hint(kAnswerHint)));
  ASSERT_TRUE(answerField()->editing());
  // Vertical positions grow downwards, so a lift comes out positive.
  const double lifted = before - fieldTopAfterPan();
  EXPECT_GT(lifted, 100) << "the bottom band goes well above the keyboard";

  answerField()->editText("告");
  // The finger aimed at "我猜" lands on the layer: editing ends, nothing is sent.
  ASSERT_TRUE(tapGuess());
  EXPECT_FALSE(answerField()->editing());
  EXPECT_TRUE(sentTo(kGuessUrl).empty());
  EXPECT_EQ(actionNames(), std::vector<std::string>{"hideKeyboard"});
  // The board must return to exactly where it began; any remainder would add up with each round of
  // editing.
  EXPECT_DOUBLE_EQ(fieldTopAfterPan(), before);

  ASSERT_TRUE(tapGuess());
  EXPECT_EQ(sentTo(kGuessUrl).size(), 1u) << "with the keyboard gone the button takes the tap";
  // The typed text survives the tap that ended the editing, so the second tap sends it unchanged.
  EXPECT_EQ(sentTo(kGuessUrl)[0].form["userAnswer"], "告");
}

TEST_F(RiddleKeyboard, OnIosTheFloatingBoardMovesLessThanTheBand) {
  open();
  const double before = fieldTop();
  query().tap(Selector::hint(kAnswerHint));
  const double bandLift = before - fieldTopAfterPan();
  answerField()->endEditing();

  HeadlessHost phone;
  // Set before the riddle is shown, so this second page puts its board in the floating place while
  // the fixture's page keeps the bottom band.
  phone.properties.fullScreen = false;
  RiddleOverlay fresh(phone);
  fresh.client.show(riddle());
  auto* field = fresh.query.find(Selector::tag("riddle_user_input"));
  const double floatingBefore = fresh.page.scene.absoluteFrame(*field).y;
  fresh.query.tap(Selector::hint(kAnswerHint));
  phone.advance(500);
  const double floatingLift = floatingBefore - fresh.page.scene.absoluteFrame(*field).y;
  // The floating board must still move, only by less than the band.
  EXPECT_GT(floatingLift, 0);
  EXPECT_LT(floatingLift, bandLift);
}

TEST_F(RiddleKeyboard, OnAndroidATapOnTheFieldSendsTheFocusNoticeAndNothingCoversTheBoard) {
  host.properties.os = platform::Os::android;
  openAnswered();
  const double before = fieldTop();
  ASSERT_TRUE(query().tap(Selector::hint(kAnswerHint)));
  ASSERT_EQ(actionNames(), std::vector<std::string>{"focus"});
  // The notice names the field by its tag, which is how the host learns which field has focus.
  EXPECT_EQ(host.events().back()["action"]["value"], "riddle_user_input");
  EXPECT_DOUBLE_EQ(fieldTopAfterPan(), before) << "the host pans, not the widget";

  answerField()->editText("告");
  // Unlike on iOS, the first tap after typing already sends the guess, because no layer lies over
  // the button.
  ASSERT_TRUE(tapGuess());
  EXPECT_EQ(sentTo(kGuessUrl).size(), 1u);
}

TEST_F(RiddleKeyboard, AnAndroidHostWithoutTheNoticeIsLeftAlone) {
  host.properties.os = platform::Os::android;
  host.properties.focusNotice = false;
  openAnswered();
  ASSERT_TRUE(guess("告"));
  EXPECT_TRUE(actionNames().empty());
  EXPECT_EQ(sentTo(kGuessUrl).size(), 1u);
}

TEST_F(RiddleKeyboard, ARotationEndsTheEditingAndPutsTheBoardInItsNewPlace) {
  openAnswered();
  ASSERT_TRUE(query().tap(Selector::hint(kAnswerHint)));
  rotate(false, true);
  EXPECT_FALSE(answerField()->editing());
  host.advance(500);
  // The exact frame shows that nothing of the keyboard lift was carried into the new layout.
  EXPECT_EQ(o().page.scene.absoluteFrame(*board()), riddle::watcherFloatingFrame(o().page));
  // The answer is set directly, without tapping the field, so no new editing starts and only a
  // leftover layer could swallow the next tap.
  answerField()->setText("告");
  ASSERT_TRUE(tapGuess());
  EXPECT_EQ(sentTo(kGuessUrl).size(), 1u) << "no layer is left behind";
}

TEST_F(RiddleKeyboard, TheSuccessViewEndsTheEditingOfTheFieldItReplaces) {
  // Plain open() leaves the result request unanswered, so its reply can arrive while the field is
  // being edited.
  open();
  ASSERT_TRUE(query().tap(Selector::hint(kAnswerHint)));
  // A result that reports a right guess brings up the success view without any guess being sent in
  // this session.
  host.replyOk(kResultUrl, {{"guessStatus", 2}});
  EXPECT_TRUE(shows("恭喜你 猜中啦"));
  ASSERT_TRUE(query().tap(Selector::text("查看名单>")));
  EXPECT_TRUE(shows("猜中观众")) << "no layer is left behind";
}

}  // namespace
}  // namespace tulva::overlay::riddle_client_test
