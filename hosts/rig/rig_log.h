#pragma once

// One phone's recent history as its panels show it (网络, 推送, 事件), kept
// by the rig rather than by a tab, so a tab that connects or reloads sees
// what happened before it came, start-up requests included. Bounded: each
// panel keeps its latest entries.

#include <cstddef>
#include <deque>
#include <nlohmann/json.hpp>

namespace tulva::rig {

class PhoneLog {
 public:
  static constexpr std::size_t kEntriesPerPanel = 400;

  // Keeps a phone event (as sent to tabs) in the panel its kind belongs to;
  // events that only describe the phone itself are not history.
  void add(const nlohmann::json& event);
  // {"net": [...], "push": [...], "events": [...]}, oldest first.
  nlohmann::json panels() const;

 private:
  std::deque<nlohmann::json> net_;
  std::deque<nlohmann::json> push_;
  std::deque<nlohmann::json> events_;
};

}  // namespace tulva::rig
