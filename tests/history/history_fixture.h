#pragma once

// The history pages on the headless host, opened the way the console opens
// them: page objects of one console, panels on the console's root view, and
// a streamer token in the cache as the console's start leaves it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "console/console_pages.h"
#include "foundation/tulva_common.h"
#include "headless/headless_host.h"
#include "headless/scene_query.h"
#include "ui/build.h"
#include "ui/list_view.h"

namespace tulva::history::testing {

using headless::Selector;
using platform::HttpRequest;

inline constexpr const char* kListHistory = "streamer/hy_tag/get_list_history";
inline constexpr const char* kParticipants = "streamer/hy_tag/get_specific_participant";
inline constexpr const char* kRewards = "streamer/hy_tag/get_reward_user_list";
inline constexpr const char* kRecord = "streamer/hy_tag/get_specific";
inline constexpr const char* kToken = "token-7";

// One finished tag of type `t`, as the history list's reply carries it.
inline Json tag(const std::string& id, int t, const std::string& title = "",
                std::int64_t created = 1700000000000) {
  return {{"_id", id},
          {"t", t},
          {"ads", {{"t", t}, {"title", title.empty() ? "标题" + id : title}}},
          {"created", created},
          {"isDeleted", true}};
}

// `count` tags with ids prefix0, prefix1, ...
inline Json tags(const std::string& prefix, int count, int t = 1) {
  Json page = Json::array();
  for (int i = 0; i < count; ++i) page.push_back(tag(prefix + std::to_string(i), t));
  return page;
}

inline Json person(const std::string& id) {
  return {{"_id", id}, {"nickname", "观众" + id}, {"avatar", "http://cdn.test/" + id + ".png"}};
}

inline Json people(int from, int count) {
  Json list = Json::array();
  for (int i = from; i < from + count; ++i) list.push_back(person(std::to_string(i)));
  return list;
}

// A console's context and page objects, which refer to each other: the
// context lends the pages, and every page keeps the context.
struct Console {
  explicit Console(PageContext& page) : context{page, pages, nullptr}, pages(context) {}
  console::ConsoleContext context;
  console::ConsolePages pages;
};

class HistoryTest : public ::testing::Test {
 protected:
  HistoryTest() { openConsole(); }

  // The console as its type list leaves it: a root view over the screen.
  void openConsole() {
    query.reset();
    loaded.reset();
    page.reset();
    page = std::make_unique<PageContext>(host);
    loaded = std::make_unique<Console>(*page);
    loaded->context.totalView =
        ui::view(page->scene.root())
            .at({0, 0, page->metrics.screenWidth, page->metrics.screenHeight})
            .passThrough();
    query = std::make_unique<headless::SceneQuery>(page->scene);
    host.presetCache(keys::TULVA_CONFIG_STREAMER_TOKEN, kToken);
  }

  console::ConsolePages& p() { return loaded->pages; }

  // --- requests ---
  const HttpRequest* pending(const std::string& suffix) const {
    const auto* waiting = host.findPending(suffix);
    return waiting != nullptr ? &waiting->request : nullptr;
  }
  std::size_t pendingCount(const std::string& suffix) const {
    std::size_t n = 0;
    for (const auto& waiting : host.pending()) {
      const std::string& url = waiting.request.url;
      if (url.size() >= suffix.size() &&
          url.compare(url.size() - suffix.size(), suffix.size(), suffix) == 0)
        ++n;
    }
    return n;
  }
  std::size_t sentCount(const std::string& suffix) const {
    std::size_t n = 0;
    for (const auto& request : host.sent()) {
      const std::string& url = request.url;
      if (url.size() >= suffix.size() &&
          url.compare(url.size() - suffix.size(), suffix.size(), suffix) == 0)
        ++n;
    }
    return n;
  }
  bool replyOk(const std::string& suffix, const Json& data) { return host.replyOk(suffix, data); }
  // Answers every waiting request with nothing, so a case in a table starts
  // with an empty queue.
  void dropPending() {
    while (!host.pending().empty()) host.reply(host.pending().front().request.url, nullptr);
  }

  // --- the screen ---
  bool shows(const std::string& text) const { return query->shows(text); }
  bool tap(const std::string& text, int nth = 0) { return query->tap(Selector::text(text, nth)); }
  // The topmost visible list: the one a person's finger scrolls.
  ui::ListView* topList() const {
    ui::ListView* top = nullptr;
    walk(page->scene.root(), [&](ui::View& v) {
      if (v.kind() == ui::Kind::list && page->scene.isVisible(v))
        top = static_cast<ui::ListView*>(&v);
    });
    return top;
  }
  void scrollToEnd() { topList()->scrollToEnd(); }
  // Texts of the rows of `section` of the topmost list that are on screen,
  // each row's labels joined with "|".
  std::vector<std::string> rowTexts(int section = 0) const {
    std::vector<std::string> rows;
    ui::ListView* list = topList();
    for (int r = 0;; ++r) {
      ui::View* cell = list->cellFor({section, r});
      if (cell == nullptr) break;
      rows.push_back(textsUnder(*cell));
    }
    return rows;
  }
  static std::string textsUnder(const ui::View& view) {
    std::string joined;
    walk(const_cast<ui::View&>(view), [&](ui::View& v) {
      if (v.kind() != ui::Kind::label) return;
      const std::string text = static_cast<ui::Label&>(v).text();
      if (text.empty()) return;
      if (!joined.empty()) joined += "|";
      joined += text;
    });
    return joined;
  }
  // The cell kinds of the topmost list's sections, by section.
  std::vector<std::string> sectionKinds() const {
    std::vector<std::string> kinds;
    ui::ListView* list = topList();
    for (int s = 0; s < 8; ++s) {
      ui::View* cell = list->cellFor({s, 0});
      if (cell != nullptr) kinds.push_back(cell->tag());
    }
    return kinds;
  }
  // Rows in section `section` that are on screen.
  int rowsOnScreen(int section) const {
    int n = 0;
    while (topList()->cellFor({section, n}) != nullptr) ++n;
    return n;
  }
  std::string cached(const std::string& key) const {
    return host.cacheRead(key).value_or("<none>");
  }

  headless::HeadlessHost host;
  std::unique_ptr<PageContext> page;
  std::unique_ptr<Console> loaded;
  std::unique_ptr<headless::SceneQuery> query;

 private:
  template <class F>
  static void walk(ui::View& view, F&& visit) {
    visit(view);
    for (const auto& child : view.children()) walk(*child, visit);
  }
};

}  // namespace tulva::history::testing
