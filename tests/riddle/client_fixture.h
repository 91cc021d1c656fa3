#pragma once

// A watcher's phone with the riddle widget and the winners list it owns,
// lent the page the way the overlay page lends it, and a dispatcher that
// only records what the widget reports back.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/page_context.h"
#include "headless/headless_host.h"
#include "headless/scene_query.h"
#include "overlay/overlay_context.h"
#include "overlay/riddle_shared.h"
#include "overlay/tulva_active_riddle_client.h"
#include "overlay/tulva_active_riddle_user_list.h"
#include "ui/text_field.h"

namespace tulva::overlay::riddle_client_test {

using headless::HeadlessHost;
using headless::SceneQuery;
using headless::Selector;

inline constexpr const char* kGuessUrl = "v2/hy_streamer_tag/post_participate";
inline constexpr const char* kResultUrl = "v2/hy_streamer_tag/get_interaction_result";
inline constexpr const char* kAnswerHint = "请输入您的答案";

class RecordingRegistry : public CurrentIdRegistry {
 public:
  void removeCurrentID(int type, const std::string& id) override { removed.emplace_back(type, id); }
  std::vector<std::pair<int, std::string>> removed;
};

// The riddle widget of one loaded overlay page.
struct RiddleOverlay {
  explicit RiddleOverlay(HeadlessHost& host) : page(host) {}
  PageContext page;
  RecordingRegistry registry;
  OverlayContext overlay{page, registry};
  ActiveRiddleClient client{overlay};
  ActiveRiddleUserList& userList = client.userList();
  SceneQuery query{page.scene};
};

inline Json guesser(const std::string& nickname) {
  return {{"nickname", nickname}, {"avatar", "http://cdn.example/" + nickname + ".png"}};
}

// A running riddle as the dispatcher hands it over: 4 guesses, 1 right.
inline Json riddle(const std::string& id = "r1") {
  return {{"_id", id},
          {"t", 3},
          {"ads",
           {{"t", 3},
            {"title", "猜一个字"},
            {"riddleTips", "一口咬掉牛尾巴"},
            {"participatePrice", 0},
            {"riddleAnswer", "告"}}},
          {"count", 4},
          {"guessCount", 1},
          {"riddleStatus", 1},
          {"guessUserList", Json::array({guesser("阿一")})}};
}

class RiddleClientTest : public ::testing::Test {
 protected:
  // The page loads on first use, so a test sets orientation, platform or
  // user on `host.properties` first.
  RiddleOverlay& o() {
    if (!overlay_) overlay_ = std::make_unique<RiddleOverlay>(host);
    return *overlay_;
  }
  ActiveRiddleClient& client() { return o().client; }
  SceneQuery& query() { return o().query; }
  void closePage() { overlay_.reset(); }

  void landscape() {
    host.properties.portrait = false;
    host.properties.screen = {667, 375};
  }
  void halfScreen() { host.properties.fullScreen = false; }

  // Opens the riddle; the result request that `show` sends stays pending.
  ui::View* open(const Json& record = riddle()) { return client().show(record); }
  // Opens the riddle and answers the result request with nothing new.
  void openAnswered(const Json& record = riddle()) {
    open(record);
    host.replyOk(kResultUrl, Json::object());
  }

  // The dispatcher's order: page metrics first, then the widget.
  void rotate(bool fullScreen, bool portrait) {
    const double shortSide = 375, longSide = 667;
    const double w = portrait ? shortSide : longSide;
    const double h = portrait ? longSide : shortSide;
    host.properties.fullScreen = fullScreen;
    host.properties.portrait = portrait;
    host.properties.screen = {w, h};
    o().page.metrics.updateLayout(fullScreen, portrait, w, h);
    client().updateLayout(fullScreen, portrait, w, h);
  }

  bool shows(const std::string& text) { return query().shows(text); }
  bool showsImage(const std::string& name) { return query().visible(Selector::image(name)); }
  std::string screen() { return query().screenText(); }

  bool type(const std::string& answer) { return query().type(Selector::hint(kAnswerHint), answer); }
  bool tapGuess() { return query().tap(Selector::text("我猜")); }
  bool guess(const std::string& answer) { return type(answer) && tapGuess(); }

  // The "我猜" button: the view that takes the tap under its label.
  ui::View* guessButton() {
    ui::View* label = query().find(Selector::text("我猜"));
    return label != nullptr ? label->parent() : nullptr;
  }
  ui::TextField* answerField() {
    return static_cast<ui::TextField*>(query().find(Selector::tag("riddle_user_input")));
  }
  ui::View* board() { return query().find(Selector::tag("riddle_user_board")); }

  std::vector<platform::HttpRequest> sentTo(const std::string& suffix) const {
    std::vector<platform::HttpRequest> out;
    for (const auto& r : host.sent()) {
      if (r.url.ends_with(suffix)) out.push_back(r);
    }
    return out;
  }
  std::size_t pendingTo(const std::string& suffix) const {
    std::size_t n = 0;
    for (const auto& p : host.pending()) n += p.request.url.ends_with(suffix) ? 1 : 0;
    return n;
  }
  std::vector<std::string> actionNames() const {
    std::vector<std::string> names;
    for (const auto& e : host.events()) {
      if (e.contains("action")) names.push_back(e["action"]["name"].get<std::string>());
    }
    return names;
  }

  // The count strip as a person reads it.
  std::string shownCounts() {
    std::string seen;
    for (const std::string& text : query().screen()) {
      if (text.starts_with("已猜总数") || text.starts_with("猜对次数")) {
        seen += (seen.empty() ? "" : " ") + text;
      }
    }
    return seen;
  }

  HeadlessHost host;

 private:
  std::unique_ptr<RiddleOverlay> overlay_;
};

}  // namespace tulva::overlay::riddle_client_test
