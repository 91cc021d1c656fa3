#pragma once

// The console page `tulva_main`: where a streamer starts working with
// interactions. It fetches the streamer's console configuration, keeps the
// parts later pages need in the host cache, and lists the interaction types
// the service allows, with a row for the interaction running in the room
// (outside portrait full screen). Every later console page opens over it in
// the console's root view.
//
// Contents:
//   Interaction    page object `interaction`: the type list
//   ConsolePage    the loaded console page, owner of every console page object

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "console/console_context.h"
#include "console/tulva_head.h"
#include "foundation/callback_guard.h"
#include "foundation/page.h"
#include "ui/label.h"
#include "ui/list_view.h"
#include "ui/view.h"

namespace tulva::console {

using Json = nlohmann::json;

class Interaction {
 public:
  explicit Interaction(ConsoleContext& ctx);
  Interaction(const Interaction&) = delete;
  Interaction& operator=(const Interaction&) = delete;

  // --- entry functions ---
  // Clears the console's cache keys, builds the page and starts the first
  // load. `args` is not used.
  void show(const Json& args);
  // New orientation and full-screen state; re-aligns the panel in portrait
  // half screen. Nothing happens before `show`.
  void updateLayout(bool fullScreen, bool portrait, double width, double height);

  // --- building and closing ---
  void onCreate();
  // Closes the header, the resource list and the history list, then this
  // page. A second call does nothing.
  void onDestroy();

  // --- Android window growth, registered once when the console loads ---
  // A taller window: the screen height follows it and, outside portrait
  // half screen, every open console and history page is laid out again.
  void onWindowLaidOut();
  // Puts the panel in the console layout's place for the current screen
  // and lays the header, the list and the empty label out again.
  void layoutPanel();

  // --- what is on screen, for other pages, hosts and tests ---
  ui::View* panel() const { return views_ ? views_->panel : nullptr; }
  bool isLoading() const { return state_.isLoading; }
  const Json& interactionData() const { return state_.interactionData; }
  const Json& onLineData() const { return state_.onLineData; }

 private:
  struct Views {
    ui::View* panel = nullptr;
    HeadObj headObj;
    ui::ListView* collectionView = nullptr;
    ui::Label* noGameLabel = nullptr;
  };
  struct State {
    Json interactionData;  // decoded streamer/hy_config reply, or null
    Json onLineData;       // decoded get_list_online reply, or null
    bool isLoading = false;
  };

  // Load: configuration, then (outside portrait full screen) the running tag.
  void load();
  void onConfigReply(const Json& reply);
  void applyPermission(const Json& reply);
  void storeConfig(const Json& data);
  void requestOnline();
  void onOnlineReply(const Json& reply);
  // Every end of a load, early ones included.
  void endLoad();

  // The list.
  bool hasRunningTag() const;
  int typeRowCount() const;
  ui::ListView::DataSource dataSource();
  void buildRunningRow(ui::View& cell);
  void buildTypeRow(ui::View& cell, int row);
  void onRunningRowTapped();
  void onTypeRowTapped(int row);

  void onBackTapped();

  ConsoleContext& ctx_;
  std::optional<Views> views_;
  State state_;
  CallbackGuard guard_;
};

// The loaded console page: its context, the console's root view and every
// console page object, lent to each other through one ConsoleContext.
class ConsolePage : public Page {
 public:
  explicit ConsolePage(platform::Host& host);
  ~ConsolePage() override;

  PageContext& context() override { return page_; }
  // "show" [args], "onDestroy" [], "updateLayout" [fullScreen, portrait,
  // width, height], and "module:entry" for the entries of every console
  // page object (console_modules.h), such as "history_draw:show" [].
  bool callEntry(const std::string& name, const nlohmann::json& args) override;

  ConsolePages& pages();

 private:
  struct Parts;
  PageContext page_;
  std::unique_ptr<Parts> parts_;
  CallbackGuard windowGuard_;
};

}  // namespace tulva::console
