// The page is removed by its host at any moment: a fetch answered or a
// countdown tick due after that must find nothing to touch. These run under
// ASan and UBSan, where a callback into a dead page object is a failure.

#include "lottery_fixture.h"
#include "overlay/tulva_active_draw.h"

namespace tulva::lottery_test {
namespace {

using LifecycleTest = LotteryPageTest;

overlay::ActiveDraw& activeDraw(Page& page) {
  return static_cast<overlay::LotteryPage&>(page).active_draw;
}

TEST_F(LifecycleTest, AReplyAfterThePageIsGoneDoesNothing) {
  open();
  ASSERT_TRUE(page->callEntry("show", Json::array()));
  page.reset();
  EXPECT_TRUE(host.replyOk("tulva/draw", streamer(2, 5000)));
  EXPECT_EQ(host.activeTimers(), 0u) << "no countdown starts for a page that is gone";
  host.advance(10000);
}

TEST_F(LifecycleTest, RemovingThePageStopsItsCountdown) {
  openWith(streamer(2, 65000));
  ASSERT_EQ(host.activeTimers(), 1u);
  host.advance(3000);
  page.reset();
  EXPECT_EQ(host.activeTimers(), 0u);
  host.advance(70000);
}

TEST_F(LifecycleTest, OnDestroyClearsThePageAndKillsLateCallbacks) {
  openWith(streamer(2, 5000));
  ASSERT_TRUE(page->callEntry("show", Json::array({"not a description"})));  // fetches again
  ASSERT_EQ(host.pending().size(), 1u);
  overlay::ActiveDraw& draw = activeDraw(*page);
  draw.onDestroy();
  EXPECT_TRUE(screen().empty()) << screen();
  EXPECT_TRUE(page->context().scene.root().children().empty()) << "the page root is removed";
  EXPECT_EQ(host.activeTimers(), 0u);
  EXPECT_TRUE(host.replyOk("tulva/draw", eligibleWatcher()));
  EXPECT_TRUE(screen().empty()) << "the late reply opens nothing";
  host.advance(10000);
  draw.onDestroy();  // a second one does nothing

  // A later show builds everything again.
  show(eligibleWatcher());
  EXPECT_TRUE(shows("新年福袋"));
  EXPECT_EQ(draw.onCreateDrawView(), draw.onCreateDrawView()) << "one card layer";
}

TEST_F(LifecycleTest, TheCountdownKeepsRunningWhateverCardShows) {
  openWith(streamer(2, 3000));
  ASSERT_TRUE(tapImage("TULVA_DRAW_SHRINK"));
  ASSERT_TRUE(tapImage("TULVA_DRAW_HOT_POINT_ICON"));
  host.advance(1000);
  EXPECT_TRUE(shows("00:02"));
  ASSERT_TRUE(tapImage("TULVA_DRAW_SHRINK"));
  EXPECT_TRUE(shows("00:00:02"));
  host.advance(3000);
  ASSERT_TRUE(tapImage("TULVA_DRAW_HOT_POINT_ICON"));
  EXPECT_TRUE(shows("抱歉!你与奖品擦肩而过~"));
}

TEST_F(LifecycleTest, TheCardLayerIsBuiltOnceAndNeedsADescription) {
  open();
  overlay::ActiveDraw& draw = activeDraw(*page);
  EXPECT_EQ(draw.onCreateDrawView(), nullptr) << "nothing to build before a description";
  EXPECT_EQ(draw.showDrawView(), nullptr);
  show(streamer(1));
  ui::View* layer = draw.onCreateDrawView();
  ASSERT_NE(layer, nullptr);
  ASSERT_TRUE(tapImage("TULVA_DRAW_SHRINK"));
  EXPECT_TRUE(layer->hidden());
  EXPECT_EQ(draw.showDrawView(), layer);
  EXPECT_FALSE(layer->hidden());
  EXPECT_FALSE(showsImage("TULVA_DRAW_HOT_POINT_ICON"));
}

}  // namespace
}  // namespace tulva::lottery_test
