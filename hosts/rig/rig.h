#pragma once

// The rig: every simulated phone of one room on one event loop, and the
// browser tabs that draw them. Phones report what they did; at the end of
// each turn the rig sends each drawn page's scene changes to every tab.

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "rig_log.h"
#include "rig_phone.h"
#include "rig_push_console.h"
#include "rig_server.h"
#include "rig_session.h"
#include "rig_setup_store.h"
#include "rig_stories.h"

namespace tulva::rig {

struct RigOptions {
  Services services;
  std::optional<std::string> adminKey;  // enables bulk watchers and lottery controls
  int initialWatchers = 2;
  Json seed = Json::object();  // the service's seed line, when known
  std::string dataDir;         // where the phone set-up is kept; empty: nowhere
  // Whether restored phones open again the pages they had. Only a service
  // that kept its data can still hold what those pages showed; a fresh seed
  // gets phones on their start pages.
  bool reopenPages = false;
  std::string storiesDir;  // the story files the gallery offers
};

class Rig : public PhoneObserver {
 public:
  Rig(boost::asio::io_context& io, RigOptions options);
  ~Rig() override;

  // Starts the streamer's and the first watchers' phones.
  void start();
  BrowserHandlers browserHandlers();

  // --- PhoneObserver ---
  void phoneTouched(RigPhone& phone) override;
  void pageOpened(RigPhone& phone, const std::string& page) override;
  void pageClosed(RigPhone& phone, const std::string& page) override;
  void phoneEvent(RigPhone& phone, Json event) override;

 private:
  RigPhone* addPhone(PhoneProfile profile);
  void removePhone(int id);
  RigPhone* phone(const Json& command);
  // The first account of `role` from the seed that no phone uses yet.
  std::optional<std::string> freeUid(const std::string& role) const;

  void handle(const std::shared_ptr<BrowserConnection>& from, const std::string& text);
  void handleInput(RigPhone& phone, const Json& command);
  void handlePush(const std::shared_ptr<BrowserConnection>& from, const Json& command);
  void admin(const std::string& command, nlohmann::ordered_json form,
             std::function<void(const Json& envelope)> done);

  void setBulkCount(int count);
  void bulkTick();

  // --- developer tools (rig_tools.cpp) ---
  void clockCommand(const Json& command);
  Json clockMessage() const;
  // The service's lottery countdowns run on real time: whatever the room's
  // clock gained on it (a jump, a faster or slower pace, a pause) moves them
  // by as much, checked every moment while the pace is not real time.
  void followClock();
  void syncCountdowns();
  // Which view the hit-testing picks for a tap or long press by node id.
  void reportHit(RigPhone& phone, const Json& command);
  bool restoreSetup();
  void scheduleSetupSave();
  void saveSetup();
  void openPendingPages(int phoneId);
  Json storyList() const;
  struct StoryRun;
  void openStory(const std::string& name, const std::shared_ptr<BrowserConnection>& from);
  void storyAccounts(std::shared_ptr<StoryRun> run, std::size_t next);
  void storyWaitForPhones(std::shared_ptr<StoryRun> run, int tries);
  void storyInteraction(std::shared_ptr<StoryRun> run);
  void storyEndRunning(std::shared_ptr<StoryRun> run, std::function<void()> then);
  void storyPublish(std::shared_ptr<StoryRun> run, const std::string& resource);
  void storyParticipate(std::shared_ptr<StoryRun> run, std::size_t next);
  void storyEnd(std::shared_ptr<StoryRun> run);
  void storyLottery(std::shared_ptr<StoryRun> run);
  void storyEnterLottery(std::shared_ptr<StoryRun> run, std::size_t next);
  void storyReady(std::shared_ptr<StoryRun> run);
  // Looks, for a while, for what each phone must show; then says per phone
  // whether it does (`storyCheck`).
  void storyCheck(std::shared_ptr<StoryRun> run, int tries);
  void storyFailed(std::shared_ptr<StoryRun> run, const std::string& why);
  bool storyCurrent(const std::shared_ptr<StoryRun>& run) const;
  // Bug reports: a phone's session as one file, and a file played again.
  // What an input by node id goes to, as a person would name it (null: no such view).
  Json inputTarget(RigPhone& phone, const Json& command);
  void recordInput(RigPhone& phone, const Json& command, const Json& target);
  void exportSession(RigPhone& phone, const std::shared_ptr<BrowserConnection>& to);
  struct ReplayRun;
  void replaySession(const Json& file, const std::shared_ptr<BrowserConnection>& from);
  void replayStep(std::shared_ptr<ReplayRun> run, std::size_t next, int tries);
  void replayDone(std::shared_ptr<ReplayRun> run);
  // A call to the service's API as a given session (empty: none).
  void callService(const std::string& path, nlohmann::ordered_json form, const std::string& session,
                   std::function<void(const Json& envelope)> done);

  void scheduleFlush();
  void flush();
  void sendWhole(const std::shared_ptr<BrowserConnection>& to);
  void broadcast(const Json& message, bool sceneUpdate = false);
  Json hello() const;
  Json bulkStats() const;

  boost::asio::io_context& io_;
  RigOptions options_;
  std::map<int, std::unique_ptr<RigPhone>> phones_;
  int nextPhone_ = 0;
  std::vector<std::shared_ptr<BrowserConnection>> browsers_;
  // Each drawn phone's recent panels, for the tabs that come later.
  std::map<int, PhoneLog> logs_;
  PushConsole pushConsole_;
  bool flushPosted_ = false;
  // Bulk watchers: phones that take part without being drawn.
  std::vector<int> bulk_;
  int bulkWanted_ = 0;
  int bulkCreated_ = 0;
  bool bulkAuto_ = true;
  std::uint64_t bulkTaps_ = 0;
  std::uint64_t bulkPushes_ = 0;
  std::uint64_t bulkRequests_ = 0;
  boost::asio::steady_timer bulkTimer_;
  std::mt19937 random_{std::random_device{}()};
  // Developer tools.
  SetupStore setupStore_;
  bool setupSavePosted_ = false;
  std::map<int, Json> panels_;  // each card's panel state
  struct PendingPages {
    std::vector<std::string> pages;
    std::map<std::string, std::string> shown;
  };
  std::map<int, PendingPages> pendingPages_;  // to open once the phone is up
  int storyGeneration_ = 0;
  std::map<int, SessionRecorder> sessions_;  // each drawn phone's inputs, for its bug report
  boost::asio::steady_timer countdownTimer_;
  // When the service last heard of the room clock's lead: the room's time
  // then and the real time then.
  std::int64_t countdownsSyncedRoomMs_ = 0;
  std::chrono::steady_clock::time_point countdownsSyncedAt_;
  std::string countdownsProblem_;  // why the service's countdowns do not follow; empty: they do
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tulva::rig
