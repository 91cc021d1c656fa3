// The header bar: its heights by platform, layout and home indicator, the
// parts of each create type, the detached stand-ins, the text rules and
// the colours and icons by layout.

#include "console_fixture.h"
#include "foundation/tulva_colors.h"
#include "ui/build.h"

namespace tulva::console::console_testing {
namespace {

using platform::Os;

// Builds headers directly on a bare panel and reads the HeadObj that Head::show() returns, without
// showing the console page. Platform, layout, screen and home indicator are set on the host before
// the page is loaded, since heights and scale come from that page. The HeadObj points to the parts
// that were built, with null for those left out, and later Head calls take it to know which header
// to change.
class HeadTest : public ConsoleTest {
 protected:
  // A header built on a bare panel of the loaded console.
  HeadObj build(int createType) {
    // The panel sits at 0,0, so frames measured on the screen equal those measured inside it. An
    // earlier panel is not removed here; the pointer just moves on to the new one.
    panel = ui::view(page->context().scene.root()).at({0, 0, 375, 667});
    return pages().head.show(*panel, 375, createType);
  }
  ui::View* panel = nullptr;
};

TEST_F(HeadTest, HeightsFollowPlatformLayoutAndHomeIndicator) {
  struct Case {
    Os os;
    Layout layout;
    std::optional<bool> homeIndicator;
    double headY;
    double appendY;
  };
  // An absent home indicator value counts as no indicator: the first two rows expect the same 0
  // and 20. With an indicator, 44 moves the whole bar down; without one, 20 is added inside the
  // bar.
  const Case cases[] = {
      {Os::ios, Layout::portraitFullScreen, false, 0, 20},
      {Os::ios, Layout::portraitFullScreen, std::nullopt, 0, 20},
      {Os::ios, Layout::portraitFullScreen, true, 44, 0},
      {Os::ios, Layout::portraitHalfScreen, true, 0, 0},
      {Os::ios, Layout::landscape, false, 0, 0},
      {Os::android, Layout::portraitFullScreen, true, 0, 0},
      {Os::android, Layout::portraitHalfScreen, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(layoutName(c.layout)) + (c.os == Os::ios ? " iOS" : " Android") +
                 (c.homeIndicator.value_or(false) ? " inset" : ""));
    host.properties.homeIndicator = c.homeIndicator;
    host.properties.os = c.os;
    applyLayout(host, c.layout);
    // A 414-wide phone: scale 1.104.
    host.properties.screen = c.layout == Layout::landscape ? platform::ScreenSize{896, 414}
                                                           : platform::ScreenSize{414, 896};
    load();
    Head& head = pages().head;
    EXPECT_EQ(head.headY(), c.headY);
    EXPECT_EQ(head.appendY(), c.appendY);
    const double scale = page->context().metrics.scale;
    // On iOS in portrait full screen this is 48.576 + 20 = 68.576 without an indicator and 48.576
    // + 44 = 92.576 with one. The 44 and the 20 on top are not scaled.
    EXPECT_DOUBLE_EQ(head.headContentHeight(), 44 * scale + c.headY + c.appendY);

    HeadObj obj = build(Head::kRightLabel);
    // The bar starts headY down; its items start appendY inside it.
    EXPECT_EQ(frameOf(obj.bar).y, c.headY);
    EXPECT_DOUBLE_EQ(obj.bar->frame().h, head.headContentHeight() - c.headY);
    EXPECT_EQ(obj.centerLabel->frame().y, c.appendY);
    EXPECT_EQ(obj.leftBackView->frame().y, c.appendY);
  }
}

TEST_F(HeadTest, CreateTypesBuildTheirParts) {
  load();
  struct Case {
    int createType;
    bool rightLabel;
    bool guideAndNew;
  };
  // The values 2 and -5 match neither set of right-hand parts, yet still give a title and a back
  // button.
  for (const Case& c : {Case{0, true, false}, Case{1, false, true}, Case{2, false, false},
                        Case{-5, false, false}}) {
    SCOPED_TRACE(c.createType);
    HeadObj obj = build(c.createType);
    EXPECT_NE(obj.centerLabel, nullptr);
    EXPECT_NE(obj.leftBackView, nullptr);
    EXPECT_NE(obj.leftBackImage, nullptr);
    EXPECT_EQ(obj.rightLabel != nullptr, c.rightLabel);
    EXPECT_EQ(obj.guideView != nullptr, c.guideAndNew);
    EXPECT_EQ(obj.newView != nullptr, c.guideAndNew);
    if (c.guideAndNew) {
      // New at the right edge, guide left of it.
      EXPECT_DOUBLE_EQ(obj.newView->frame().x + obj.newView->frame().w, 375);
      EXPECT_LT(obj.guideView->frame().x, obj.newView->frame().x);
    }
    EXPECT_TRUE(shows("互动")) << "the first title";
    pages().head.onDestroy(obj);
    // The panel goes before the next case, so that an old title cannot satisfy the next check for
    // the first title.
    panel->removeFromParent();
  }
}

TEST_F(HeadTest, TheDefaultCreateTypeIsTheRightLabel) {
  load();
  panel = ui::view(page->context().scene.root()).at({0, 0, 375, 667});
  HeadObj byDefault = pages().head.show(*panel, 375);
  EXPECT_NE(byDefault.rightLabel, nullptr);
  EXPECT_EQ(byDefault.newView, nullptr);
}

TEST_F(HeadTest, TextRulesIgnoreAbsentTextsAndMissingLabels) {
  load();
  Head& head = pages().head;
  HeadObj withRight = build(Head::kRightLabel);
  head.textCenter("投票配置", withRight);
  head.textRight("保存", withRight);
  // An absent text means leave the label as it is, not empty it, so both texts set above must
  // survive.
  head.textCenter(std::nullopt, withRight);
  head.textRight(std::nullopt, withRight);
  EXPECT_EQ(withRight.centerLabel->text(), "投票配置");
  EXPECT_EQ(withRight.rightLabel->text(), "保存");

  HeadObj withButtons = build(Head::kGuideAndNew);
  head.textRight("保存", withButtons);
  // The first header is still on its own panel and accounts for the one match; a second would mean
  // that the header without a right label had drawn the text.
  EXPECT_EQ(query->findAll(Selector::text("保存")).size(), 1u);
  // The accessor hands out a detached label: text and taps on it show
  // nowhere, and it is the same stand-in every time.
  ui::Label& detached = head.rightLabel(withButtons);
  detached.setText("看不见");
  EXPECT_FALSE(shows("看不见"));
  EXPECT_EQ(&head.rightLabel(withButtons), &detached);
  EXPECT_EQ(detached.parent(), nullptr);
}

TEST_F(HeadTest, AccessorsHandOutTheBuiltPartsOrDetachedStandIns) {
  load();
  Head& head = pages().head;
  HeadObj obj = build(Head::kRightLabel);
  EXPECT_EQ(&head.backView(obj), obj.leftBackView);
  EXPECT_EQ(&head.centerLabel(obj), obj.centerLabel);
  EXPECT_EQ(&head.rightLabel(obj), obj.rightLabel);
  int taps = 0;
  head.guideView(obj).onTap([&taps] { ++taps; });
  head.newView(obj).onTap([&taps] { ++taps; });
  EXPECT_EQ(head.guideView(obj).parent(), nullptr);
  EXPECT_EQ(head.guideView(obj).kind(), ui::Kind::image);
  EXPECT_FALSE(tapTag("head_guide"));
  head.backView(obj).onTap([&taps] { taps += 10; });
  ASSERT_TRUE(tapTag("head_back"));
  EXPECT_EQ(taps, 10) << "the back button lies above the full-width title";
}

TEST_F(HeadTest, ColoursAndIconsFollowTheLayout) {
  struct Case {
    Layout layout;
    ui::Color bar;
    ui::Color text;
    const char* back;
    const char* guide;
    const char* add;
  };
  // Half screen and landscape share one set of colours and the black icons; portrait full screen
  // has its own.
  const Case cases[] = {
      {Layout::portraitFullScreen, colors::TULVA_COLOR_GAME_HEAD_BG,
       colors::TULVA_COLOR_GAME_HEAD_TEXT, "TULVA_ICON_WHITE_LEFT_ARROW",
       "TULVA_ICON_WHITE_LEFT_GUIDE", "TULVA_ICON_WHITE_LEFT_ADD"},
      {Layout::portraitHalfScreen, colors::TULVA_COLOR_GAME_SMALL_HEAD_BG,
       colors::TULVA_COLOR_GAME_SMALL_HEAD_TEXT, "TULVA_ICON_BLACK_LEFT_ARROW",
       "TULVA_ICON_BLACK_LEFT_GUIDE", "TULVA_ICON_BLACK_LEFT_ADD"},
      {Layout::landscape, colors::TULVA_COLOR_GAME_SMALL_HEAD_BG,
       colors::TULVA_COLOR_GAME_SMALL_HEAD_TEXT, "TULVA_ICON_BLACK_LEFT_ARROW",
       "TULVA_ICON_BLACK_LEFT_GUIDE", "TULVA_ICON_BLACK_LEFT_ADD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(layoutName(c.layout));
    useLayout(c.layout);
    HeadObj obj = build(Head::kGuideAndNew);
    EXPECT_EQ(obj.bar->backgroundColor(), c.bar);
    ASSERT_FALSE(obj.centerLabel->spans().empty());
    EXPECT_EQ(obj.centerLabel->spans()[0].color, c.text);
    EXPECT_EQ(obj.leftBackImage->source().name, c.back);
    EXPECT_EQ(obj.guideImage->source().name, c.guide);
    EXPECT_EQ(obj.newImage->source().name, c.add);
  }
}

TEST_F(HeadTest, OnDestroyRemovesOnlyItsOwnBarOnce) {
  load();
  Head& head = pages().head;
  HeadObj first = build(Head::kRightLabel);
  head.textCenter("第一", first);
  // This header shares the panel with the first, so a close that cleared the whole panel instead
  // of one bar would take it along.
  HeadObj second = pages().head.show(*panel, 375, Head::kRightLabel);
  head.textCenter("第二", second);
  head.onDestroy(first);
  EXPECT_FALSE(shows("第一"));
  EXPECT_TRUE(shows("第二"));
  // Closing again must find the first header already emptied and leave the open one alone.
  head.onDestroy(first);
  head.textCenter("再来", first);  // a closed header has no labels left
  EXPECT_FALSE(shows("再来"));
  EXPECT_TRUE(shows("第二"));
}

}  // namespace
}  // namespace tulva::console::console_testing
