#pragma once

// One simulated phone: a real host of the plug-in. Its HTTP goes to the
// reference service with the phone's own session, it follows its room's MQTT
// topic, its clock is wall time on the rig's loop, and it keeps its own
// cache. A phone can hold several pages at once (the overlay under a console
// or a lottery page), each with its own scene; every call into the core is
// made for one page, so the host knows which page a later callback or a
// "close the current page" belongs to.

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/page.h"
#include "http_client.h"
#include "mqtt_link.h"
#include "platform/host.h"
#include "platform/memory_cache.h"
#include "rig_clock.h"
#include "rig_faults.h"

namespace tulva::rig {

using platform::Json;

enum class Layout { portraitFull, portraitHalf, landscape };
const char* layoutName(Layout layout);
std::optional<Layout> parseLayout(const std::string& name);

struct PhoneProfile {
  std::string role = "watcher";  // "streamer" or "watcher"
  std::string uid;
  platform::Os os = platform::Os::ios;
  Layout layout = Layout::portraitHalf;
  bool loggedIn = true;
  bool drawn = true;  // false: a bulk watcher, never sent to a browser
  std::string platformId = "100";
  std::string roomId = "200";
};

// A person's answer to a held request: sent on to the service, or answered
// in its place with a status and body, or with a transfer error.
struct HandReply {
  bool release = false;
  int status = 200;
  std::string body;
  std::string error;  // not empty: the request fails as if the network broke
};

// Where a phone's outside world is.
struct Services {
  std::string root;  // "http://127.0.0.1:8300/"
  std::string brokerHost = "127.0.0.1";
  int brokerPort = 1883;
  // Who the phones and the push console are on the broker; none: anonymous.
  std::optional<BrokerAccount> phoneAccount;
  std::optional<BrokerAccount> consoleAccount;
  std::string scratchDir;  // where picked files are written
  // The room's clock: every phone's time and timers. Shared, as a phone
  // removed late in shutdown still cancels its timers on it.
  std::shared_ptr<RigClock> clock;
};

class RigPhone;

// What the rig hears from a phone.
class PhoneObserver {
 public:
  virtual ~PhoneObserver() = default;
  // The phone ran code: its scenes may have changed (flush at the end of the turn).
  virtual void phoneTouched(RigPhone& phone) = 0;
  // A page opened or closed: renderers start that layer again.
  virtual void pageOpened(RigPhone& phone, const std::string& page) = 0;
  virtual void pageClosed(RigPhone& phone, const std::string& page) = 0;
  // A log entry, a toast, a picker request, a state change.
  virtual void phoneEvent(RigPhone& phone, Json event) = 0;
};

class RigPhone : public platform::Host {
 public:
  RigPhone(int id, PhoneProfile profile, boost::asio::io_context& io, const Services& services,
           PhoneObserver& observer);
  ~RigPhone() override;

  int id() const { return id_; }
  const PhoneProfile& profile() const { return profile_; }
  Json describe() const;

  // Logs in (when the profile says so), subscribes to the room and opens the
  // page a phone of this role starts with; then runs `then`.
  void start(std::function<void()> then = {});

  // --- pages ---
  static std::optional<std::string> pageForAction(const std::string& value);
  void openPage(const std::string& name, const Json& showArgument);
  void closePageNamed(const std::string& name);
  // Calls an entry of an open page by name, as the host would ("show", or
  // on the console "history_draw:show"); the outcome is a phone event.
  void callPageEntry(const std::string& name, const std::string& entry, const Json& args);
  Page* page(const std::string& name);
  std::vector<std::string> pageNames() const;
  // The interaction each open page was opened on, when the phone knows it
  // (page name → tag id): the streamer's overlay, a lottery page opened by push.
  const std::map<std::string, std::string>& shownTags() const { return shownTags_; }

