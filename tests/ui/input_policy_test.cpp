// The one input door every host uses (Scene::input): one table of what a
// node in each state does with each kind of input, and what it leaves done.

#include <gtest/gtest.h>

#include <functional>

#include "headless/headless_host.h"
#include "ui/label.h"
#include "ui/list_view.h"
#include "ui/misc_views.h"
#include "ui/scene.h"
#include "ui/text_field.h"

namespace tulva::ui {
namespace {

using Action = Input::Action;

// A small screen: a panel holding a button, a plain label, a text field, a
// list that pulls to refresh, one that does not, and a horizontal scroller.
struct Screen {
  // Declared before the scene, which takes it by reference while being built.
  headless::HeadlessHost host;
  Scene scene{host};
  View* panel = nullptr;
  Label* button = nullptr;
  Label* plain = nullptr;
  TextField* field = nullptr;
  ListView* pulling = nullptr;
  ListView* still = nullptr;
  Scroller* strip = nullptr;
  // Raised only by the handlers the constructor or a case installs, and read by the effect checks
  // to prove that a refused input ran nothing.
  int taps = 0, longPresses = 0, begins = 0, ends = 0, pulls = 0;

  // The handlers capture this, so a Screen must stay where it was built. The children's frames do
  // not overlap, so a tap on one is not blocked by another unless a case adds a cover.
  Screen() {
    panel = scene.root().add(std::make_unique<View>());
    panel->setFrame({0, 0, 375, 667});
    // The panel spans the whole screen but must not take taps itself; otherwise a tap on the plain
    // label could not come back as missed.
    panel->setPassThrough(true);
    button = panel->add(std::make_unique<Label>("开启互动"));
    button->setFrame({10, 10, 100, 40});
    button->onTap([this] { ++taps; });
    button->onLongPress([this] { ++longPresses; });
    plain = panel->add(std::make_unique<Label>("说明"));
    plain->setFrame({200, 10, 100, 40});
    field = panel->add(std::make_unique<TextField>());
    field->setFrame({10, 60, 200, 40});
    field->onBeginEditing([this] { ++begins; });
    field->onEndEditing([this](const std::string&) { ++ends; });
    pulling = panel->add(std::make_unique<ListView>());
    pulling->setFrame({0, 110, 375, 200});
    pulling->setDataSource(rows());
    pulling->setPullToRefresh([this] { ++pulls; });
    still = panel->add(std::make_unique<ListView>());
    still->setFrame({0, 320, 375, 200});
    still->setDataSource(rows());
    strip = panel->add(std::make_unique<Scroller>());
    strip->setFrame({0, 530, 375, 80});
    // A width of 1000 in a frame of 375 leaves 625 to scroll, so the table's scroll of 120 fits
    // without being cut short.
    strip->setContentWidth(1000);
  }

