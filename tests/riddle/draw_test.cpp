// The post-riddle lottery settings panel: its checks in order, the bound on
// the number, the refill after a failed draw, the hint bubble and the
// keyboard.

#include <gtest/gtest.h>

#include "anchor_fixture.h"
#include "ui/label.h"

namespace tulva::overlay::riddle_test {
namespace {

// Exercises the lottery settings through the control panel that opens them: openPanel ends a
// riddle with a given number of right guessers and taps its draw button, then a test fills in the
// fields, taps the settings' own button and looks for a hint bubble or a reward request. Both
// buttons carry the same text, so index -1, the last match, selects the one on the settings panel.
// Bubbles fade in from transparent, so the host clock must be advanced before a hint counts as
// shown.
class DrawTest : public RiddleTest {
 protected:
  // The panel over an ended control panel with `guessers` right guessers.
  void openPanel(int guessers = 5) {
    // A failed ASSERT in here leaves this helper and not the calling test, which goes on.
    showEndedAnchor(guessers);
    ASSERT_TRUE(tap("开奖"));
    ASSERT_TRUE(draw().isShown());
  }
  // Looks the field up by its hint, which keeps working after text has been typed. The result is
  // null when no view has that hint.
  ui::TextField* field(const char* hint) {
    return static_cast<ui::TextField*>(query().find(Selector::hint(hint)));
  }
  ui::View* bubble(const std::string& text) { return query().find(Selector::text(text)); }
};

TEST_F(DrawTest, ShowsTheSettingsBoardWithEmptyFieldsAndTheirLimits) {
  openPanel();
  for (const char* text : {"抽奖设置", "在猜中用户中抽奖", "开奖"})
    EXPECT_TRUE(shows(text)) << text;
  for (const char* image : {"TULVA_ICON_RIDDLE_BACKGROUND_LARGE", "TULVA_ICON_RIDDLE_TEXT_LARGE",
                            "TULVA_ICON_RIDDLE_TEXT_SMALL", "TULVA_ICON_RIDDLE_DRAW"}) {
    EXPECT_TRUE(showsImage(image)) << image;
  }
  ui::TextField* prize = field("输入奖品名称");
  ui::TextField* number = field("输入抽奖人数");
  ASSERT_NE(prize, nullptr);
  ASSERT_NE(number, nullptr);
  EXPECT_EQ(prize->text(), "");
  EXPECT_EQ(number->text(), "");
  EXPECT_EQ(prize->maxLength(), 10);
  EXPECT_EQ(number->maxLength(), 2);
  EXPECT_EQ(query().findAll(Selector::tag("riddle_anchor_draw")).size(), 2u);

  // Twelve characters are typed and the first ten stay.
  query().type(Selector::hint("输入奖品名称"), "一二三四五六七八九十十一");
  EXPECT_EQ(prize->text(), "一二三四五六七八九十");
}

struct CheckCase {
  const char* prize;
  const char* number;
  const char* hint;
  // GoogleTest finds this overload by argument-dependent lookup and uses it to describe the case
  // in its output.
  friend void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << "prize \"" << c.prize << "\" number \"" << c.number << "\"";
  }
};

class DrawCheckTest : public DrawTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(DrawCheckTest, AFailedCheckShowsItsHintAndKeepsThePanelOpen) {
  const CheckCase c = GetParam();
  openPanel();
  // An empty string means that the field is never touched, not that empty text is typed into it.
  if (*c.prize != '\0') query().type(Selector::hint("输入奖品名称"), c.prize);
  if (*c.number != '\0') query().type(Selector::hint("输入抽奖人数"), c.number);
  ASSERT_TRUE(tap("开奖", -1));
  host.advance(100);  // the bubble has faded in
  EXPECT_TRUE(shows(c.hint)) << query().screenText();
  EXPECT_TRUE(draw().isShown());
  // A failed check must stop before the draw starts: no request goes out and the animation does
  // not appear.
  EXPECT_TRUE(sentTo(kReward).empty());
  EXPECT_FALSE(showsImage("TULVA_GIF_RIDDLE_APPEAR"));
}

// The prize is checked first, so a missing prize hides any fault in the number. The number is
// judged by value, so "00" counts as zero, while "-1" and "a" are treated as if nothing had been
// filled in.
INSTANTIATE_TEST_SUITE_P(InOrder, DrawCheckTest,
                         ::testing::Values(CheckCase{"", "", "请填写奖品名称"},
                                           CheckCase{"", "0", "请填写奖品名称"},
                                           CheckCase{"", "3", "请填写奖品名称"},
                                           CheckCase{"耳机", "", "请填写抽奖人数"},
                                           CheckCase{"耳机", "0", "抽奖人数不能为0"},
                                           CheckCase{"耳机", "00", "抽奖人数不能为0"},
                                           CheckCase{"耳机", "-1", "请填写抽奖人数"},
                                           CheckCase{"耳机", "a", "请填写抽奖人数"}));

TEST_F(DrawTest, AValidDrawHandsPrizeAndNumberToTheControlPanelAndCloses) {
  openPanel();
  query().type(Selector::hint("输入奖品名称"), "耳机");
  query().type(Selector::hint("输入抽奖人数"), "03");
  ASSERT_TRUE(tap("开奖", -1));
  EXPECT_FALSE(draw().isShown());
  ASSERT_EQ(sentTo(kReward).size(), 1u);
  EXPECT_EQ(sentTo(kReward)[0].form["title"], "耳机");
  // The typed "03" arrives as the JSON number 3, so it has been parsed and not passed on as text.
  EXPECT_EQ(sentTo(kReward)[0].form["count"], 3);
  // No reply has been given yet: the animation starts with the request and does not wait for the
  // result.
  EXPECT_TRUE(showsImage("TULVA_GIF_RIDDLE_APPEAR"));
}

struct BoundCase {
  int guessers;
  const char* typed;
  // The text that remains once the field has been left.
  const char* left;
  friend void PrintTo(const BoundCase& c, std::ostream* os) {
    *os << c.guessers << " right guessers, typed \"" << c.typed << "\"";
  }
};

class DrawBoundTest : public DrawTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(DrawBoundTest, LeavingTheNumberFieldLowersANumberAboveTheRightGuessers) {
  const BoundCase c = GetParam();
  openPanel(c.guessers);
  query().type(Selector::hint("输入抽奖人数"), c.typed);
  EXPECT_EQ(field("输入抽奖人数")->text(), c.left);
}

// A number above the guessers drops to their count, so 12 with 5 guessers becomes 5, and a number
// at or below it stays. "0" and "x" are left alone, which lets the button's checks report them.
INSTANTIATE_TEST_SUITE_P(Bound, DrawBoundTest,
                         ::testing::Values(BoundCase{5, "12", "5"}, BoundCase{5, "5", "5"},
                                           BoundCase{5, "4", "4"}, BoundCase{12, "99", "12"},
                                           BoundCase{5, "0", "0"}, BoundCase{5, "x", "x"},
                                           BoundCase{5, "123", "5"} /* cut to 12, then lowered */));

TEST_F(DrawTest, TheBoundAlsoHoldsWhenTheButtonIsTappedWhileTyping) {
  host.properties.os = platform::Os::android;  // no layer ends the editing first
  openPanel(4);
  query().type(Selector::hint("输入奖品名称"), "书");
  ui::TextField* number = field("输入抽奖人数");
  number->beginEditing();
  // Changes the text without leaving the field, so the tap itself has to apply the bound: 50
  // becomes 4 before the request is built.
  number->editText("50");
  ASSERT_TRUE(tap("开奖", -1));
  ASSERT_EQ(sentTo(kReward).size(), 1u);
  EXPECT_EQ(sentTo(kReward)[0].form["count"], 4);
}

TEST_F(DrawTest, AfterAFailedDrawThePanelComesBackFilledInAndAfterCloseItIsEmpty) {
  openPanel();
  draw().onDestroy();
  // Reopens the panel as after a failed request: 5 right guessers, the earlier prize and number,
  // and the reason as a hint that needs no tap.
  draw().show(5, "耳机", 2, "网络请求失败");
  host.advance(100);
  EXPECT_EQ(field("输入奖品名称")->text(), "耳机");
  EXPECT_EQ(field("输入抽奖人数")->text(), "2");
  EXPECT_TRUE(shows("网络请求失败"));

  ASSERT_TRUE(query().tap(Selector::image("TULVA_ICON_RIDDLE_CLOSE", -1)));
  EXPECT_FALSE(draw().isShown());
  EXPECT_TRUE(shows("开奖")) << "the ended board is seen again";
  ASSERT_TRUE(tap("开奖"));
  // The earlier values belonged to that one showing; opening by the button starts empty.
  EXPECT_EQ(field("输入奖品名称")->text(), "");
  EXPECT_EQ(field("输入抽奖人数")->text(), "");
}

TEST_F(DrawTest, TheHintBubbleFadesInStaysASecondFadesOutAndDropsHintsMeanwhile) {
  openPanel();
  ASSERT_TRUE(tap("开奖", -1));  // no prize
  EXPECT_FALSE(shows("请填写奖品名称")) << "it starts transparent";
  host.advance(50);
  ui::View* hint = bubble("请填写奖品名称");
  ASSERT_NE(hint, nullptr);
  // Reads the animated alpha at the current host time. With 100 ms to fade in, 1000 ms at full and
  // 100 ms to fade out, it is 0.5 at 50 ms and again at 1150 ms, and the bubble is gone at 1200
  // ms.
  const auto alphaAt = [&] {
    return hint->presentedAlpha(host.nowMs());
  };
  EXPECT_NEAR(alphaAt(), 0.5, 0.01);
  host.advance(50);
  EXPECT_DOUBLE_EQ(alphaAt(), 1);

  // Another hint while this one shows is dropped, not queued.
  query().type(Selector::hint("输入奖品名称"), "耳机");
  ASSERT_TRUE(tap("开奖", -1));
  host.advance(50);
  EXPECT_FALSE(shows("请填写抽奖人数"));

  host.advance(950);  // 1.1 s: the fade-out starts
  EXPECT_DOUBLE_EQ(alphaAt(), 1);
  host.advance(50);
  EXPECT_NEAR(alphaAt(), 0.5, 0.01);
  host.advance(50);
  EXPECT_FALSE(shows("请填写奖品名称"));
  host.advance(5000);
  EXPECT_FALSE(shows("请填写抽奖人数")) << "the dropped hint never comes";

  // With the first bubble gone, the same tap on the same missing number shows its hint.
  ASSERT_TRUE(tap("开奖", -1));
  host.advance(100);
  EXPECT_TRUE(shows("请填写抽奖人数"));
}

TEST_F(DrawTest, OnIosATapOverThePanelEndsTheEditing) {
  openPanel();
  ui::TextField* prize = field("输入奖品名称");
  prize->beginEditing();
  ASSERT_TRUE(query().visible(Selector::tag("riddle_anchor_draw_keyboard_layer")));
  // The tap is aimed at a plain text, but the layer lies over the panel while a field is edited,
  // so it is the layer that takes the tap and ends the editing.
  ASSERT_TRUE(query().tap(Selector::text("在猜中用户中抽奖")));
  EXPECT_FALSE(prize->editing());
  EXPECT_FALSE(query().visible(Selector::tag("riddle_anchor_draw_keyboard_layer")));
  bool hid = false;
  for (const auto& event : host.events()) {
    // Events may lack an action, so its presence is tested before the lookup on a const object,
    // which needs an existing key.
    hid |= event.contains("action") && event["action"].value("name", "") == "hideKeyboard";
  }
  EXPECT_TRUE(hid);
}

TEST_F(DrawTest, InLandscapeThePanelRisesWhileAFieldIsEditedAndMoreForTheNumber) {
  host.properties.portrait = false;
  host.properties.screen = {667, 375};
  openPanel();
  ui::View* board = query().find(Selector::image("TULVA_ICON_RIDDLE_TEXT_LARGE"))->parent();
  // The distance from the board's resting place. Negative means higher, as y grows downwards.
  const auto liftAt = [&] {
    return phone().page.scene.absoluteFrame(*board).y -
           riddle::anchorBoardFrame(phone().page, true).y;
  };
  field("输入奖品名称")->beginEditing();
  // Gives the movement time to finish before the position is read.
  host.advance(300);
  const double prizeLift = liftAt();
  EXPECT_LT(prizeLift, 0);
  field("输入奖品名称")->endEditing();
  host.advance(300);
  EXPECT_DOUBLE_EQ(liftAt(), 0);
  field("输入抽奖人数")->beginEditing();
  host.advance(300);
  // More negative than for the prize, so the panel has risen further.
  EXPECT_LT(liftAt(), prizeLift);
  field("输入抽奖人数")->endEditing();
  host.advance(300);
  EXPECT_DOUBLE_EQ(liftAt(), 0);
}

TEST_F(DrawTest, OnAndroidNoLayerCoversThePanel) {
  host.properties.os = platform::Os::android;
  openPanel();
  field("输入奖品名称")->beginEditing();
  EXPECT_FALSE(query().visible(Selector::tag("riddle_anchor_draw_keyboard_layer")));
}

TEST_F(DrawTest, ABubbleThatEndsAfterThePanelClosedDoesNothing) {
  openPanel();
  ASSERT_TRUE(tap("开奖", -1));
  // Closes the panel halfway through the fade-in, with the rest of the bubble's life still ahead.
  // The second destroy must change nothing, and the long advance lets any leftover timer run
  // against the closed panel.
  host.advance(50);
  draw().onDestroy();
  draw().onDestroy();
  host.advance(5000);
  EXPECT_FALSE(shows("请填写奖品名称"));
  // And the next panel takes hints again.
  ASSERT_TRUE(tap("开奖"));
  ASSERT_TRUE(tap("开奖", -1));
  host.advance(100);
  EXPECT_TRUE(shows("请填写奖品名称"));
}

}  // namespace
}  // namespace tulva::overlay::riddle_test
