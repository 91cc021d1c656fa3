/*
 * Drives a scene through a headless host and checks what a renderer and a user would notice: the
 * ops in the change stream, who receives a tap, and which rows or labels are visible. Views are
 * added under the root, changed through their setters, and then observed by taking the pending
 * changes or by querying for a text. Taking changes empties the stream, so each check sees only
 * what happened since the last one. Time moves only when a test advances the host's clock, which
 * makes animations and players exact to the millisecond.
 */
#include "ui/scene.h"

#include <gtest/gtest.h>

#include "headless/headless_host.h"
#include "headless/scene_query.h"
#include "ui/label.h"
#include "ui/list_view.h"
#include "ui/misc_views.h"

namespace tulva::ui {
namespace {

using headless::HeadlessHost;
using headless::SceneQuery;
using headless::Selector;

class SceneTest : public ::testing::Test {
 protected:
  // The order matters: the scene refers to the host and the query to the scene. Each test gets a
  // fresh set.
  HeadlessHost host;
  Scene scene{host};
  SceneQuery query{scene};
};

TEST_F(SceneTest, ChangeStreamCreatesUpdatesAndRemovesByNodeId) {
  auto* panel = scene.root().add(std::make_unique<View>());
  auto* title = panel->add(std::make_unique<Label>("投票"));
  Json first = scene.takeChanges();
  ASSERT_EQ(first.size(), 3u);  // root's child list changed, then two creates
  std::vector<std::string> ops;
  for (const Json& op : first)
    ops.push_back(op["op"].get<std::string>() + ":" + std::to_string(op["id"].get<NodeId>()));
  EXPECT_NE(std::find(ops.begin(), ops.end(), "create:" + std::to_string(panel->id())), ops.end());
  EXPECT_NE(std::find(ops.begin(), ops.end(), "create:" + std::to_string(title->id())), ops.end());

  title->setText("已结束");
  Json second = scene.takeChanges();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0]["op"], "update");
  EXPECT_EQ(second[0]["props"].size(), 1u) << "only the changed property travels";
  EXPECT_EQ(second[0]["props"]["spans"][0]["text"], "已结束");

  // Kept because the pointer is dead after the removal, while the op and the lookup below still
  // need the id.
  const NodeId panelId = panel->id();
  panel->removeFromParent();
  Json third = scene.takeChanges();
  bool removed = false;
  // Scans all ops, since the parent's changed child list can arrive beside the removal.
  for (const Json& op : third) removed |= op["op"] == "remove" && op["id"] == panelId;
  EXPECT_TRUE(removed);
  EXPECT_EQ(scene.find(panelId), nullptr);
}

TEST_F(SceneTest, AViewCreatedAndRemovedInOneTurnNeverReachesTheRenderer) {
  // Takes the root's own first changes out of the way, so any create found below would belong to
  // the short-lived view.
  scene.takeChanges();
  auto* flash = scene.root().add(std::make_unique<View>());
  flash->removeFromParent();
  for (const Json& op : scene.takeChanges()) EXPECT_NE(op["op"], "create");
}

// The query taps where the text lies instead of calling the button's handler, so whatever covers
// that spot can take the tap. The two counters show who got it: the button, the cover once it has
// a handler, then the button again when the cover passes taps through.
TEST_F(SceneTest, GesturesGoToTheTopmostHandlerAndRespectPassThroughAndDisabled) {
  int below = 0, above = 0;
  auto* button = scene.root().add(std::make_unique<Label>("按钮"));
  button->setFrame({0, 0, 100, 40});
  button->onTap([&] { ++below; });
  auto* cover = scene.root().add(std::make_unique<View>());
  cover->setFrame({0, 0, 375, 667});

  // A plain cover without a handler lets the finger reach the button.
  EXPECT_TRUE(query.tap(Selector::text("按钮")));
  EXPECT_EQ(below, 1);

  cover->onTap([&] { ++above; });
  query.tap(Selector::text("按钮"));
  EXPECT_EQ(below, 1);
  EXPECT_EQ(above, 1);

  cover->setPassThrough(true);
  query.tap(Selector::text("按钮"));
  EXPECT_EQ(below, 2);

  button->setEnabled(false);
  query.tap(Selector::text("按钮"));
  EXPECT_EQ(below, 2) << "a disabled view takes the tap and does nothing";

  button->setHidden(true);
  // A hidden button can no longer be tapped by its text, so the query reports failure.
  EXPECT_FALSE(query.tap(Selector::text("按钮")));
}