  // Forty rows of 50 make 2000 in a viewport of 200, leaving 1800 to scroll, so an offset of 120
  // is reached in full. The cells stay empty because no case looks inside them.
  static ListView::DataSource rows() {
    return {[] { return 1; }, [](int) { return 40; }, [](ListView::Row) { return 50.0; },
            [](ListView::Row) { return std::string("row"); },
            [](View&, ListView::Row) {
            }};
  }
};

// The loop uses the fields in this order: arrange changes the fresh screen, target picks the node,
// the action goes in, then the result and the effect are checked. Target runs after arrange, so it
// must name a view that arrange left alive.
struct Case {
  const char* name;
  std::function<void(Screen&)> arrange;
  Action action;
  std::function<NodeId(Screen&)> target;
  InputResult expected;
  std::function<bool(Screen&)> effect;  // what the input left done
};

// Looked up per screen, since every case builds new views with their own ids.
NodeId buttonOf(Screen& s) {
  return s.button->id();
}
NodeId fieldOf(Screen& s) {
  return s.field->id();
}
void nothing(Screen&) {}

// Rows come in near pairs that differ in one condition, such as the same tap on a hidden and on a
// disabled button, so a failing row points to the rule that changed. The effect is checked for
// refusals too: a right result with a handler that ran anyway still fails.
TEST(InputPolicy, EachStateAndKindGivesOneResult) {
  const Case cases[] = {
      {"tap on an enabled button", nothing, Action::tap, buttonOf, InputResult::delivered,
       [](Screen& s) {
         return s.taps == 1;
       }},
      {"long press on an enabled button", nothing, Action::longPress, buttonOf,
       InputResult::delivered,
       [](Screen& s) {
         // A long press must not count as a tap as well.
         return s.longPresses == 1 && s.taps == 0;
       }},
      {"tap on a hidden button", [](Screen& s) { s.button->setHidden(true); }, Action::tap,
       buttonOf, InputResult::hidden,
       [](Screen& s) {
         return s.taps == 0;
       }},
      {"tap under a hidden ancestor", [](Screen& s) { s.panel->setHidden(true); }, Action::tap,
       buttonOf, InputResult::hidden,
       [](Screen& s) {
         return s.taps == 0;
       }},
      {"tap under a transparent ancestor", [](Screen& s) { s.panel->setAlpha(0); }, Action::tap,
       buttonOf, InputResult::hidden,
       [](Screen& s) {
         // Zero alpha on the panel is reported as hidden, just like setHidden, although the
         // button's own alpha was never touched.
         return s.taps == 0;
       }},
      {"tap on a disabled button", [](Screen& s) { s.button->setEnabled(false); }, Action::tap,
       buttonOf, InputResult::disabled,
       [](Screen& s) {
         return s.taps == 0;
       }},
      {"tap under a disabled ancestor", [](Screen& s) { s.panel->setEnabled(false); }, Action::tap,
       buttonOf, InputResult::disabled,
       [](Screen& s) {
         return s.taps == 0;
       }},
      {"tap on an unknown node", nothing, Action::tap, [](Screen&) { return NodeId{999999999}; },
       InputResult::notFound,
       [](Screen& s) {
         return s.taps == 0;
       }},
      {"tap on a label nothing under it takes", nothing, Action::tap,
       [](Screen& s) { return s.plain->id(); }, InputResult::missed,
       [](Screen& s) {
         // The label exists and is visible, but neither it nor anything below it handles a tap,
         // which differs from an id that is not found.
         return s.taps == 0;
       }},
      {"tap on a button under a disabled cover",
       [](Screen& s) {
         // Added last, the cover lies above the button and its height of 100 spans the button's 10
         // to 50. The tap names the button, yet the disabled cover takes it, so the result is
         // disabled although the button is enabled. Adding 100 tells a tap that reached the cover
         // from one that reached the button, which adds 1.
         auto* cover = s.panel->add(std::make_unique<View>());
         cover->setFrame({0, 0, 375, 100});
         cover->onTap([&s] { s.taps += 100; });
         cover->setEnabled(false);
       },
       Action::tap, buttonOf, InputResult::disabled,
       [](Screen& s) {
         return s.taps == 0;
       }},
      {"text for a label", nothing, Action::changeText, buttonOf, InputResult::wrongKind,
       [](Screen& s) {
         return s.button->text() == "开启互动";
       }},
      {"text into a field that is not editing begins the edit first", nothing, Action::changeText,
       fieldOf, InputResult::delivered,
       [](Screen& s) {
         // The begin handler must run exactly once and the field must still be editing afterwards,
         // as no end was sent.
         return s.begins == 1 && s.field->editing() && s.field->text() == "告";
       }},
      {"text into a disabled field", [](Screen& s) { s.field->setEnabled(false); },
       Action::changeText, fieldOf, InputResult::disabled,
       [](Screen& s) {
         // The refusal has to come before the edit starts, so the begin handler stays silent as
         // well as the text empty.
         return s.begins == 0 && s.field->text().empty();
       }},
      {"begin editing a hidden field", [](Screen& s) { s.field->setHidden(true); },
       Action::beginEditing, fieldOf, InputResult::hidden,
       [](Screen& s) {
         return s.begins == 0 && !s.field->editing();
       }},
      {"the keyboard leaves a field disabled while it was editing",
       [](Screen& s) {
         // The edit must begin while the field is still enabled. Ending is then delivered despite
         // the disabled state, so a field cannot be left stuck in editing; the next row, with no
         // edit under way, gets disabled instead.
         s.field->beginEditing();
         s.field->setEnabled(false);
       },
       Action::endEditing, fieldOf, InputResult::delivered,
       [](Screen& s) {
         return s.ends == 1 && !s.field->editing();
       }},
      {"end editing a disabled field that is not editing",
       [](Screen& s) { s.field->setEnabled(false); }, Action::endEditing, fieldOf,
       InputResult::disabled,
       [](Screen& s) {
         return s.ends == 0;
       }},
      {"scroll a list", nothing, Action::scroll, [](Screen& s) { return s.still->id(); },
       InputResult::delivered,
       [](Screen& s) {
         // The 120 is the amount the loop passes with every input, counted from an offset of 0.
         return s.still->contentOffset() == 120;
       }},
      {"scroll a disabled list", [](Screen& s) { s.still->setEnabled(false); }, Action::scroll,
       [](Screen& s) { return s.still->id(); }, InputResult::disabled,
       [](Screen& s) {
         return s.still->contentOffset() == 0;
       }},
      {"scroll a horizontal scroller", nothing, Action::scroll,
       [](Screen& s) { return s.strip->id(); }, InputResult::delivered,
       [](Screen& s) {
         return s.strip->contentOffset() == 120;
       }},
      {"scroll a label", nothing, Action::scroll, buttonOf, InputResult::wrongKind,
       [](Screen&) {
         return true;
       }},
      {"pull a list that pulls to refresh", nothing, Action::pullDown,
       [](Screen& s) { return s.pulling->id(); }, InputResult::delivered,
       [](Screen& s) {
         // Refreshing stays true because the handler only counts and nothing here ends the
         // refresh.
         return s.pulls == 1 && s.pulling->refreshing();
       }},
      {"pull a list that does not pull to refresh", nothing, Action::pullDown,
       [](Screen& s) { return s.still->id(); }, InputResult::wrongKind,
       [](Screen& s) {
         // The kind depends on the refresh handler: without one, a list refuses the pull as a
         // scroller does.
         return !s.still->refreshing();
       }},
      {"pull a scroller", nothing, Action::pullDown, [](Screen& s) { return s.strip->id(); },
       InputResult::wrongKind,
       [](Screen&) {
         return true;
       }},
      {"pull a list under a hidden ancestor", [](Screen& s) { s.panel->setHidden(true); },
       Action::pullDown, [](Screen& s) { return s.pulling->id(); }, InputResult::hidden,
       [](Screen& s) {
         return s.pulls == 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new screen per case starts the counters at zero and keeps one arrangement from leaking
    // into the next.
    Screen screen;
    c.arrange(screen);
    // Every case passes the same text and amount, which is why the text rows expect that string
    // and the scroll rows 120.
    const InputResult result = screen.scene.input({c.action, c.target(screen), "告", 120});
    // Comparing names instead of enum values makes a mismatch readable in the test output.
    EXPECT_EQ(inputResultName(result), std::string(inputResultName(c.expected)));
    EXPECT_TRUE(c.effect(screen));
  }
}

TEST(InputPolicy, AHandlerThatClosesTheScreenEndsTheInputSafely) {
  // A tap that removes the view it landed on, and text whose begin handler
  // rebuilds the field: neither may touch the dead view afterwards (ASan).
  Screen screen;
  // Removing the panel takes the button with it while the button's own handler is still running.
  // The tap was handled, so it still counts as delivered.
  screen.button->onTap([&] { screen.panel->removeFromParent(); });
  EXPECT_EQ(screen.scene.input({Action::tap, screen.button->id()}), InputResult::delivered);
  // The panel was the root's only child.
  EXPECT_EQ(screen.scene.root().children().size(), 0u);

  Screen rebuilt;
  // Text into an idle field begins the edit first, so this handler removes the field before the
  // text can be set. The id is read before the input starts, and the result is still delivered.
  rebuilt.field->onBeginEditing([&] { rebuilt.field->removeFromParent(); });
  EXPECT_EQ(rebuilt.scene.input({Action::changeText, rebuilt.field->id(), "x"}),
            InputResult::delivered);
}

}  // namespace
}  // namespace tulva::ui
