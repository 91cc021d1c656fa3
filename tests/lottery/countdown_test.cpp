// The automatic draw: a 1-s countdown from the opening, shown on the
// minimised button as hh:mm:ss and on the streamer's card as mm:ss, and the
// winner card at the tick that takes it below zero.

#include "lottery_fixture.h"

namespace tulva::lottery_test {
namespace {

using CountdownTest = LotteryPageTest;

TEST_F(CountdownTest, SixtyFiveSecondsRunDownToTheWinnersAtTickSixtySix) {
  openWith(streamer(2, 65000));
  // The streamer's card label has no text until the first tick.
  EXPECT_TRUE(shows("倒计时"));
  EXPECT_FALSE(shows("01:05")) << screen();

  ASSERT_TRUE(tapImage("TULVA_DRAW_SHRINK"));
  EXPECT_TRUE(shows("00:01:05")) << screen();

  host.advance(1000);
  EXPECT_TRUE(shows("00:01:04")) << screen();
  ASSERT_TRUE(tapImage("TULVA_DRAW_HOT_POINT_ICON"));
  EXPECT_TRUE(shows("01:04")) << screen();
  EXPECT_FALSE(showsImage("TULVA_DRAW_HOT_POINT_ICON")) << "the card replaces the button";

  host.advance(64000);  // tick 65: the countdown is at 0, still counting
  EXPECT_TRUE(shows("00:00")) << screen();
  EXPECT_FALSE(shows("抱歉!你与奖品擦肩而过~"));
  EXPECT_EQ(host.activeTimers(), 1u);

  host.advance(999);
  EXPECT_FALSE(shows("抱歉!你与奖品擦肩而过~")) << "no draw between ticks";
  host.advance(1);  // tick 66 takes it below 0
  EXPECT_TRUE(shows("抱歉!你与奖品擦肩而过~")) << screen();
  EXPECT_FALSE(shows("倒计时"));
  EXPECT_TRUE(shows("小明 获奖"));
  EXPECT_EQ(host.activeTimers(), 0u) << "the countdown stops at the draw";
}

TEST_F(CountdownTest, LabelsFormatHoursMinutesAndSeconds) {
  struct Case {
    double afterMs;
    const char* minimised;      // at the opening
    const char* cardAfterTick;  // the streamer's card, one tick later
  };
  const Case cases[] = {
      {0, "00:00:00", nullptr},  // the first tick already draws
      {1999, "00:00:01", "00:00"},       {60000, "00:01:00", "00:59"},
      {3599000, "00:59:59", "59:58"},    {3600000, "01:00:00", "59:59"},
      {3661000, "01:01:01", "01:00"},  // the card drops the hours
      {360000000, "100:00:00", "59:59"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.afterMs);
    LotteryPhone phone;
    phone.openWith(streamer(2, c.afterMs));
    ASSERT_TRUE(phone.tapImage("TULVA_DRAW_SHRINK"));
    EXPECT_TRUE(phone.shows(c.minimised)) << phone.screen();
    ASSERT_TRUE(phone.tapImage("TULVA_DRAW_HOT_POINT_ICON"));
    phone.host.advance(1000);
    if (c.cardAfterTick != nullptr) {
      EXPECT_TRUE(phone.shows(c.cardAfterTick)) << phone.screen();
    } else {
      EXPECT_TRUE(phone.shows("抱歉!你与奖品擦肩而过~")) << phone.screen();
    }
  }
}

TEST_F(CountdownTest, ADrawWhileMinimisedShowsTheWinnerCardOnTheNextOpening) {
  openWith(streamer(2, 3000));
  ASSERT_TRUE(tapImage("TULVA_DRAW_SHRINK"));
  host.advance(4000);
  EXPECT_TRUE(showsImage("TULVA_DRAW_HOT_POINT_ICON")) << "the draw does not pop the card open";
  EXPECT_FALSE(shows("抱歉!你与奖品擦肩而过~"));

  ASSERT_TRUE(tapImage("tulva_draw_hot_point_icon@3x.png"));
  EXPECT_TRUE(shows("抱歉!你与奖品擦肩而过~")) << screen();
  EXPECT_FALSE(showsImage("TULVA_DRAW_BACKGROUND")) << "the drawing card stays hidden";

  // Closing the winner card leads back to the button, and back again.
  ASSERT_TRUE(tapImage("TULVA_DRAW_CLOSE"));
  EXPECT_FALSE(shows("抱歉!你与奖品擦肩而过~"));
  ASSERT_TRUE(tapImage("TULVA_DRAW_HOT_POINT_ICON"));
  EXPECT_TRUE(shows("抱歉!你与奖品擦肩而过~"));
}

TEST_F(CountdownTest, AWaitingWatcherSeesTheWinnersWhenTheCountdownEnds) {
  Json d = eligibleWatcher();
  d["lotteryMethod"] = 2;
  d["lotteryAfterMillisecond"] = 2000;
  openWith(d);
  EXPECT_FALSE(shows("倒计时")) << "only the streamer's button counts down";
  ASSERT_TRUE(tapImage("TULVA_DRAW_ENABLE"));
  EXPECT_TRUE(shows("正在开奖...")) << screen();
  EXPECT_TRUE(showsImage("TULVA_DRAW_ANIMATE"));
  host.advance(3000);
  EXPECT_TRUE(shows("抱歉!你与奖品擦肩而过~")) << screen();
}

TEST_F(CountdownTest, ATimeThatCannotBeReadCountsAsADrawThatIsDue) {
  struct Case {
    const char* why;
    Json afterMs;
  };
  const Case cases[] = {
      {"missing", nullptr},    {"a word", "soon"},          {"a boolean", true},
      {"already past", -5000}, {"beyond any clock", 1e300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    LotteryPhone phone;
    Json d = streamer(2);
    if (c.afterMs.is_null()) {
      d.erase("lotteryAfterMillisecond");
    } else {
      d["lotteryAfterMillisecond"] = c.afterMs;
    }
    phone.openWith(d);
    ASSERT_TRUE(phone.tapImage("TULVA_DRAW_SHRINK"));
    if (c.afterMs == 1e300) {
      // Clamped, not overflowed: about 31 years.
      EXPECT_TRUE(phone.shows("277777:46:40")) << phone.screen();
      continue;
    }
    EXPECT_TRUE(phone.shows("00:00:00")) << phone.screen();
    ASSERT_TRUE(phone.tapImage("TULVA_DRAW_HOT_POINT_ICON"));
    phone.host.advance(1000);
    EXPECT_TRUE(phone.shows("抱歉!你与奖品擦肩而过~")) << phone.screen();
  }
}

TEST_F(CountdownTest, ATextTimeThatIsWhollyANumberCounts) {
  Json d = streamer(2);
  d["lotteryAfterMillisecond"] = "65000";
  openWith(d);
  ASSERT_TRUE(tapImage("TULVA_DRAW_SHRINK"));
  EXPECT_TRUE(shows("00:01:05")) << screen();
}

}  // namespace
}  // namespace tulva::lottery_test
