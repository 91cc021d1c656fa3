#pragma once

// One headless watcher in a crowd: the real overlay page on its own scene,
// real HTTP to the service (through the crowd's fault layer), a real MQTT
// session of its own, wall-clock timers on the worker's loop. A finger taps
// what is visible through the headless host's scene queries, and the screen
// readers say what a person would read, so "converged" means what the phone
// shows, not what the page object holds.

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/page.h"
#include "http_faults.h"
#include "mqtt_link.h"
#include "platform/host.h"
#include "platform/memory_cache.h"

namespace tulva::crowd {

using platform::Json;
using rig::MqttLink;

// Where the phones' outside world is.
struct World {
  std::string root;  // "http://127.0.0.1:8300/"
  std::string brokerHost = "127.0.0.1";
  int brokerPort = 1883;
  std::optional<rig::BrokerAccount> phoneAccount;
  std::string platformId = "100";
  std::string roomId = "200";
};

// Monotonic nanoseconds, the same clock in every process of the machine, so
// a worker's screen times and the coordinator's fault times compare.
std::int64_t monotonicNs();

// How one kind of participation fared on the wire, as the crowd saw the
// service's answer before any fault was applied.
struct WireCount {
  int acknowledged = 0;  // the service answered status 0
  int refused = 0;       // the service answered another status
  int unknown = 0;       // no answer from the service (it was killed, refused the connection...)
  int failed = 0;        // never sent: the crowd's network failed it
  Json toJson() const;
};

struct PhoneTally {
  int likeTaps = 0;  // taps the screen took (its total rose by one)
  int guessesTyped = 0;
  WireCount votes, guesses, likes;
  std::map<std::string, WireCount> votesByTag;  // the same votes, by the vote's `_id`
  int hungRequests = 0;                         // waiting for ever, until the page closes
};

class CrowdPhone : public platform::Host {
 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    // A push message changed the phone's screen; `voteTotal` is the vote
    // total it shows afterwards (absent when it shows no vote counts).
    virtual void pushShown(CrowdPhone& phone, std::optional<long> voteTotal, std::int64_t atNs) = 0;
    // A request went out, by endpoint path ("v2/hy_streamer_tag/post_participate").
    virtual void requestSent(const std::string& endpoint) = 0;
  };

  CrowdPhone(int index, std::string uid, boost::asio::io_context& io, const World& world,
             FaultyNetwork& network, Listener& listener);
  ~CrowdPhone() override;
  CrowdPhone(const CrowdPhone&) = delete;
  CrowdPhone& operator=(const CrowdPhone&) = delete;

  int index() const { return index_; }
  const std::string& uid() const { return uid_; }
  const PhoneTally& tally() const { return tally_; }
  bool loggedIn() const { return session_.has_value(); }
  bool pushLinkUp() const;
  // When the screen last changed (monotonic ns), 0 before it ever did.
  std::int64_t lastChangeNs() const { return lastChangeNs_; }

  // Logs in, opens the overlay as a watcher entering the room, then follows
  // the room's topic. `ready` hears whether the login worked.
  void start(std::function<void(bool loggedIn)> ready);
  // The person leaves the room and comes back: the overlay closes (its hung
  // requests with it) and opens again.
  void reopen();
  // The app goes to the background and returns: the page re-checks the room.
  void hideAndShow();
  void setPushCut(bool cut);

  // --- the finger ---
  // Each is false when the screen offers nothing of the kind (a guess: also
  // when its button is disabled).
  bool tapVoteOption(int option);
  bool tapLike();
  bool guess(const std::string& answer);

  // --- what the screen shows ---
  std::optional<std::vector<long>> shownVoteCounts() const;
  bool showsVoted() const;
  // The vote panel's status line; absent without a vote panel.
  std::optional<std::string> voteStatusLine() const;
  std::optional<long> shownLikeTotal() const;
  // "已猜总数" and "猜对次数" of the riddle panel.
  std::optional<std::pair<long, long>> shownRiddleCounts() const;
  bool showsRiddleInput() const;
  std::string screenText() const;

  // --- platform::Host ---
  std::int64_t nowMs() const override;
  platform::TimerId startTimer(std::int64_t delayMs, bool repeating,
                               std::function<void()> fire) override;
  void cancelTimer(platform::TimerId id) override;
  platform::Os os() const override {
    return index_ % 2 == 0 ? platform::Os::ios : platform::Os::android;
  }
  int environmentLevel() const override { return 3; }
  std::optional<std::string> platformId() const override { return world_.platformId; }
  std::optional<std::string> roomId() const override { return world_.roomId; }
  Json loggedInUser() const override;
  bool isFullScreen() const override { return false; }
  bool isPortrait() const override { return true; }
  std::optional<bool> hasHomeIndicator() const override { return os() == platform::Os::ios; }
  platform::ScreenSize screenSize() const override { return {375, 812}; }
  const platform::Settings& settings() const override { return settings_; }
  void send(platform::HttpRequest request, platform::HttpCompletion completion) override;
  void cacheSave(const std::string& key, const std::string& value) override;
  std::optional<std::string> cacheRead(const std::string& key) const override;
  bool offersPrefixRead() const override { return true; }
  std::map<std::string, std::string> cacheReadPrefix(const std::string& prefix) const override;
  bool offersBatchDelete() const override { return true; }
  void cacheDelete(const std::vector<std::string>& keys) override;
  void closePage() override;
  void turn(const std::string&, const Json&) override {}
  void turnOff(const std::string&, const Json&) override {}
  std::string base64(const std::string& text) const override;
  void hideKeyboard() override {}
  bool turnToPortrait() override { return true; }
  void focusNotice(const std::string&) override {}
  std::optional<double> measureTextWidth(const std::string& text, double fontSize) const override;
  void toast(const std::string&) override {}
  void openImagePicker(std::function<void(std::optional<std::string>)> done) override;
  void setWindowCallbacks(platform::WindowCallbacks callbacks) override;
  double windowHeight() const override { return screenSize().height; }

 private:
  struct Timer {
    std::unique_ptr<boost::asio::steady_timer> timer;
    std::int64_t periodMs = 0;
    bool repeating = false;
    std::function<void()> fire;
  };
  void openOverlay();
  void closeOverlay();
  void connectPush();
  void armTimer(platform::TimerId id);
  // Code of the page ran: the host takes the scene's changes, as a native
  // host does once per turn of its loop. True when anything changed.
  bool flush();
  // Wraps a callback of the open page so it runs only while that page is.
  std::function<void()> whilePageOpen(std::function<void()> work);
  void account(const platform::HttpRequest& request, const Delivery& delivery);

  int index_;
  std::string uid_;
  boost::asio::io_context& io_;
  World world_;
  FaultyNetwork& network_;
  Listener& listener_;
  platform::Settings settings_;
  std::optional<std::string> session_;
  platform::MemoryCache cache_;
  std::unique_ptr<Page> page_;
  platform::WindowCallbacks window_;
  std::map<platform::TimerId, Timer> timers_;
  platform::TimerId nextTimer_ = 0;
  std::shared_ptr<MqttLink> push_;
  bool pushCut_ = false;
  PhoneTally tally_;
  std::int64_t lastChangeNs_ = 0;
  // Dies with the open page, and with the phone: late timers, completions
  // and pushes of a closed page are dropped.
  std::shared_ptr<bool> pageAlive_ = std::make_shared<bool>(false);
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tulva::crowd
