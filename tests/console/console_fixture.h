#pragma once

// A streamer's phone with the console page loaded the way every host loads
// it ("console" from the page registry), the service's replies given by
// hand, and the screen read and touched as a person does.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "console/console_pages.h"
#include "console/tulva_main.h"
#include "foundation/tulva_string.h"
#include "headless/headless_host.h"
#include "headless/scene_query.h"
#include "pages/pages.h"

namespace tulva::console::console_testing {

using headless::HeadlessHost;
using headless::SceneQuery;
using headless::Selector;
using Json = nlohmann::json;

inline const char* kConfig = "streamer/hy_config";
inline const char* kOnline = "streamer/hy_tag/get_list_online";
inline const char* kResourceList = "streamer/hy_resource/get_list";
inline const char* kDeleteResource = "streamer/hy_resource/delete_specific";

// The three console layouts and the host state that gives each.
enum class Layout { portraitFullScreen, portraitHalfScreen, landscape };

inline const char* layoutName(Layout layout) {
  switch (layout) {
    case Layout::portraitFullScreen:
      return "portraitFullScreen";
    case Layout::portraitHalfScreen:
      return "portraitHalfScreen";
    case Layout::landscape:
      return "landscape";
  }
  return "?";
}

inline void applyLayout(HeadlessHost& host, Layout layout) {
  host.properties.fullScreen = layout == Layout::portraitFullScreen;
  host.properties.portrait = layout != Layout::landscape;
  // Devices report their sides in either order; the page normalises them.
  host.properties.screen =
      layout == Layout::landscape ? platform::ScreenSize{667, 375} : platform::ScreenSize{375, 667};
}

// A configuration reply allowing the given types ({mark, comment}).
inline Json configData(const std::vector<std::pair<int, std::string>>& types,
                       Json isNeedAudit = 2) {
  Json resourceType = Json::array();
  for (const auto& [mark, comment] : types) {
    resourceType.push_back({{"mark", mark}, {"comment", comment}});
  }
  return {{"streamerToken", "tok-1"},
          {"isNeedAudit", isNeedAudit},
          {"payCurrency", {{"mark", 1}}},
          {"resourceType", resourceType}};
}

inline Json voteAndLike() {
  return configData({{1, "投票"}, {4, "点赞"}});
}

class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest() : host(1700000000000) {}

  // Loads the page; call again after changing what the page reads at load.
  void load() {
    page.reset();
    page = openPage("console", host);
    ASSERT_NE(page, nullptr);
    console = dynamic_cast<ConsolePage*>(page.get());
    ASSERT_NE(console, nullptr);
    query = std::make_unique<SceneQuery>(page->context().scene);
  }
  void useLayout(Layout layout, platform::Os os = platform::Os::ios) {
    applyLayout(host, layout);
    host.properties.os = os;
    load();
  }

  void call(const std::string& name, Json args = Json::array()) {
    if (!page) load();
    ASSERT_TRUE(page->callEntry(name, args)) << name;
  }
  void show() { call("show"); }

  // show, then the configuration answered with `data`.
  void showWith(const Json& data) {
    show();
    ASSERT_TRUE(host.replyOk(kConfig, data));
  }
  // Into the resource list of `type` ("1" to "4"), its list not answered.
  void openResourceList(int type = 1, Json isNeedAudit = 2) {
    showWith(configData({{type, "类型"}}, isNeedAudit));
    host.replyOk(kOnline, Json::array());
    ASSERT_TRUE(query->tap(Selector::text("类型")));
    ASSERT_NE(pages().exist.panel(), nullptr);
  }
  void answerResources(const Json& results, Json count = nullptr) {
    Json data = {{"results", results}};
    if (!count.is_null()) data["streamerResourceCount"] = count;
    ASSERT_TRUE(host.replyOk(kResourceList, data));
  }

  ConsolePages& pages() { return console->pages(); }
  Interaction& interaction() { return pages().interaction; }

  std::size_t sentCount(const std::string& suffix) const {
    std::size_t n = 0;
    for (const auto& r : host.sent()) n += r.url.ends_with(suffix) ? 1 : 0;
    return n;
  }
  const platform::HttpRequest* lastSent(const std::string& suffix) const {
    const platform::HttpRequest* found = nullptr;
    for (const auto& r : host.sent()) {
      if (r.url.ends_with(suffix)) found = &r;
    }
    return found;
  }
  std::size_t actionCount(const std::string& name) const {
    std::size_t n = 0;
    for (const auto& e : host.events()) {
      if (e.contains("action") && e["action"].value("name", "") == name) ++n;
    }
    return n;
  }

  bool shows(const std::string& text) const { return query->shows(text); }
  std::string screen() const { return query->screenText(); }
  bool tap(const std::string& text, int nth = 0) { return query->tap(Selector::text(text, nth)); }
  bool tapTag(const std::string& tag, int nth = 0) { return query->tap(Selector::tag(tag, nth)); }
  ui::View* byTag(const std::string& tag, int nth = 0) const {
    return query->find(Selector::tag(tag, nth));
  }
  ui::Rect frameOf(const ui::View* view) const {
    return page->context().scene.absoluteFrame(*view);
  }

  HeadlessHost host;
  std::unique_ptr<Page> page;
  ConsolePage* console = nullptr;
  std::unique_ptr<SceneQuery> query;
};

}  // namespace tulva::console::console_testing
