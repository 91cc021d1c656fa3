// Where the card and the minimised button sit for each orientation and
// player size, at the opening and after updateLayout.

#include "lottery_fixture.h"

namespace tulva::lottery_test {
namespace {

using LayoutTest = LotteryPageTest;

// One phone set-up for openOn. The loop over placements uses why both as its trace text and as the
// map key for the measured card, so two placements with the same why would overwrite each other.
struct Placement {
  const char* why;
  bool fullScreen;
  bool portrait;
  platform::ScreenSize screen;
};

constexpr Placement kPortraitFull{"portrait full screen", true, true, {375, 667}};
constexpr Placement kPortraitHalf{"portrait half screen", false, true, {375, 667}};
constexpr Placement kLandscape{"landscape", true, false, {667, 375}};
constexpr Placement kBigPortraitHalf{"414-wide portrait half screen", false, true, {414, 896}};

// The card is the drawing card's background, which fills it.
ui::Rect cardOf(LotteryPhone& phone) {
  return phone.frameOfImage("TULVA_DRAW_BACKGROUND");
}

// Minimises the card first, so the drawing card must be open. With the button already showing
// there is no visible shrink image to tap, and the expectation fails.
ui::Rect buttonOf(LotteryPhone& phone) {
  EXPECT_TRUE(phone.tapImage("TULVA_DRAW_SHRINK"));
  return phone.frameOfImage("TULVA_DRAW_HOT_POINT_ICON");
}

// The properties go in before the page opens, because the page takes its metrics and the card's
// place from the host at the opening. Setting them afterwards would leave the card placed for the
// earlier values.
void openOn(LotteryPhone& phone, const Placement& p, const Json& description) {
  phone.host.properties.fullScreen = p.fullScreen;
  phone.host.properties.portrait = p.portrait;
  phone.host.properties.screen = p.screen;
  phone.openWith(description);
}

TEST_F(LayoutTest, TheCardSitsByOrientationAndPlayerSize) {
  std::map<std::string, ui::Rect> cards;
  for (const Placement& p : {kPortraitFull, kPortraitHalf, kLandscape, kBigPortraitHalf}) {
    SCOPED_TRACE(p.why);
    LotteryPhone phone;
    openOn(phone, p, eligibleWatcher());
    const ScreenMetrics& m = phone.page->context().metrics;
    const ui::Rect card = cardOf(phone);
    EXPECT_DOUBLE_EQ(card.w, m.dp(300)) << "design units scale with the screen";
    EXPECT_GE(card.y, 0);
    EXPECT_LE(card.y + card.h, m.screenHeight);
    if (p.portrait) {
      EXPECT_DOUBLE_EQ(card.x + card.w / 2, m.screenWidth / 2) << "centred across";
    } else {
      EXPECT_LE(card.x + card.w, m.screenWidth / 2) << "left of the middle";
      EXPECT_GT(card.x, 0);
    }
    cards[p.why] = card;
  }
  // y grows downwards, so the larger y is the lower card.
  EXPECT_GT(cards[kPortraitHalf.why].y, cards[kPortraitFull.why].y)
      << "lower over a half-screen player";
  // 300 design units on a 414-wide screen give 300 * 414 / 375 = 331.2, against 300 on a 375-wide
  // one.
  EXPECT_DOUBLE_EQ(cards[kBigPortraitHalf.why].w, 300 * 414.0 / 375);
}

TEST_F(LayoutTest, TheMinimisedButtonOpensLeftOverAFullScreenPlayerAndRightOtherwise) {
  LotteryPhone full;
  openOn(full, kPortraitFull, streamer(2, 60000));
  const ui::Rect left = buttonOf(full);
  EXPECT_LT(left.x + left.w / 2, full.page->context().metrics.screenWidth / 2);

  LotteryPhone half;
  openOn(half, kPortraitHalf, streamer(2, 60000));
  const ui::Rect right = buttonOf(half);
  EXPECT_GT(right.x + right.w / 2, half.page->context().metrics.screenWidth / 2);
  EXPECT_LE(right.x + right.w, half.page->context().metrics.screenWidth);
  EXPECT_GT(right.y, left.y) << "the other place is lower down";
  // The clock has not advanced, so the badge still shows the full 60000 ms.
  EXPECT_TRUE(half.shows("00:01:00")) << "the countdown badge goes with the button";
}

TEST_F(LayoutTest, UpdateLayoutMovesTheButtonByOrientationAndTheCardByItsPlace) {
  openOn(*this, kPortraitFull, streamer(1));
  // The arguments are, in order, full screen, portrait, width and height.
  ASSERT_TRUE(page->callEntry("updateLayout", Json::array({true, false, 667, 375})));
  const ui::Rect card = cardOf(*this);
  EXPECT_LE(card.x + card.w, 667.0 / 2) << "left of the middle in landscape";
  const ui::Rect landscapeButton = buttonOf(*this);
  EXPECT_LT(landscapeButton.x, 667.0 / 2) << "left in landscape";

  ASSERT_TRUE(page->callEntry("updateLayout", Json::array({false, true, 375, 667})));
  // The card is already minimised here, so the frame is read directly; buttonOf would look for a
  // shrink image that is not visible.
  const ui::Rect portraitButton = frameOfImage("TULVA_DRAW_HOT_POINT_ICON");
  EXPECT_GT(portraitButton.x, 375.0 / 2) << "right in portrait";
  EXPECT_LE(portraitButton.x + portraitButton.w, 375);
  ASSERT_TRUE(tapImage("TULVA_DRAW_HOT_POINT_ICON"));
  const ui::Rect halfCard = cardOf(*this);
  EXPECT_DOUBLE_EQ(halfCard.x + halfCard.w / 2, 375.0 / 2);
  // (667 - h) / 2 is the y of a card centred down the page. The layout came while the card was
  // hidden, so this also shows that a hidden card is moved.
  EXPECT_GT(halfCard.y, (667 - halfCard.h) / 2) << "lower over a half-screen player";

  // The page root and the card layer follow the new size: the close button
  // of a card placed for 375 x 667 is still reachable by a finger.
  ASSERT_TRUE(tapImage("TULVA_DRAW_LOTTERY"));
  ASSERT_TRUE(tapImage("TULVA_DRAW_CLOSE"));
  // Closing leads back to the minimised button, not to the drawing card.
  EXPECT_TRUE(showsImage("TULVA_DRAW_HOT_POINT_ICON"));
}

TEST_F(LayoutTest, UpdateLayoutKeepsEveryMetricButPortraitAndFullScreen) {
  openOn(*this, kPortraitFull, eligibleWatcher());
  // A copy, not a reference: the metrics change in place, and a reference would compare them with
  // themselves.
  const ScreenMetrics before = page->context().metrics;
  ASSERT_TRUE(page->callEntry("updateLayout", Json::array({false, false, 667, 375})));
  const ScreenMetrics& after = page->context().metrics;
  EXPECT_FALSE(after.isPortrait);
  EXPECT_FALSE(after.isFullScreen);
  // Stays true from the opening although both flags it is named after are now false.
  EXPECT_EQ(after.isPortraitFullScreen, before.isPortraitFullScreen);
  EXPECT_EQ(after.screenWidth, before.screenWidth);
  EXPECT_EQ(after.screenHeight, before.screenHeight);
  EXPECT_EQ(after.scale, before.scale);
}

TEST_F(LayoutTest, OpeningReadsTheHostsOrientationAgain) {
  open();
  // The last layout said landscape, but the host reports portrait when it
  // hands over the lottery: the card is placed for portrait.
  ASSERT_TRUE(page->callEntry("updateLayout", Json::array({false, false, 667, 375})));
  show(eligibleWatcher());
  EXPECT_TRUE(page->context().metrics.isPortrait);
  EXPECT_TRUE(page->context().metrics.isFullScreen);
  const ui::Rect card = cardOf(*this);
  // Orientation comes from the host but the width from the last layout, so the centre is 333.5 and
  // not 187.5.
  EXPECT_DOUBLE_EQ(card.x + card.w / 2, 667.0 / 2) << "centred across the page it was given";
}

TEST_F(LayoutTest, ALayoutBeforeTheDescriptionSizesThePageThatFollows) {
  open();
  ASSERT_TRUE(page->callEntry("updateLayout", Json::array({true, false, 667, 375})));
  // Showing a description reads the orientation from the host again; without this line the card
  // would be placed for portrait despite the layout above.
  host.properties.portrait = false;
  show(eligibleWatcher());
  const ui::Rect card = cardOf(*this);
  EXPECT_LE(card.x + card.w, 667.0 / 2);
  EXPECT_LE(card.y + card.h, 375);
}

TEST_F(LayoutTest, MalformedLayoutArgumentsKeepWhatThePageHas) {
  openOn(*this, kPortraitFull, eligibleWatcher());
  const ui::Rect before = cardOf(*this);
  // Each argument is unusable in its own way: a text for a flag, null, a word for the width and a
  // negative height. The call still returns true, since that result does not report bad arguments.
  ASSERT_TRUE(page->callEntry("updateLayout", Json::array({"yes", nullptr, "wide", -5})));
  ASSERT_TRUE(page->callEntry("updateLayout", Json::object()));
  EXPECT_EQ(cardOf(*this), before);
  EXPECT_TRUE(page->context().metrics.isPortrait);
}

TEST_F(LayoutTest, TouchesBesideTheCardOrTheButtonReachTheVideo) {
  openOn(*this, kPortraitFull, eligibleWatcher());
  ui::Scene& scene = page->context().scene;
  // False means that no view took the tap.
  EXPECT_FALSE(scene.gestureAt(ui::Gesture::tap, 5, 660)) << "beside the card";
  ASSERT_TRUE(tapImage("TULVA_DRAW_SHRINK"));
  // About the middle of the 375 x 667 page. A hidden card that still caught touches would fail
  // here.
  EXPECT_FALSE(scene.gestureAt(ui::Gesture::tap, 187, 333)) << "where the card was";
  const ui::Rect button = frameOfImage("TULVA_DRAW_HOT_POINT_ICON");
  EXPECT_TRUE(scene.gestureAt(ui::Gesture::tap, button.x + 2, button.y + 2));
  EXPECT_TRUE(showsImage("TULVA_DRAW_BACKGROUND"));
}

// onDestroy closes the page as a person sees it, before the host removes it.
TEST_F(LayoutTest, ThePageHasItsFourEntryFunctionsAndNoOther) {
  openOn(*this, kPortraitFull, eligibleWatcher());
  ASSERT_TRUE(showsImage("TULVA_DRAW_BACKGROUND"));
  EXPECT_TRUE(page->callEntry("updateActive", Json::array()));
  EXPECT_TRUE(page->callEntry("onDestroy", Json::array()));
  EXPECT_FALSE(showsImage("TULVA_DRAW_BACKGROUND"));
  // The scene's own root outlives onDestroy; only what the page hung under it is gone.
  EXPECT_TRUE(page->context().scene.root().children().empty());
  // An unknown name is what makes callEntry return false.
  EXPECT_FALSE(page->callEntry("close", Json::array()));
}

}  // namespace
}  // namespace tulva::lottery_test
