#pragma once

// The resource list, page object `exist`: the streamer's own resources and
// the official ones of the type chosen on the console page, each with its
// review state where that matters. From here the streamer opens a resource
// in the editor frame, deletes an own one, creates a new one (at most ten
// own resources per type) or reads the type's guide.
//
// Contents, in the order the behaviour happens:
//   open       show (builds through onCreate and starts the first load)
//   update     updateExist (the editor frame reloads the list after a save)
//   delete     showWindow (iOS: the row's swipe button; Android: long press)
//   layout     layoutPanel (the window grew)
//   close      onDestroy

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "console/console_context.h"
#include "console/tulva_head.h"
#include "foundation/callback_guard.h"
#include "ui/list_view.h"
#include "ui/view.h"

namespace tulva::console {

class Exist {
 public:
  // At most this many own resources per type.
  static constexpr int kResourceLimit = 10;

  explicit Exist(ConsoleContext& ctx);
  Exist(const Exist&) = delete;
  Exist& operator=(const Exist&) = delete;

  // --- open ---
  // Builds the page over the console and starts the first load. Returns the
  // panel (null while the console itself is not open). While the page is
  // open a second call only returns the panel.
  ui::View* show();
  void onCreate();

  // --- update ---
  // Reloads the list with the cached token and type, whether or not a pull
  // is under way; the later reply wins.
  void updateExist();

  // --- delete ---
  // Opens the delete window for row `row` (its place does not depend on
  // the touch that led here).
  void showWindow(int row);

  // --- layout ---
  // Puts the panel in the console layout's place for the current screen
  // and lays its header, list and delete window out again.
  void layoutPanel();

  // --- close ---
  // A second call does nothing.
  void onDestroy();

  // --- what is on screen, for other pages, hosts and tests ---
  ui::View* panel() const { return views_ ? views_->panel : nullptr; }
  bool isNeedAudit() const { return state_.isNeedAudit; }
  const nlohmann::json& existData() const { return state_.existData; }
  // True when the new button refuses: ten own resources by the service's
  // count or by the rows listed.
  bool limitReached() const;

 private:
  struct Views {
    ui::View* panel = nullptr;
    HeadObj headObj;
    ui::ListView* collectionView = nullptr;
    ui::View* deleteWindow = nullptr;  // on the console's root, over everything
    int deleteWindowRow = 0;           // the row it would delete
  };
  struct State {
    nlohmann::json existData;  // decoded get_list reply, or null
    bool isLoading = false;
    bool isNeedAudit = false;
    std::string markName;  // the type text at onCreate
    // Counts the list replies, so a late delete reply knows whether the
    // rows it would restore are still the ones on screen.
    std::uint64_t listVersion = 0;
  };
  // A row taken out of the list while its delete request runs.
  struct DeletedRow {
    nlohmann::json record;
    int row = 0;
    std::optional<std::string> followerId;  // the row after it, if any
    std::uint64_t listVersion = 0;
  };

  void onPullDown();
  void requestList(std::optional<std::string> token, std::optional<std::string> type);
  void onListReply(const nlohmann::json& reply);

  void onNewTapped();
  void onRowTapped(int row);
  void closeWindow();
  void deleteRow(int row);
  // A refused or failed delete puts the row and the count back.
  void onDeleteReply(const nlohmann::json& reply, const DeletedRow& deleted);

  const nlohmann::json* results() const;
  const nlohmann::json* entry(int row) const;
  int rowCount() const;
  ui::ListView::DataSource dataSource();
  void buildRow(ui::View& cell, int row);

  ConsoleContext& ctx_;
  std::optional<Views> views_;
  State state_;
  CallbackGuard guard_;
};

}  // namespace tulva::console