  // Opens again pages a person had open, each only while what it showed is
  // still there: the streamer's overlay while that tag of theirs runs, the
  // lottery page while the room's lottery is there, and after a restart of
  // the rig only while it is not yet drawn (a drawn one from an earlier run
  // would lie over whatever runs in the room now). `shown` names the tag a
  // page showed, where known; without one, any such interaction will do.
  enum class Reopen { sameRun, afterRestart };
  void reopenPages(const std::vector<std::string>& pages,
                   const std::map<std::string, std::string>& shown, Reopen when);

  // --- input from a browser, by node id, through the scene's one door ---
  // notFound also when the phone has no page of that name.
  ui::InputResult input(const std::string& pageName, const ui::Input& input);
  void pick(std::optional<std::pair<std::string, std::string>> nameAndBytes);

  // --- controls ---
  void setLayout(Layout layout);
  void rotate();
  // A change of identity or platform reloads the phone's pages, as a new app
  // session would.
  void reconfigure(PhoneProfile profile);
  void windowHidden();
  void windowShown();
  bool windowVisible() const { return windowVisible_; }
  void setDelayMs(int delayMs);
  void setFault(const std::string& endpoint, ReplyFault fault);
  // False when no request with that id is held.
  bool answerHeld(std::uint64_t request, const HandReply& reply);
  void setMqttCut(bool cut);
  Json cacheJson() const;
  // True once after the cache changed (the rig sends it at the next flush).
  bool takeCacheDirty() { return std::exchange(cacheDirty_, false); }
  void continueInteraction();

  // The streamer's start sequence through the service's streamer endpoints,
  // as the console runs it: configuration and token, the type's resources,
  // the tag, then "turnOff://" and "turn://" with the overlay page.
  void listResources(int type, std::function<void(Json resources)> done);
  void startInteraction(int type, std::string resourceId);
  // Gathers the ids of this streamer's resources under review, of every
  // type, and hands them to `approve` (the rig approves them as admin).
  void approvePending(std::function<void(std::vector<std::string> ids)> approve);

  // --- platform::Host ---
  std::int64_t nowMs() const override;
  platform::TimerId startTimer(std::int64_t delayMs, bool repeating,
                               std::function<void()> fire) override;
  void cancelTimer(platform::TimerId id) override;
  platform::Os os() const override { return profile_.os; }
  int environmentLevel() const override { return 3; }
  std::optional<std::string> platformId() const override { return profile_.platformId; }
  std::optional<std::string> roomId() const override { return profile_.roomId; }
  Json loggedInUser() const override;
  bool isFullScreen() const override { return profile_.layout != Layout::portraitHalf; }
  bool isPortrait() const override { return profile_.layout != Layout::landscape; }
  std::optional<bool> hasHomeIndicator() const override { return profile_.os == platform::Os::ios; }
  platform::ScreenSize screenSize() const override;
  const platform::Settings& settings() const override { return settings_; }
  void send(platform::HttpRequest request, platform::HttpCompletion completion) override;
  void cacheSave(const std::string& key, const std::string& value) override;
  std::optional<std::string> cacheRead(const std::string& key) const override;
  bool offersPrefixRead() const override { return true; }
  std::map<std::string, std::string> cacheReadPrefix(const std::string& prefix) const override;
  bool offersBatchDelete() const override { return true; }
  void cacheDelete(const std::vector<std::string>& keys) override;
  void closePage() override;
  void turn(const std::string& value, const Json& payload) override;
  void turnOff(const std::string& value, const Json& payload) override;
  std::string base64(const std::string& text) const override;
  void hideKeyboard() override;
  bool turnToPortrait() override;
  void focusNotice(const std::string& fieldTag) override;
  std::optional<double> measureTextWidth(const std::string& text, double fontSize) const override;
  void toast(const std::string& text) override;
  void openImagePicker(std::function<void(std::optional<std::string> path)> done) override;
  void setWindowCallbacks(platform::WindowCallbacks callbacks) override;
  double windowHeight() const override;

