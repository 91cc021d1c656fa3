#pragma once

// A room as one watcher's (or the streamer's) phone sees it: a headless
// host, the overlay page loaded on it the way every host loads it, and the
// screen as a person reads it. Tests act through the page's entry functions,
// the service's replies and taps on visible views.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "foundation/tulva_string.h"
#include "headless/headless_host.h"
#include "headless/scene_query.h"
#include "overlay/tulva_active_main.h"
#include "pages/pages.h"

namespace tulva::overlay::testing {

using headless::HeadlessHost;
using headless::SceneQuery;
using headless::Selector;
using Json = nlohmann::json;

constexpr std::int64_t kNowMs = 1700000000000;

inline const char* kWatcherInfo = "v2/get_watcher_info";
inline const char* kTagList = "v2/hy_streamer_tag/get_list";
inline const char* kWatcherView = "v2/hy_streamer_tag/get_specific";
inline const char* kParticipate = "v2/hy_streamer_tag/post_participate";
inline const char* kStreamerView = "streamer/hy_tag/get_specific";
inline const char* kEndTag = "streamer/hy_tag/delete_specific";
inline const char* kBeacon = "track/v4/va.gif";

// A vote tag with the given option counts; options are named A, B, C, ...
inline Json voteTag(const std::string& id, const std::vector<int>& counts, int optionDisplay = 1,
                    Json price = 0) {
  Json options = Json::array();
  Json live = Json::array();
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const std::string name(1, static_cast<char>('A' + i));
    options.push_back({{"title", name}, {"pic", "http://cdn/" + name + ".png"}});
    live.push_back({{"count", counts[i]}});
  }
  Json ads = {
      {"t", 1}, {"title", "今晚吃什么"}, {"options", options}, {"optionDisplay", optionDisplay}};
  if (!price.is_null()) ads["participatePrice"] = price;
  return {{"_id", id}, {"t", 1}, {"ads", ads}, {"options", live}, {"isDeleted", false}};
}

// A like drive and a riddle as their documents carry them.
inline Json likeTag(const std::string& id) {
  return {{"_id", id},
          {"t", 4},
          {"ads", {{"t", 4}, {"title", "点亮主播"}, {"likeImage", "http://cdn.example/like.png"}}},
          {"count", 10}};
}

inline Json riddleTag(const std::string& id) {
  return {{"_id", id},
          {"t", 3},
          {"ads",
           {{"t", 3},
            {"title", "猜一个字"},
            {"riddleTips", "一口咬掉牛尾巴"},
            {"participatePrice", 0}}},
          {"count", 0},
          {"guessCount", 0}};
}

inline Json message(const std::string& type, const Json& msg) {
  return {{"type", type}, {"msg", msg}};
}

class OverlayTest : public ::testing::Test {
 protected:
  OverlayTest() : host(kNowMs) {
    host.hostSettings.set("beacon.production", "http://stats.example/track/v4/va.gif");
    host.hostSettings.set("beacon.test", "http://stats-test.example/track/v4/va.gif");
  }

  // Loads the page; call again after changing host properties that the page
  // reads at load (screen, orientation, environment).
  void load() {
    page.reset();
    page = openPage("overlay", host);
    ASSERT_NE(page, nullptr);
    overlay = dynamic_cast<OverlayPage*>(page.get());
    ASSERT_NE(overlay, nullptr);
    query = std::make_unique<SceneQuery>(page->context().scene);
  }

  void call(const std::string& name, Json args = Json::array()) {
    if (!page) load();
    ASSERT_TRUE(page->callEntry(name, args)) << name;
  }
  void showWatcher() { call("show"); }
  void showStreamer(const Json& tag) { call("show", Json::array({tag})); }
  void push(const std::string& type, const Json& msg) {
    call("updateActive", Json::array({message(type, msg)}));
  }

  // The watcher-info and tag-list round that a watcher's `show` starts,
  // ending with `documents` being fetched (not yet answered).
  void joinRoom(const std::vector<std::string>& documents) {
    showWatcher();
    ASSERT_TRUE(host.replyOk(kWatcherInfo, {{"streamer_id", "s1"}, {"watcherToken", "wt"}}));
    Json cdn = Json::array();
    for (const std::string& d : documents) cdn.push_back("http://cdn.example/tags/" + d);
    ASSERT_TRUE(host.replyOk(kTagList, {{"cdn", cdn}}));
  }

  // Requests sent since the last call whose address ends with `suffix`.
  std::vector<platform::HttpRequest> sentTo(const std::string& suffix) {
    std::vector<platform::HttpRequest> found;
    const auto& all = host.sent();
    for (std::size_t i = seen_; i < all.size(); ++i) {
      if (all[i].url.ends_with(suffix)) found.push_back(all[i]);
    }
    return found;
  }
  // Forgets the requests sent so far for sentTo.
  void markSent() { seen_ = host.sent().size(); }
  std::size_t pendingTo(const std::string& suffix) const {
    return static_cast<std::size_t>(
        std::count_if(host.pending().begin(), host.pending().end(),
                      [&](const auto& p) { return p.request.url.ends_with(suffix); }));
  }

  bool shows(const std::string& text) const { return query->shows(text); }
  std::string screen() const { return query->screenText(); }
  bool tap(const std::string& text) { return query->tap(Selector::text(text)); }
  bool tapImage(const std::string& name) { return query->tap(Selector::image(name)); }
  bool tapTag(const std::string& tag) { return query->tap(Selector::tag(tag)); }

  const std::map<std::string, std::string>& current() const {
    return overlay->active_main.currentIDTable();
  }

  HeadlessHost host;
  std::unique_ptr<Page> page;
  OverlayPage* overlay = nullptr;
  std::unique_ptr<SceneQuery> query;

 private:
  std::size_t seen_ = 0;
};

}  // namespace tulva::overlay::testing
