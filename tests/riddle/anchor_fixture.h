#pragma once

// A phone with the riddle's page objects as the overlay page holds them (the
// streamer's control panel with its winners list and lottery settings panel,
// and the watcher's riddle widget with its own winners list), on a headless
// host in virtual time, with a dispatcher that records what the widgets
// report when they close.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/page_context.h"
#include "foundation/tulva_string.h"
#include "headless/headless_host.h"
#include "headless/scene_query.h"
#include "overlay/overlay_context.h"
#include "overlay/riddle_shared.h"
#include "overlay/tulva_active_riddle_anchor.h"
#include "overlay/tulva_active_riddle_client.h"

namespace tulva::overlay::riddle_test {

using headless::HeadlessHost;
using headless::SceneQuery;
using headless::Selector;
using Json = nlohmann::json;

inline constexpr const char* kPoll = "streamer/hy_tag/get_specific_participant";
inline constexpr const char* kEnd = "streamer/hy_tag/modify_specific";
inline constexpr const char* kClose = "streamer/hy_tag/delete_specific";
inline constexpr const char* kReward = "streamer/hy_tag/set_specific_reward";

struct RecordingDispatcher : CurrentIdRegistry {
  std::vector<std::pair<int, std::string>> removed;
  void removeCurrentID(int type, const std::string& id) override { removed.emplace_back(type, id); }
};

// One loaded page: the objects are built after the host's properties are
// set, since the page reads its metrics when it loads.
struct RiddlePhone {
  explicit RiddlePhone(HeadlessHost& host)
      : page(host),
        overlay{page, dispatcher},
        active_riddle_client(overlay),
        active_riddle_anchor(overlay),
        query(page.scene) {}

  PageContext page;
  RecordingDispatcher dispatcher;
  OverlayContext overlay;
  ActiveRiddleClient active_riddle_client;
  ActiveRiddleAnchor active_riddle_anchor;
  SceneQuery query;
};

inline Json riddleRecord(Json extra = Json::object()) {
  Json record = {{"_id", "r1"},
                 {"t", 3},
                 {"ads",
                  {{"t", 3},
                   {"title", "猜一字"},
                   {"riddleTips", "一口咬掉牛尾巴"},
                   {"riddleAnswer", "告"},
                   {"participatePrice", 0}}}};
  for (auto& [key, value] : extra.items()) record[key] = value;
  return record;
}

inline Json people(int n, const std::string& prefix = "观众") {
  Json list = Json::array();
  for (int i = 1; i <= n; ++i) {
    list.push_back({{"nickname", prefix + std::to_string(i)},
                    {"avatar", "http://cdn.test/a" + std::to_string(i) + ".png"}});
  }
  return list;
}

class RiddleTest : public ::testing::Test {
 protected:
  void SetUp() override { host.presetCache(keys::TULVA_CONFIG_STREAMER_TOKEN, "tok"); }

  // Loads the page with the host as it stands (change host.properties first
  // for another phone).
  RiddlePhone& phone() {
    if (!phone_) phone_ = std::make_unique<RiddlePhone>(host);
    return *phone_;
  }
  SceneQuery& query() { return phone().query; }
  ActiveRiddleAnchor& anchor() { return phone().active_riddle_anchor; }
  ActiveRiddleAnchorDraw& draw() { return anchor().anchorDraw(); }
  // The control panel's winners list.
  ActiveRiddleUserList& list() { return anchor().userList(); }
  ActiveRiddleClient& client() { return phone().active_riddle_client; }

  bool tap(const std::string& text, int nth = 0) { return query().tap(Selector::text(text, nth)); }
  bool tapImage(const std::string& name, int nth = 0) {
    return query().tap(Selector::image(name, nth));
  }
  bool shows(const std::string& text) { return query().shows(text); }
  bool showsImage(const std::string& name) { return query().visible(Selector::image(name)); }

  // Requests sent to `suffix` so far.
  std::vector<platform::HttpRequest> sentTo(const std::string& suffix) const {
    std::vector<platform::HttpRequest> found;
    for (const auto& request : host.sent()) {
      if (request.url.size() >= suffix.size() &&
          request.url.compare(request.url.size() - suffix.size(), suffix.size(), suffix) == 0) {
        found.push_back(request);
      }
    }
    return found;
  }
  static std::vector<std::string> formKeys(const platform::HttpRequest& request) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : request.form.items()) keys.push_back(key);
    return keys;
  }

  // The streamer's panel, shown and answered once.
  void showAnchor(Json extra = Json::object()) {
    anchor().show(riddleRecord(std::move(extra)));
    ASSERT_TRUE(host.replyOk(kPoll, Json::object()));
  }
  // The panel in its ended state with `guessers` right guessers.
  void showEndedAnchor(int guessers) {
    anchor().show(riddleRecord());
    ASSERT_TRUE(host.replyOk(kPoll, {{"riddleStatus", 2},
                                     {"guessCount", guessers},
                                     {"count", guessers * 3},
                                     {"guessUserList", people(guessers)}}));
  }
  // The streamer taps "开奖" on the ended board, fills the settings panel in
  // and taps its "开奖".
  void drawFromPanel(const std::string& prize, const std::string& number) {
    ASSERT_TRUE(tap("开奖"));
    ASSERT_TRUE(draw().isShown());
    ASSERT_TRUE(query().type(Selector::hint("输入奖品名称"), prize));
    ASSERT_TRUE(query().type(Selector::hint("输入抽奖人数"), number));
    ASSERT_TRUE(tap("开奖", -1));
  }

  // Create operations of views showing `assetName` in the scene's change
  // stream since the last call.
  int createdImages(const std::string& assetName) {
    int n = 0;
    for (const Json& op : phone().page.scene.takeChanges()) {
      if (op.value("op", "") != "create") continue;
      const Json& props = op["props"];
      if (props.contains("source") && props["source"].value("name", "") == assetName) ++n;
    }
    return n;
  }

  HeadlessHost host;

 private:
  std::unique_ptr<RiddlePhone> phone_;
};

}  // namespace tulva::overlay::riddle_test