 private:
  struct PageSlot {
    std::unique_ptr<Page> page;
    platform::WindowCallbacks window;
    // Dies with the page: a timer, completion or picker that a closed page
    // left behind is dropped instead of reaching freed objects.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  };
  struct Timer {
    RigClock::TimerId clockTimer = 0;
    std::string page;
  };
  struct RawReply {
    bool transferred = false;
    int status = 0;
    std::string body;
    std::string error;
  };

  // Runs `work` as code of page `name` (or of the rig itself for an empty
  // name), then lets the rig flush what changed.
  void runFor(const std::string& name, const std::function<void()>& work);
  // Wraps a callback the current page hands over, so it runs only while that
  // page is open and as code of that page.
  template <class... A>
  std::function<void(A...)> bindToCurrentPage(std::function<void(A...)> callback) {
    const std::string page = currentPage_;
    auto slot = pages_.find(page);
    std::shared_ptr<bool> pageAlive = slot != pages_.end() ? slot->second.alive : nullptr;
    return [this, page, pageAlive, alive = alive_, callback = std::move(callback)](A... args) {
      if (!*alive || (pageAlive && !*pageAlive)) return;
      runFor(page, [&] { callback(args...); });
    };
  }
  void login(std::function<void()> then);
  void connectMqtt();
  // The overlay leaves lotteries to the standalone lottery page: a phone
  // opens it when a lottery starts in its room and hands it the room's push
  // messages while it is open.
  void passToLotteryPage(const std::string& payload);
  // Tells every page that the room's push messages flow again.
  void pushLinkRestored();
  void openStartPages();
  void closeAllPages();
  void event(Json event);
  void applyLayoutToPages();
  // The one way out to the service: logged, with the session, with faults.
  void exchange(const std::string& method, const std::string& url, const std::string& body,
                const std::string& contentType, Json logRequest,
                std::function<void(RawReply)> done);
  void transmit(std::uint64_t requestId, HttpCall call, ReplyFault fault,
                std::function<void(RawReply)> done);
  void logReply(Json entry);
  // Hung and held requests of a page that closed can never be answered.
  void dropWaitingOf(const std::string& page);
  void withStreamerToken(std::function<void(std::string token)> then);
  // Opens the overlay in streamer mode with `tag` and closes the console.
  void handOverToOverlay(const Json& tag);
  // The streamer's overlay on the running tag `tagId` (any running one when
  // empty), if it still runs; the console stays open when `keepConsole`.
  void resumeRunning(const std::string& tagId, bool keepConsole);
  void reopenLottery(const std::string& tagId, Reopen when);
  void postForm(const std::string& path, nlohmann::ordered_json form,
                std::function<void(const Json& envelope)> done);

  int id_;
  PhoneProfile profile_;
  boost::asio::io_context& io_;
  Services services_;
  PhoneObserver& observer_;
  platform::Settings settings_;
  std::optional<std::string> session_;
  platform::MemoryCache cache_;
  std::map<std::string, PageSlot> pages_;
  std::map<std::string, std::string> shownTags_;
  std::string currentPage_;
  std::map<platform::TimerId, Timer> timers_;
  platform::TimerId nextTimer_ = 0;
  std::uint64_t nextRequest_ = 0;
  std::function<void(std::optional<std::string>)> picker_;
  std::shared_ptr<MqttLink> mqtt_;
  bool mqttCut_ = false;
  bool windowVisible_ = true;
  FaultPlan faults_;
  // Requests kept from their page: hung ones until the page closes, held
  // ones until a person answers them.
  struct Waiting {
    std::string page;
    HttpCall call;
    std::function<void(RawReply)> done;
    ReplyFault fault;
  };
  std::map<std::uint64_t, Waiting> waiting_;
  Layout lastPortrait_ = Layout::portraitHalf;
  // While a new profile replaces the old one, the pages close under the old
  // identity; the tab hears of the phone only once it has the new profile, so
  // a control just changed there is never set back by a stale state.
  bool reconfiguring_ = false;
  bool cacheDirty_ = true;
  std::optional<std::string> streamerToken_;
  // Guards the phone's own deferred work (HTTP exchanges, posted actions).
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tulva::rig
