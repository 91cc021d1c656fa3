#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tulva::service {

// When a tag's state goes out to the phones. Counts change far more often
// than a phone needs to redraw, so a tag gets at most one sync per window;
// but a change after a quiet spell goes out at once instead of waiting for
// the window to pass. A change within the window of the last sync goes out at
// the window's end, as one message with the latest state.
class SyncPacer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SyncPacer(Clock::duration window) : window_(window) {}

  // A committed change of `tagId`; `guessersChanged` when its right guessers did.
  void changed(const std::string& tagId, bool guessersChanged);
  // An ended tag: a sync still waiting for it is not sent.
  void forget(const std::string& tagId) { tags_.erase(tagId); }

  struct Due {
    std::string tagId;
    bool guessersChanged = false;
  };
  // The changed tags that may be sent at `now`, each counted as sent then.
  std::vector<Due> takeDue(Clock::time_point now);
  // When the next changed tag becomes due; nothing when none waits.
  std::optional<Clock::time_point> nextDue() const;
  // When the change that has waited longest for its sync was made.
  std::optional<Clock::time_point> oldestWaiting() const;

 private:
  struct Entry {
    std::optional<Clock::time_point> lastSent;
    bool pending = false;
    bool guessersChanged = false;
    Clock::time_point pendingSince{};
  };
  Clock::duration window_;
  std::unordered_map<std::string, Entry> tags_;
};

}  // namespace tulva::service
