#pragma once

// One phone's recent history as its panels show it (网络, 推送, 事件), kept
// by the rig rather than by a tab, so a tab that connects or reloads sees
// what happened before it came, start-up requests included. Bounded: each
// panel keeps its latest entries, by count and by size (replies can be
// large, and a rig holds a dozen drawn phones).

#include <cstddef>
#include <deque>
#include <nlohmann/json.hpp>

namespace tulva::rig {

class PhoneLog {
 public:
  static constexpr std::size_t kEntriesPerPanel = 400;
  static constexpr std::size_t kBytesPerPanel = 4 * 1024 * 1024;

  // Keeps a phone event (as sent to tabs) in the panel its kind belongs to;
  // events that only describe the phone itself are not history.
  void add(const nlohmann::json& event);
  // {"net": [...], "push": [...], "events": [...]}, oldest first.
  nlohmann::json panels() const;

 private:
  struct Panel {
    std::deque<std::pair<nlohmann::json, std::size_t>> entries;  // with its size as text
    std::size_t bytes = 0;
    void keep(const nlohmann::json& event);
    nlohmann::json list() const;
  };
  Panel net_;
  Panel push_;
  Panel events_;
};

}  // namespace tulva::rig
