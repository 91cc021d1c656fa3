#pragma once

// A lottery page on a headless host, looked at and touched the way a person
// does, with descriptions as the host or the service hands them over.

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "foundation/page.h"
#include "headless/headless_host.h"
#include "headless/scene_query.h"
#include "pages/pages.h"
#include "ui/image.h"
#include "ui/label.h"

namespace tulva::lottery_test {

using headless::HeadlessHost;
using headless::SceneQuery;
using headless::Selector;
using Json = nlohmann::json;

inline std::string bottomLineOf(const std::string& participants, const std::string& price) {
  return participants + "人参与抽奖" + std::string(30, ' ') + price + "萤币/次";
}

// A watcher who passes every step of the check, for a lottery the streamer
// draws by hand.
inline Json eligibleWatcher() {
  return {
      {"_id", "lottery1"},
      {"title", "新年福袋"},
      {"isAnchor", false},
      {"lotteryMethod", 1},
      {"participatePrice", 5},
      {"payCurrency", 12},
      {"isLogin", true},
      {"userLevel", 10},
      {"participateCondition", {{"level", 8}}},
      {"medalLevel", 3},
      {"medalNeedLevel", 2},
      {"attention", true},
      {"currentMoney", 100},
      {"winners", Json::array({{{"image", "http://cdn.test/a.png"}, {"name", "小明"}},
                               {{"image", "http://cdn.test/b.png"}, {"name", "阿花"}}})},
  };
}

inline Json streamer(int method, double afterMs = 0) {
  Json d = eligibleWatcher();
  d["isAnchor"] = true;
  d["lotteryMethod"] = method;
  if (method == 2) d["lotteryAfterMillisecond"] = afterMs;
  return d;
}

// One phone with the lottery page: a headless host and the page on it.
struct LotteryPhone {
  void open() {
    page = openPage("lottery", host);
    ASSERT_NE(page, nullptr) << "the registry knows the lottery page";
  }
  void openWith(const Json& description) {
    open();
    show(description);
  }
  void show(const Json& description) {
    ASSERT_TRUE(page->callEntry("show", Json::array({description})));
  }
  SceneQuery query() { return SceneQuery(page->context().scene); }
  bool shows(const std::string& text) { return query().shows(text); }
  bool showsImage(const std::string& name) { return query().visible(Selector::image(name)); }
  bool tapImage(const std::string& name) { return query().tap(Selector::image(name)); }
  std::string screen() { return query().screenText(); }

  // The visible label whose text begins with `prefix`, or null.
  const ui::Label* labelStartingWith(const std::string& prefix) {
    const ui::Label* found = nullptr;
    walk(page->context().scene.root(), [&](const ui::View& view) {
      if (found != nullptr || view.kind() != ui::Kind::label) return;
      const auto& label = static_cast<const ui::Label&>(view);
      if (label.text().starts_with(prefix) && page->context().scene.isVisible(label))
        found = &label;
    });
    return found;
  }

  // Frame, in page coordinates, of the visible image of `name`.
  ui::Rect frameOfImage(const std::string& name) {
    ui::View* view = query().find(Selector::image(name));
    EXPECT_NE(view, nullptr) << "no visible " << name << " in:\n" << screen();
    return view != nullptr ? page->context().scene.absoluteFrame(*view) : ui::Rect{};
  }

  HeadlessHost host;
  std::unique_ptr<Page> page;  // after the host: the page goes first

 private:
  template <class F>
  static void walk(const ui::View& view, const F& visit) {
    visit(view);
    for (const auto& child : view.children()) walk(*child, visit);
  }
};

class LotteryPageTest : public ::testing::Test, protected LotteryPhone {};

}  // namespace tulva::lottery_test
