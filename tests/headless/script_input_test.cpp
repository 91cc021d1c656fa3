// Driving a form-like page from a scenario, as the console's scenarios do:
// fields by hint, tag and nth, the picker, lists pulled and scrolled by tag
// or nth, the layout dump, and the headless host's addresses per level.

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "foundation/callback_guard.h"
#include "headless/script_runner.h"
#include "ui/label.h"
#include "ui/list_view.h"
#include "ui/misc_views.h"
#include "ui/text_field.h"

namespace tulva::headless {
namespace {

// Two title fields, an option field whose row carries the same tag, a locked
// field, a picture button, two lists that pull to refresh, one that does
// not, and a badge that slides in. Every outcome is a toast.
class FormPage : public Page {
 public:
  // The whole scene is built here, so a script can address the views as soon as the page is open.
  explicit FormPage(platform::Host& host) : context_(host) { build(); }
  PageContext& context() override { return context_; }
  bool callEntry(const std::string&, const Json&) override { return false; }

 private:
  void build() {
    ui::View& root = context_.scene.root();
    // The index goes into the toast text, so a test can tell which of two fields with the same
    // hint took the input. They sit at y 10 and y 50.
    for (int i = 0; i < 2; ++i) field(root, "标题", "", i, {10, 10.0 + 40 * i, 200, 30});
    auto* optionRow = root.add(std::make_unique<ui::View>());
    optionRow->setFrame({10, 90, 300, 30});
    optionRow->setTag("option");
    // Row and field share one tag on purpose: typing by tag has to pass over the row and reach the
    // field inside it.
    field(*optionRow, "选项", "option", 0, {0, 0, 200, 30});
    field(root, "锁定", "", 0, {10, 130, 200, 30})->setEnabled(false);

    auto* picture = root.add(std::make_unique<ui::Label>("选择图片"));
    picture->setFrame({220, 10, 100, 30});
    picture->onTap([this] {
      // The answer arrives in a later event, so the callback goes through the guard and does
      // nothing once the page is gone. An empty optional means the picker was cancelled.
      context_.host.openImagePicker(guard_.wrap([this](std::optional<std::string> path) {
        context_.host.toast(path ? "picked " + *path : "cancelled");
      }));
    });

    // A picture strip before the lists: `nth` counts lists only.
    auto* strip = root.add(std::make_unique<ui::Scroller>());
    strip->setFrame({0, 165, 100, 5});
    strip->setContentWidth(400);
    strip->setTag("strip");
    // The order of these calls fixes what `nth` means in the scripts: 0 is types, 1 is resources,
    // 2 is plain. The frames are 200 high and 10 apart, so they do not overlap.
    list(root, "types", true, 170);
    list(root, "resources", true, 380);
    list(root, "plain", false, 590);

    auto* panel = root.add(std::make_unique<ui::View>());
    panel->setFrame({100, 50, 100, 100});
    auto* badge = panel->add(std::make_unique<ui::Label>("新"));
    badge->setFrame({10, 20, 30, 10});
    // Slides from 40 points to the right back to the badge's own place in 400 ms, which gives the
    // layout test a moment at which frame and presented position differ.
    badge->animate({ui::Animation::Property::translation, 40, 0, 400, 0, {}});
  }

  // Adds a text field that reports finished input as a toast of hint, number and text. The parent
  // owns the field; the returned pointer is for further setup and is valid while the parent keeps
  // the field. The number n serves the toast alone and plays no part in how a script finds the
  // field.
  ui::TextField* field(ui::View& parent, const std::string& hint, const std::string& tag, int n,
                       ui::Rect frame) {
    auto* f = parent.add(std::make_unique<ui::TextField>());
    f->setFrame(frame);
    f->setHint(hint);
    f->setTag(tag);
    // hint and n are captured by value because the callback outlives this call.
    f->onEndEditing([this, hint, n](const std::string& text) {
      context_.host.toast(hint + "#" + std::to_string(n) + " " + text);
    });
    return f;
  }

  // Adds a list of one section with 30 rows of 50 points, 1500 in all for a 200-point frame, so
  // the last row starts out of sight. Laying out that row makes a toast, which is how a test sees
  // that the end was reached.
  void list(ui::View& parent, const std::string& tag, bool pulls, double top) {
    auto* l = parent.add(std::make_unique<ui::ListView>());
    l->setFrame({0, top, 375, 200});
    l->setTag(tag);
    l->setDataSource({[] { return 1; }, [](int) { return 30; },
                      [](ui::ListView::Row) { return 50.0; },
                      [](ui::ListView::Row) { return std::string("row"); },
                      [tag](ui::View& cell, ui::ListView::Row row) {
                        cell.add(std::make_unique<ui::Label>(tag + " " + std::to_string(row.row)))
                            ->setFrame({0, 0, 375, 50});
                      }});
    l->onLastRowLaidOut([this, tag] { context_.host.toast("end of " + tag); });
    if (pulls) {
      // The callback is kept by the list it points to, so the raw pointer does not outlive its
      // target. Refreshing ends at once, and the same list can be pulled again by the next event.
      l->setPullToRefresh([this, tag, l] {
        context_.host.toast("pulled " + tag);
        l->endRefreshing();
      });
    }
  }

