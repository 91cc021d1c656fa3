/*
 * Gathers changes per tag and hands each tag out at most once per window. changed() marks an
 * entry, nextDue() tells the caller when to come back, and takeDue() collects what is ready and
 * drops idle entries. Nothing here locks or sets a timer, so calls must not overlap.
 */
#include "sync_pacer.h"

namespace tulva::service {

void SyncPacer::changed(const std::string& tagId, bool guessersChanged) {
  Entry& entry = tags_[tagId];
  // Later changes keep the first one's time, which oldestWaiting() reports.
  if (!entry.pending) entry.pendingSince = Clock::now();
  entry.pending = true;
  entry.guessersChanged = entry.guessersChanged || guessersChanged;
}

std::vector<SyncPacer::Due> SyncPacer::takeDue(Clock::time_point now) {
  std::vector<Due> due;
  for (auto it = tags_.begin(); it != tags_.end();) {
    Entry& entry = it->second;
    const bool windowOver = !entry.lastSent || *entry.lastSent + window_ <= now;
    if (entry.pending && windowOver) {
      due.push_back({it->first, entry.guessersChanged});
      entry = {now, false, false, {}};
    }
    // A tag quiet for a whole window needs no memory: its next change is sent at once anyway.
    if (!entry.pending && (!entry.lastSent || *entry.lastSent + window_ <= now)) {
      it = tags_.erase(it);
    } else {
      ++it;
    }
  }
  return due;
}

std::optional<SyncPacer::Clock::time_point> SyncPacer::nextDue() const {
  std::optional<Clock::time_point> next;
  for (const auto& [id, entry] : tags_) {
    if (!entry.pending) continue;
    // A tag without an earlier sync is due at once, so it sorts before all others.
    Clock::time_point at = entry.lastSent ? *entry.lastSent + window_ : Clock::time_point::min();
    if (!next || at < *next) next = at;
  }
  return next;
}

std::optional<SyncPacer::Clock::time_point> SyncPacer::oldestWaiting() const {
  std::optional<Clock::time_point> oldest;
  for (const auto& [id, entry] : tags_) {
    if (entry.pending && (!oldest || entry.pendingSince < *oldest)) oldest = entry.pendingSince;
  }
  return oldest;
}

}  // namespace tulva::service
