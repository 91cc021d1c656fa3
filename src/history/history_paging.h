#pragma once

// Paging by cursor, as the history list and the participant list do it: the
// cursor `finalID` is none before the first page, the `_id` of the last
// entry loaded while more pages may follow, and "" once a page came back
// empty. `isLoading` says a request runs; `needLoadMore` carries a wish for
// more that came while it ran.
//
// Only the reply to the latest request counts: a pull-down, a type switch
// or a closed page leaves an older request running, and its late reply must
// neither append a page twice nor land in the wrong list.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace tulva::history {

using Json = nlohmann::json;

class PagingState {
 public:
  const std::optional<std::string>& finalID() const { return finalID_; }
  bool isLoading() const { return isLoading_; }
  bool needLoadMore() const { return needLoadMore_; }
  bool isFirstPage() const { return !finalID_.has_value(); }
  bool atEnd() const { return finalID_.has_value() && finalID_->empty(); }

  // The next request asks for the first page.
  void restart() { finalID_.reset(); }
  // The next request continues after `id` ("" ends the list).
  void continueAfter(std::string id) { finalID_ = std::move(id); }

  // A request starts; returns the number its reply must show to count.
  std::uint64_t start() {
    isLoading_ = true;
    return ++latest_;
  }
  bool isLatest(std::uint64_t request) const { return request == latest_; }
  // The reply to the latest request came (whatever it says).
  void answered() { isLoading_ = false; }
  // Forgets the running request: its reply will not count.
  void abandon() {
    ++latest_;
    isLoading_ = false;
    needLoadMore_ = false;
  }

  // The list laid out its last row: true when the next page is to be asked
  // for now; while a request runs, the wish is kept for its end instead.
  bool lastRowLaidOut() {
    if (isLoading_) {
      needLoadMore_ = true;
      return false;
    }
    return !atEnd();
  }
  // After a reply: true when the kept wish for more is to be served now. A
  // request that the reply's own reload started already serves it, so this
  // never starts a second one beside it.
  bool takeNeedLoadMore() {
    const bool wanted = needLoadMore_;
    needLoadMore_ = false;
    return wanted && !isLoading_ && !atEnd();
  }

  // Moves the cursor after a page to `next` (the `_id` the list goes on
  // from). An empty page ends the list; so does a cursor that stays where
  // it was, since asking again would bring the same page back.
  void moveTo(bool emptyPage, std::string next) {
    if (emptyPage || (finalID_ && next == *finalID_)) next.clear();
    finalID_ = std::move(next);
  }

 private:
  std::optional<std::string> finalID_;
  bool isLoading_ = false;
  bool needLoadMore_ = false;
  std::uint64_t latest_ = 0;
};

// Rows kept in the service's order. A row whose `_id` is already kept is not
// kept again, so a reply that repeats rows (a retried page, a cursor the
// service did not honour) shows each row once.
class KeptRows {
 public:
  const std::vector<Json>& rows() const { return rows_; }
  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  const Json& operator[](std::size_t i) const { return rows_[i]; }

  void clear() {
    rows_.clear();
    ids_.clear();
  }
  // Keeps an object row unless its `_id` is kept already; other values are
  // no rows at all.
  void append(const Json& row) {
    if (!row.is_object()) return;
    const auto id = row.find("_id");
    if (id != row.end() && id->is_string() && !ids_.insert(id->get<std::string>()).second) return;
    rows_.push_back(row);
  }
  // The `_id` of the last kept row that has one, or "".
  std::string lastId() const { return lastIdOf(rows_); }

  // The `_id` of the last entry of `rows` that has one (as text), or "".
  static std::string lastIdOf(const std::vector<Json>& rows) {
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
      if (!it->is_object()) continue;
      const auto id = it->find("_id");
      if (id != it->end() && id->is_string()) return id->get<std::string>();
    }
    return "";
  }

 private:
  std::vector<Json> rows_;
  std::unordered_set<std::string> ids_;
};

}  // namespace tulva::history
