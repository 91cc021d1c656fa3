#pragma once

// The like widget on its own: a page context on a headless host, and an
// overlay context whose dispatcher only records the widget's closing reports.
// Tests drive the widget the way the dispatcher does (show, showAnchor,
// updateMqttData, updateLikeEnd, onDestroy) and act on the screen as a
// person would.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/page_context.h"
#include "foundation/tulva_string.h"
#include "headless/headless_host.h"
#include "headless/scene_query.h"
#include "overlay/overlay_context.h"
#include "overlay/tulva_active_like.h"
#include "ui/label.h"
#include "ui/misc_views.h"

namespace tulva::overlay::like_test {

using headless::HeadlessHost;
using headless::SceneQuery;
using headless::Selector;

class RecordingRegistry : public CurrentIdRegistry {
 public:
  void removeCurrentID(int type, const std::string& id) override { calls.emplace_back(type, id); }
  std::vector<std::pair<int, std::string>> calls;
};

inline constexpr const char* kParticipate = "v2/hy_streamer_tag/post_participate";
inline constexpr const char* kWatcherView = "v2/hy_streamer_tag/get_specific";
inline constexpr const char* kStreamerView = "streamer/hy_tag/get_specific";
inline constexpr const char* kDelete = "streamer/hy_tag/delete_specific";

inline Json likeRecord(double count = 0, const std::string& id = "like1") {
  return Json{
      {"_id", id},
      {"t", 4},
      {"ads", {{"t", 4}, {"title", "为主播点赞"}, {"likeImage", "https://cdn.test/star.png"}}},
      {"count", count}};
}

class LikeFixture : public ::testing::Test {
 protected:
  LikeFixture() { like.emplace(overlay); }

  // Watcher mode, with the watcher's-view request answered by `serviceCount`
  // (or left unanswered when it is null).
  void openAsWatcher(double recordCount = 0, const Json& serviceCount = nullptr) {
    like->show(likeRecord(recordCount));
    if (!serviceCount.is_null()) {
      ASSERT_TRUE(host.replyOk(kWatcherView, {{"count", serviceCount}}));
    } else {
      ASSERT_TRUE(host.reply(kWatcherView, Json{{"status", 1}}));
    }
  }

  void openAsStreamer(double recordCount = 0) { like->showAnchor(likeRecord(recordCount)); }

  void tapLike() { ASSERT_TRUE(query.tap(Selector::image("TULVA_FAVOR_BUTTON"))); }

  std::vector<platform::HttpRequest> sentTo(const std::string& suffix) const {
    std::vector<platform::HttpRequest> out;
    for (const auto& r : host.sent()) {
      if (r.url.size() >= suffix.size() &&
          r.url.compare(r.url.size() - suffix.size(), suffix.size(), suffix) == 0)
        out.push_back(r);
    }
    return out;
  }
  std::vector<platform::HttpRequest> likeRequests() const { return sentTo(kParticipate); }
  // Each like request as (batchId, count).
  std::vector<std::pair<std::string, int>> likeBatches() const {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& r : likeRequests())
      out.emplace_back(r.form.value("batchId", ""), r.form.value("count", -1));
    return out;
  }
  std::vector<int> likeCounts() const {
    std::vector<int> counts;
    for (const auto& r : likeRequests()) counts.push_back(r.form.value("count", -1));
    return counts;
  }

  // The total on the like button, as a person reads it ("" when not shown).
  std::string shownTotal() const {
    auto* label = dynamic_cast<ui::Label*>(query.find(Selector::tag("like_total")));
    return label == nullptr ? std::string() : label->text();
  }
  const ui::Label* totalLabel() const {
    return dynamic_cast<ui::Label*>(query.find(Selector::tag("like_total")));
  }

  // A view by tag whether or not it is visible (burst views hide when idle).
  ui::View* anyByTag(const std::string& tag) { return findTag(page.scene.root(), tag); }
  ui::SvgaPlayer* burst(int i) {
    return dynamic_cast<ui::SvgaPlayer*>(anyByTag("like_burst_" + std::to_string(i)));
  }
  std::vector<int> playingBursts() {
    std::vector<int> out;
    for (int i = 1; i <= 9; ++i) {
      if (burst(i) != nullptr && burst(i)->playing()) out.push_back(i);
    }
    return out;
  }

  HeadlessHost host;
  PageContext page{host};
  RecordingRegistry registry;
  OverlayContext overlay{page, registry};
  SceneQuery query{page.scene};
  std::optional<ActiveLike> like;

 private:
  static ui::View* findTag(ui::View& view, const std::string& tag) {
    if (view.tag() == tag) return &view;
    for (const auto& child : view.children()) {
      if (ui::View* hit = findTag(*child, tag)) return hit;
    }
    return nullptr;
  }
};

}  // namespace tulva::overlay::like_test