TEST_F(SceneTest, AnimationsFollowTheHostClockAndEndCallbacksDieWithTheView) {
  auto* patch = scene.root().add(std::make_unique<Label>("flash"));
  patch->setFrame({0, 0, 10, 10});
  int ended = 0;
  patch->animate({Animation::Property::alpha, 0, 0, 300, 0, [&] {
                    ++ended;
                  }});
  host.advance(150);
  // Halfway through a 300 ms fade from 1 to 0, the alpha shown is 0.5.
  EXPECT_DOUBLE_EQ(patch->presentedAlpha(host.nowMs()), 0.5);
  EXPECT_TRUE(query.visible(Selector::text("flash")));
  host.advance(150);
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(query.visible(Selector::text("flash"))) << "fully transparent is not visible";

  patch->animate({Animation::Property::alpha, 1, 0, 300, 100, [&] {
                    ++ended;
                  }});
  // Removal must cancel the pending animation along with its timer. The 1000 ms that follow are
  // well past its 100 and 300, so a surviving callback would have raised the count to 2.
  patch->removeFromParent();
  host.advance(1000);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(host.activeTimers(), 0u);
}

TEST_F(SceneTest, ListsMaterialiseOnlyTheRowsInTheirViewport) {
  auto* list = scene.root().add(std::make_unique<ListView>());
  list->setFrame({0, 0, 375, 400});
  int lastRowSignals = 0;
  list->onLastRowLaidOut([&] { ++lastRowSignals; });
  list->setDataSource({[] { return 1; }, [](int) { return 100000; },
                       [](ListView::Row) { return 50.0; },
                       [](ListView::Row) { return std::string("person"); },
                       [](View& cell, ListView::Row row) {
                         cell.add(std::make_unique<Label>("row " + std::to_string(row.row)));
                       }});
  // A viewport of 400 holds eight rows of 50, rows 0 to 7; row 8 starts at 400, exactly on the
  // lower edge, and is not built.
  EXPECT_EQ(list->materialisedRows(), 8);
  EXPECT_TRUE(query.visible(Selector::text("row 0")));
  EXPECT_FALSE(query.visible(Selector::text("row 8")));
  EXPECT_EQ(lastRowSignals, 0);

  query.scrollListsToEnd();
  // At the end the offset is 5000000 - 400 = 4999600, where row 99992 starts, so again eight rows
  // fit, up to 99999. Only now has the last row been laid out, hence the single signal.
  EXPECT_EQ(list->materialisedRows(), 8);
  EXPECT_TRUE(query.visible(Selector::text("row 99999")));
  EXPECT_FALSE(query.visible(Selector::text("row 0")));
  EXPECT_EQ(lastRowSignals, 1);
}

TEST_F(SceneTest, SvgaPlayersReportPlayingUntilTheirLengthHasRun) {
  auto* burst = scene.root().add(std::make_unique<SvgaPlayer>());
  burst->setDurationMs(800);
  bool finished = false;
  burst->play(1, [&] { finished = true; });
  // One millisecond short of 800, so the next step pins the exact moment when playing stops and
  // the callback runs.
  host.advance(799);
  EXPECT_TRUE(burst->playing());
  host.advance(1);
  EXPECT_FALSE(burst->playing());
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace tulva::ui