  // Declared before the guard and therefore destroyed after it: pending callbacks are already dead
  // when the scene goes away.
  PageContext context_;
  CallbackGuard guard_;
};

// A null result tells the runner that there is no such page.
std::unique_ptr<Page> formPages(const std::string& name, platform::Host& host) {
  if (name == "form") return std::make_unique<FormPage>(host);
  return nullptr;
}

// Runs `events` on a fresh form page; returns the last line (the error of a
// failing event) and the toasts in order.
struct FormRun {
  int status = 0;
  std::string lastLine;
  std::vector<std::string> toasts;
  std::string transcript;
};

// Puts the open event in front of the given ones, so the first event of a test is step 2. A fresh
// runner and page are made per call, so no toast carries over from one case to the next.
FormRun runOnForm(const std::vector<std::string>& events) {
  std::ostringstream out;
  ScriptRunner runner(out, formPages);
  std::string script = "{\"open\":\"form\"}\n";
  for (const std::string& e : events) script += e + "\n";
  std::istringstream in(script);
  FormRun run;
  run.status = runner.run(in);
  run.transcript = out.str();
  std::istringstream lines(run.transcript);
  for (std::string line; std::getline(lines, line);) {
    run.lastLine = line;
    // Parsing throws if a transcript line is not valid JSON, so the helper also checks the output
    // format.
    const Json record = Json::parse(line);
    if (record.contains("toast")) run.toasts.push_back(record["toast"]);
  }
  return run;
}

// Without `nth` the first match is taken, and a negative one counts from the end: with two title
// fields, -1 is the field numbered 1.
TEST(ScriptInput, TypingFindsTheFieldByHintTagAndNth) {
  struct Case {
    const char* event;
    const char* toast;
  } cases[] = {
      {R"({"type":{"hint":"标题","text":"甲"}})", "标题#0 甲"},
      {R"({"type":{"hint":"标题","nth":1,"text":"乙"}})", "标题#1 乙"},
      {R"({"type":{"hint":"标题","nth":-1,"text":"丙"}})", "标题#1 丙"},
      // The row holds the tag too; only the field takes the text.
      {R"({"type":{"tag":"option","text":"丁"}})", "选项#0 丁"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    const FormRun run = runOnForm({c.event});
    EXPECT_EQ(run.status, 0) << run.lastLine;
    EXPECT_EQ(run.toasts, std::vector<std::string>{c.toast});
  }
}

TEST(ScriptInput, EventsThatCannotBeCarriedOutSayWhy) {
  struct Case {
    // The reasons are compared with the raw output line, so their quotes are written in escaped
    // form, as they stand inside a JSON string. `nth` counts from 0, which puts 2 just past the
    // two title fields.
    const char* event;
    const char* why;
  } cases[] = {
      {R"({"type":{"hint":"锁定","text":"x"}})",
       R"(the text field with hint \"锁定\" takes no input (disabled))"},
      {R"({"type":{"hint":"标题","nth":2,"text":"x"}})",
       R"(no visible text field with hint \"标题\" nth 2)"},
      {R"({"type":{"hint":"标题","nth":"1","text":"x"}})", R"(\"nth\" must be a whole number)"},
      {R"({"scroll":{"pull":true,"tag":"plain"}})",
       R"(the list with tag \"plain\" takes no pull (wrong kind))"},
      {R"({"scroll":{"pull":true,"tag":"nowhere"}})", R"(no visible list with tag \"nowhere\")"},
      {R"({"scroll":{"offset":10,"nth":3}})", R"(no visible list nth 3)"},
      {R"({"scroll":{"to":"top"}})",
       R"(\"scroll\" takes {\"to\":\"end\"}, {\"offset\":N} or {\"pull\":true}, with \"tag\" or \"nth\" to choose the list)"},
      {R"({"scroll":{"pull":true,"offset":3}})",
       R"(\"scroll\" takes {\"to\":\"end\"}, {\"offset\":N} or {\"pull\":true}, with \"tag\" or \"nth\" to choose the list)"},
      {R"({"pick":"/tmp/a.png"})", "no image picker is open"},
      {R"({"dump":"tree"})", R"(\"dump\" takes \"screen\" or \"layout\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    const FormRun run = runOnForm({c.event});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.lastLine, std::string(R"({"error":")") + c.why + R"(","step":2})");
  }
}

TEST(ScriptInput, ThePickerIsAnsweredWithAPathOrACancel) {
  // The picker has to be opened again before the second answer, because a pick event without an
  // open picker is an error.
  const FormRun run = runOnForm({R"({"tap":{"text":"选择图片"}})", R"({"pick":"/photos/a.png"})",
                                 R"({"tap":{"text":"选择图片"}})", R"({"pick":null})"});
  EXPECT_EQ(run.status, 0) << run.lastLine;
  EXPECT_EQ(run.toasts, (std::vector<std::string>{"picked /photos/a.png", "cancelled"}));
  EXPECT_EQ(std::count(run.transcript.begin(), run.transcript.end(), '\n'), 9)
      << "four steps, two picker records, two toasts, the open step\n"
      << run.transcript;
}

TEST(ScriptInput, ListsArePulledAndScrolledByTagOrNth) {
  // A pull without a selector goes to the first list. Scrolling to the end without one moves the
  // lists together: that single event gives the toasts of resources and plain, while types,
  // already at its end, gives no second one.
  const FormRun run = runOnForm({
      R"({"scroll":{"pull":true}})",
      R"({"scroll":{"pull":true,"tag":"resources"}})",
      R"({"scroll":{"pull":true,"nth":1}})",
      R"({"scroll":{"offset":500,"tag":"resources"}})",
      R"({"dump":"screen"})",
      R"({"scroll":{"to":"end","nth":0}})",
      R"({"scroll":{"to":"end"}})",
      R"({"scroll":{"to":"end","tag":"strip"}})",
      R"({"dump":"layout"})",
  });
  ASSERT_EQ(run.status, 0) << run.lastLine;
  EXPECT_EQ(run.toasts,
            (std::vector<std::string>{"pulled types", "pulled resources", "pulled resources",
                                      "end of types", "end of resources", "end of plain"}));
  // Offset 500 in 50-point rows: rows 10 to 13 show.
  EXPECT_NE(run.transcript.find(R"("resources 10","resources 11","resources 12","resources 13")"),
            std::string::npos)
      << run.transcript;
  // Row 9 spans 450 to 500 and so ends exactly where the visible part begins. The closing quote in
  // the search text keeps longer row numbers from matching.
  EXPECT_EQ(run.transcript.find("\"resources 9\""), std::string::npos);
  // A tag may name a scroller; its offset moves no frames of its own.
  EXPECT_NE(run.lastLine.find(R"({"view":"scroller","tag":"strip","frame":[0,165,100,5]})"),
            std::string::npos)
      << run.lastLine;
}

TEST(ScriptInput, TheLayoutDumpGivesPresentedFramesInPoints) {
  // 200 of the 400 ms leave 20 of the 40 points to go, so the badge is at x 100 + 10 + 20 = 130
  // and y 50 + 20 = 70.
  const FormRun run = runOnForm({R"({"advance":200})", R"({"dump":"layout"})"});
  ASSERT_EQ(run.status, 0) << run.lastLine;
  const Json layout = Json::parse(run.lastLine)["layout"];
  // Returns a copy of the first matching entry, or null if there is none. Indexing that null with
  // "frame" gives null again, so a missing view shows as a failed comparison and not as an
  // exception.
  auto entry = [&](const std::string& key, const std::string& value) {
    for (const Json& e : layout) {
      if (e.contains(key) && e[key] == value) return e;
    }
    return Json();
  };
  // Halfway through its 40-point slide, inside a panel at (100, 50).
  EXPECT_EQ(entry("text", "新")["frame"], Json::parse("[130,70,30,10]"));
  EXPECT_EQ(entry("text", "选择图片")["frame"], Json::parse("[220,10,100,30]"));
  // The row and its field both carry this tag. The row is listed before its child, so it is the
  // one found.
  EXPECT_EQ(entry("tag", "option")["view"], "view");
  EXPECT_EQ(entry("tag", "resources")["view"], "list");
  // Empty fields are left out, as in the screen dump; list rows are there.
  EXPECT_TRUE(entry("text", "types 0").is_object());
  EXPECT_FALSE(entry("text", "").is_object());
}

TEST(HeadlessAddresses, EachEnvironmentLevelHasItsOwnAddresses) {
  HeadlessHost host;
  const platform::Settings& s = host.settings();
  EXPECT_EQ(s.serviceBase(1), s.serviceBase(0)) << "pre-release uses the production service";
  // Level 1 is left out because it repeats level 0, which leaves three distinct services against
  // four lottery hosts.
  const std::set<std::string> services{s.serviceBase(0), s.serviceBase(2), s.serviceBase(3)};
  const std::set<std::string> lotteries{s.lotteryHost(0), s.lotteryHost(1), s.lotteryHost(2),
                                        s.lotteryHost(3)};
  EXPECT_EQ(services.size(), 3u);
  EXPECT_EQ(lotteries.size(), 4u);
  EXPECT_NE(s.beaconProduction(), s.beaconTest());
  EXPECT_EQ(s.lotteryHost(7), s.lotteryHost(3)) << "any other level is development";
}

}  // namespace
}  // namespace tulva::headless
