#pragma once

// An in-memory host with a virtual clock: the tests', the script runner's
// and the room simulations' device. Requests wait in a queue until a test
// answers them; every outward effect (requests, toasts, actions, cache
// writes, picker) is also appended to an event log that transcripts read.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/memory_cache.h"

namespace tulva::headless {

using platform::Json;
// Transcript records keep their members in the order they were written
// (method before url before form), so transcripts read naturally.
using Record = nlohmann::ordered_json;

struct HostProperties {
  platform::Os os = platform::Os::ios;
  int environmentLevel = 0;
  std::optional<std::string> platformId = "100";
  std::optional<std::string> roomId = "200";
  Json user = Json{{"uid", "u1"}};
  bool fullScreen = true;
  bool portrait = true;
  platform::ScreenSize screen{375, 667};
  std::optional<bool> homeIndicator = false;
  bool prefixRead = true;
  bool batchDelete = true;
  bool portraitTurn = true;
  bool focusNotice = true;
  bool textMeasurement = true;
  double windowHeight = 667;
};

struct PendingRequest {
  std::uint64_t sequence = 0;
  platform::HttpRequest request;
  platform::HttpCompletion completion;
};

class HeadlessHost : public platform::Host {
 public:
  explicit HeadlessHost(std::int64_t startMs = 1700000000000);

  HostProperties properties;
  // Distinct addresses per environment level (see headless_host.cpp).
  platform::Settings hostSettings;

  // --- clock ---
  std::int64_t nowMs() const override { return now_; }
  void setNow(std::int64_t ms) { now_ = ms; }
  platform::TimerId startTimer(std::int64_t delayMs, bool repeating,
                               std::function<void()> fire) override;
  void cancelTimer(platform::TimerId id) override;
  // Moves the clock forward, firing due timers in time order (ties in the
  // order they were started).
  void advance(std::int64_t ms);
  std::size_t activeTimers() const { return timers_.size(); }

  // --- identity ---
  platform::Os os() const override { return properties.os; }
  int environmentLevel() const override { return properties.environmentLevel; }
  std::optional<std::string> platformId() const override { return properties.platformId; }
  std::optional<std::string> roomId() const override { return properties.roomId; }
  Json loggedInUser() const override { return properties.user; }
  bool isFullScreen() const override { return properties.fullScreen; }
  bool isPortrait() const override { return properties.portrait; }
  std::optional<bool> hasHomeIndicator() const override { return properties.homeIndicator; }
  platform::ScreenSize screenSize() const override { return properties.screen; }
  const platform::Settings& settings() const override { return hostSettings; }

  // --- HTTP ---
  void send(platform::HttpRequest request, platform::HttpCompletion completion) override;
  // Requests that wait for an answer, oldest first (the beacon never waits).
  const std::deque<PendingRequest>& pending() const { return pending_; }
  // Every request sent, in order.
  const std::vector<platform::HttpRequest>& sent() const { return sent_; }
  // The oldest unanswered request whose address ends with `suffix`.
  const PendingRequest* findPending(const std::string& suffix) const;
  // Completes that request; false when none matches.
  bool reply(const std::string& suffix, const Json& reply, const Json& error = nullptr);
  // Convenience: {"status":0,"data":data}.
  bool replyOk(const std::string& suffix, const Json& data);

  // --- cache ---
  void cacheSave(const std::string& key, const std::string& value) override;
  std::optional<std::string> cacheRead(const std::string& key) const override;
  bool offersPrefixRead() const override { return properties.prefixRead; }
  std::map<std::string, std::string> cacheReadPrefix(const std::string& prefix) const override;
  bool offersBatchDelete() const override { return properties.batchDelete; }
  void cacheDelete(const std::vector<std::string>& keys) override;
  // Test set-up: writes or (with nullopt) deletes without an event.
  void presetCache(const std::string& key, std::optional<std::string> value);
  const std::map<std::string, std::string>& cache() const { return cache_.entries(); }

  // --- actions ---
  void closePage() override;
  void turn(const std::string& value, const Json& payload) override;
  void turnOff(const std::string& value, const Json& payload) override;
  std::string base64(const std::string& text) const override;
  void hideKeyboard() override;
  bool turnToPortrait() override;
  void focusNotice(const std::string& fieldTag) override;
  std::optional<double> measureTextWidth(const std::string& text, double fontSize) const override;
  void toast(const std::string& text) override;
  void openImagePicker(std::function<void(std::optional<std::string>)> done) override;
  // Completes the open picker; false when none is open.
  bool pick(std::optional<std::string> path);
  const std::vector<std::string>& toasts() const { return toasts_; }

  // --- window ---
  void setWindowCallbacks(platform::WindowCallbacks callbacks) override {
    window_ = std::move(callbacks);
  }
  double windowHeight() const override { return properties.windowHeight; }
  void windowShown();
  void windowHidden();
  void windowLaidOut();
  // The push link came back after an outage.
  void pushLinkRestored();

  // --- event log ---
  // Transcript records, in the order they happened:
  //   {"request":{...}} {"toast":"..."} {"action":{...}} {"cacheSave":{...}}
  //   {"cacheDelete":[...]} {"picker":"open"}
  std::vector<Record> takeEvents();
  const std::vector<Record>& events() const { return events_; }

  // How a request appears in a transcript.
  static Record describe(const platform::HttpRequest& request);

 private:
  struct Timer {
    std::int64_t dueMs;
    std::int64_t periodMs;
    bool repeating;
    std::uint64_t order;
    std::function<void()> fire;
  };
  void action(const std::string& name, const std::string& value, const Json& payload);

  std::int64_t now_;
  platform::TimerId nextTimer_ = 0;
  std::uint64_t timerOrder_ = 0;
  std::map<platform::TimerId, Timer> timers_;
  std::uint64_t requestSequence_ = 0;
  std::deque<PendingRequest> pending_;
  std::vector<platform::HttpRequest> sent_;
  platform::MemoryCache cache_;
  std::vector<std::string> toasts_;
  std::function<void(std::optional<std::string>)> picker_;
  platform::WindowCallbacks window_;
  std::vector<Record> events_;
};

}  // namespace tulva::headless
