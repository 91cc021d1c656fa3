#pragma once

// The overlay page `tulva_active_main`: the page a host opens over the video
// of a live room. It keeps at most one interaction on screen, routes the
// room's push messages to the widget of the type they name, takes a second
// look at the room when the window comes back from the background, and
// passes layout changes on.
//
// Two modes, chosen by `show`: without an argument the page follows the
// room as a watcher; with a tag (handed over by the console's start
// sequence) it shows that tag's widget in streamer mode and nothing else.

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "foundation/callback_guard.h"
#include "foundation/interaction_type.h"
#include "foundation/page.h"
#include "overlay/overlay_context.h"
#include "overlay/tulva_active_like.h"
#include "overlay/tulva_active_riddle_anchor.h"
#include "overlay/tulva_active_riddle_client.h"
#include "overlay/tulva_active_vote.h"
#include "ui/view.h"

namespace tulva::overlay {

// The widgets the dispatcher opens, feeds and closes; the page owns them.
struct OverlayWidgets {
  ActiveVote& activeVote;
  ActiveLike& active_like;
  ActiveRiddleClient& active_riddle_client;
  ActiveRiddleAnchor& active_riddle_anchor;
};

// The dispatcher, page object `active_main`.
class ActiveMain : public CurrentIdRegistry {
 public:
  ActiveMain(OverlayContext& overlay, OverlayWidgets widgets)
      : overlay_(overlay), widgets_(widgets) {}
  ~ActiveMain() override;
  ActiveMain(const ActiveMain&) = delete;
  ActiveMain& operator=(const ActiveMain&) = delete;

  // --- entry functions ---
  // `args` null: watcher mode. Otherwise the tag (JSON text or decoded):
  // streamer mode.
  void show(const Json& args);
  // A push message: {"type": ..., "msg": ...}, JSON text or decoded.
  void updateActive(const Json& args);
  void onDestroy();
  void updateLayout(bool fullScreen, bool portrait, double width, double height);

  // --- the widgets' closing contract ---
  void removeCurrentID(int type, const std::string& id) override;

  // --- what is on screen, for hosts and tests ---
  // Kind ("vote", "riddle", "like") to the `_id` shown.
  const std::map<std::string, std::string>& currentIDTable() const { return state_.currentIDTable; }
  bool isAnchor() const { return state_.isAnchor; }
  ui::View* rootView() const { return views_ ? views_->root : nullptr; }

 private:
  // Watcher mode: who is watching, then what runs in the room.
  void requestWatcherInfo();
  void saveWatcherInfo(const Json& reply);
  void requestTagList();
  void onTagList(const Json& reply);
  void onTagDocument(const Json& reply);
  void openWatcherWidget(std::optional<InteractionType> type, const Json& record);
  void openAnchorWidget(std::optional<InteractionType> type, const Json& record);

  // Push messages.
  void onCreateTag(const Json& msg);
  void onRemoveTag(const Json& msg);
  void routeEnd(const Json& msg);
  // A riddle's end that names lucky watchers is shown with the ones the
  // service names, or not at all: whoever else reaches the room's topic
  // must not choose them.
  void confirmDraw(const Json& msg);
  void onSyncTag(const Json& msg);

  // True when the interaction `id` should be shown: nothing is on screen, or
  // something else was and has just been closed.
  bool oneAtATime(const std::string& id);
  void removeAll();
  // The room no longer lists what is on screen, and its end message may
  // have been lost with the push link: ask the service for each shown
  // interaction's final state and end it as that message would have.
  void endWhatEndedMeanwhile();
  void onFinalState(const std::string& kind, const std::string& id, const Json& reply);
  void removeOne(const std::string& kind);
  void setCurrent(InteractionType type, const Json& record);
  void finishCheck();

  // Window callbacks.
  void registerWindowCallbacks();
  void onWindowHidden();
  void onWindowShown();
  void onWindowLaidOut();
  void onPushLinkRestored();

  void ensureRootView();
  bool hasStreamerId() const;

  struct Views {
    ui::View* root = nullptr;  // under every widget, the whole screen
  };

  struct State {
    std::map<std::string, std::string> currentIDTable;
    bool isAnchor = false;
    // The window came back from the background: look at the room again.
    bool needCheckDataUpdate = false;
    bool isChecking = false;
    // It went away again while a check ran: one more check when it returns.
    bool needSecondCheck = false;
    // The push link came back: the check that runs or follows may find an
    // interaction that ended while no message could arrive.
    bool pushLinkWasLost = false;
    // Interactions whose end has been shown: nothing to catch up on.
    std::set<std::string> endShown;
  };

  OverlayContext& overlay_;
  OverlayWidgets widgets_;
  std::optional<Views> views_;
  State state_;
  CallbackGuard guard_;
};

// The loaded overlay page: its context, the dispatcher and the widgets it
// dispatches to, which are lent the page and the dispatcher through one
// OverlayContext.
class OverlayPage : public Page {
 public:
  explicit OverlayPage(platform::Host& host);
  ~OverlayPage() override;

  PageContext& context() override { return page_; }
  // "show" [tag], "updateActive" [message], "onDestroy" [],
  // "updateLayout" [fullScreen, portrait, width, height].
  bool callEntry(const std::string& name, const nlohmann::json& args) override;

 private:
  PageContext page_;

 public:
  // The page objects, named as documented. The dispatcher comes first, so
  // that the context can lend it and it outlives every widget that may
  // report its closing to it.
  ActiveMain active_main;

 private:
  OverlayContext overlay_;

 public:
  ActiveVote activeVote;
  ActiveLike active_like;
  ActiveRiddleClient active_riddle_client;
  ActiveRiddleAnchor active_riddle_anchor;
};

}  // namespace tulva::overlay
