/*
 * Measures how long an accepted vote takes to reach the watchers' screens, next to how long the
 * broker alone needs for the same payload. One Room object starts a broker, a service and a crowd
 * of worker processes, then drives a vote, a raw broker run, a like drive and a riddle in turn.
 * The order matters: the vote supplies the payload that the raw run sends, and the figures are
 * totalled only after the crowd has been asked for its usage. Meanwhile a second thread gathers
 * the workers' progress into one record per second, sharing the phase name, the stop flag and the
 * latest push count with the main thread.
 */
#include "room.h"

#include <mosquitto.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "crowd.h"
#include "crowd_phone.h"
#include "room_report.h"

namespace tulva::crowd {

namespace {

using namespace std::chrono_literals;

constexpr const char* kUidPrefix = "room_";
// These voters are accounts of their own, outside the crowd, which is created with kUidPrefix
// alone. Each casts one paced vote, so the number of accounts must equal kPacedVotes.
constexpr const char* kPacerPrefix = "room_pace_";
// Lone votes, each well apart from the next, so each push is the first for
// its tag in a while.
constexpr int kPacedVotes = 30;
// Both the paced votes and the raw messages use this gap, so each series lasts at least 30 x 0.7 =
// 21 s.
constexpr auto kPaceEvery = 700ms;

// Subtracts as integers before converting, so large clock readings lose no precision: a start
// 1,500,000,000 ns ago gives 1.5.
double since(std::int64_t startNs) {
  return static_cast<double>(monotonicNs() - startNs) / 1e9;
}

// Publishes straight to the broker, as the service's own publisher would.
class RawPublisher {
 public:
  // Credentials have to be set before connecting, because they travel in the connect packet. A
  // null client id makes the library generate one, which it allows only with a clean session,
  // hence the true. Throws if the client cannot be created or the connection fails.
  RawPublisher(const std::string& host, int port, const rig::BrokerAccount& account) {
    mosquitto_lib_init();
    client_ = mosquitto_new(nullptr, true, nullptr);
    if (client_ != nullptr)
      mosquitto_username_pw_set(client_, account.user.c_str(), account.password.c_str());
    if (client_ == nullptr ||
        mosquitto_connect(client_, host.c_str(), port, 30) != MOSQ_ERR_SUCCESS)
      throw std::runtime_error("the raw publisher cannot reach the broker");
    // The library's own thread does the network traffic from here on, including the QoS 1
    // acknowledgements, so publish() need not wait for them.
    mosquitto_loop_start(client_);
  }
  // Disconnecting comes first, the network thread is stopped next, and the client is freed last,
  // since that thread uses it until it ends.
  ~RawPublisher() {
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, true);
    mosquitto_destroy(client_);
  }
  // Sent with QoS 1 and not retained, so a subscriber that joins later is not handed an old
  // message with a meaningless latency.
  void publish(const std::string& topic, const std::string& payload) {
    mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                      payload.data(), 1, false);
  }

 private:
  mosquitto* client_ = nullptr;
};

// Owns the whole run and is meant for a single run() call: stopping_ is never reset and the
// figures only accumulate. The optional members are filled during run(), because each needs
// something that is available only once the one before it is up.
class Room {
 public:
  explicit Room(const RoomOptions& options)
      : options_(options), dir_(makeTempDir("tulva-room-")), broker_(dir_) {}

  int run() {
    startNs_ = monotonicNs();
    std::cout << "room: " << options_.watchers << " watchers; logs in " << dir_ << "\n";
    broker_.start();
    service_.emplace(options_.serviceBinary, dir_, broker_.address(),
                     broker_.credentials("service"));
    service_->start();
    desk_.emplace(service_->root(), service_->adminKey());
    phase("adding watchers");
    desk_->addWatchers(kUidPrefix, options_.watchers, 1000);
    desk_->addWatchers(kPacerPrefix, kPacedVotes, 1000);
    desk_->becomeStreamer("streamer1", "100", "200");
    saveResources();

    crowd_.emplace(options_.self, dir_, service_->root(), broker_.address(),
                   broker_.credentials("phone"), kUidPrefix);
    figures_.watchers = options_.watchers;
    phase("entering");
    const std::int64_t entering = monotonicNs();
    crowd_->spawn(options_.watchers);
    // Started only once crowd_ exists, because the thread reads it without checking. The entering
    // phase is thus recorded too.
    progress_ = std::thread([this] { followProgress(); });
    std::string why;
    const bool entered = crowd_->waitReady(why);
    figures_.workers = crowd_->workers();
    figures_.secondsToEnter = since(entering);
    if (!entered) {
      // finish() joins the progress thread first, so the failure message is not overwritten by
      // another progress line.
      finish();
      std::cout << "\nroom: FAILED: " << why << "\n";
      return 1;
    }
    pause(2s);  // every push link up
    runVote();
    runRaw();
    runLike();
    runRiddle();
    // The workers must still be alive to answer, so this comes before finish(). Their sums are
    // then shared over all watchers: two workers that each grew from 10,000 to 60,000 KiB, with
    // 1000 watchers, give 100 KiB per watcher.
    for (const Json& usage : crowd_->ask({{"do", "usage"}}, "usage")) {
      if (!usage.is_object()) continue;
      figures_.cpuMsPerWatcher += usage.value("cpuMs", 0.0);
      figures_.kibPerWatcher += usage.value("rssKb", 0.0) - usage.value("baseRssKb", 0.0);
    }
    figures_.cpuMsPerWatcher /= options_.watchers;
    figures_.kibPerWatcher /= options_.watchers;
    figures_.runSeconds = since(startNs_);
    finish();
    print();
    // print() also fills the request totals and rates, so the report can be drawn only after it.
    // It is written even when the check below makes the run fail.
    std::ofstream(options_.reportPath) << roomReportHtml(figures_);
    std::cout << "room: report " << std::filesystem::absolute(options_.reportPath).string() << "\n";
    // A side without samples makes no figure, and no ratio to compare.
    if (figures_.fanoutMs.empty() || figures_.rawMs.empty()) {
      std::cout << "room: FAILED: "
                << (figures_.fanoutMs.empty() ? "no vote reached every watcher's screen"
                                              : "the broker reference collected no samples")
                << ", so there is nothing to compare\n";
      return 1;
    }
    return 0;
  }

 private:
  static void pause(std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }

  // Takes the lock because the progress thread copies phase_ into its record every second.
  void phase(const std::string& name) {
    std::lock_guard lock(mutex_);
    phase_ = name;
  }

  void saveResources() {
    const std::string assets = service_->root() + "cdn/assets/";
    Json options = Json::array({{{"title", "晴天"}, {"pic", assets + "option_1.svg"}},
                                {{"title", "稻香"}, {"pic", assets + "option_2.svg"}}});
    vote_ = desk_->saveResource(Form{{"t", "1"},
                                     {"style", "1"},
                                     {"title", "今晚唱哪首"},
                                     {"participatePrice", "0"},
                                     {"payCurrency", "1"},
                                     {"optionDisplay", "2"},
                                     {"voteMultiple", "1"},
                                     {"options", options.dump()}});
    like_ = desk_->saveResource(Form{{"t", "4"},
                                     {"title", "为主播点赞"},
                                     {"payCurrency", "1"},
                                     {"likeImage", assets + "like_image.svg"},
                                     {"likeMultiple", "1"}});
    // The answer here must match the one runRiddle() gives the crowd to guess.
    riddle_ = desk_->saveResource(Form{{"t", "3"},
                                       {"title", "猜一个字"},
                                       {"participatePrice", "0"},
                                       {"payCurrency", "1"},
                                       {"style", "1"},
                                       {"riddleTips", "一口咬掉牛尾巴"},
                                       {"riddleAnswer", "告"}});
  }

  // --- the vote: every watcher votes, then lone paced votes are timed to
  // every watcher's screen.
  void runVote() {
    phase("vote: watchers voting");
    const std::string tag = desk_->publish(vote_).value("_id", "");
    pause(1500ms);
    // Everyone votes within about ten seconds (more for a bigger room).
    const int spreadMs = std::max(2000, options_.watchers);
    crowd_->broadcast({{"do", "act"}, {"vote", true}, {"everyMs", spreadMs}});
    // Polls about once a second, up to 120 times. If some votes never arrive the run carries on
    // regardless, with whatever count was reached.
    for (int i = 0; i < 120; ++i) {
      pause(1s);
      const Json state = desk_->tag(tag);
      if (state.is_object() && state.value("count", 0) >= options_.watchers) break;
    }
    crowd_->broadcast({{"do", "act"}});
    // The burst's pushes may still be on their way to the screens; lone
    // votes are timed once the room is quiet, and the wait is a figure.
    phase("vote: pushes settling");
    const std::int64_t lastVote = monotonicNs();
    pause(2s);
    // Quiet means at most one push per twenty watchers in the last second: 50 for 1000 watchers,
    // and none at all below 20. The wait gives up after 90 more seconds.
    for (int i = 0; i < 90 && pushesLastSecond_ > options_.watchers / 20; ++i) pause(1s);
    // The figure includes the fixed 2 s pause, so a room that was quiet at once still shows 2 s.
    figures_.notes.push_back({"pushes still reaching screens after the voting burst",
                              std::to_string(std::lround(since(lastVote))) + " s"});
    phase("vote: paced votes");
    Json accepted = Json::array();
    for (int k = 0; k < kPacedVotes; ++k) {
      const std::string uid = kPacerPrefix + std::to_string(k);
      // Logging in before the pause keeps the login's own work away from the moment that is timed.
      const std::string session = desk_->login(uid);
      pause(kPaceEvery);
      const Json reply = desk_->post("api/v2/hy_streamer_tag/post_participate",
                                     Form{{"_id", tag},
                                          {"platformId", "100"},
                                          {"roomId", "200"},
                                          {"uid", uid},
                                          {"optionIdx", k % 2}},
                                     session);
      // Read after the reply has arrived, so the voter's own request time is not part of the
      // latency. Workers in other processes get this value as it is, so both sides must use the
      // same clock.
      const std::int64_t at = monotonicNs();
      if (!reply.is_object() || reply.value("status", -1) != 0) continue;
      // Votes alternate between the two options, so only the sum over both moves with every vote:
      // counts of 600 and 401 give 1001.
      long total = 0;
      for (const Json& option : reply["data"].value("options", Json::array()))
        total += option.value("count", 0L);
      // As accepted is an array, the braces append one [total, time] pair. Refused votes are left
      // out, so there may be fewer than kPacedVotes pairs.
      accepted.push_back({total, at});
      // One reply is enough: the raw run sends this same text every time, so its message size
      // stays constant.
      if (k == 0)
        syncPayload_ = Json{
            {"type", "hy_SyncTagData"},
            {"msg",
             {{"_id", tag},
              {"t", 1},
              {"options", reply["data"]["options"]},
              {"isDeleted",
               false}}}}.dump();
    }
    pause(2s);
    for (const Json& latencies :
         crowd_->ask({{"do", "fanout"}, {"accepted", accepted}}, "fanout", 120s)) {
      if (!latencies.is_array()) continue;
      for (const Json& ms : latencies) figures_.fanoutMs.push_back(ms.get<double>());
    }
    desk_->end(tag);
    pause(1s);
  }

  // --- the same payload straight through the broker, to as many plain
  // subscribers; the phones' own links rest meanwhile, so the broker holds
  // the same number of connections.
  void runRaw() {
    phase("raw broker fan-out");
    crowd_->broadcast({{"do", "cut"}, {"cut", true}});
    pause(1s);
    // A room no phone follows, so the broker checks both paths alike.
    const std::string topic = "tulva/room/raw-fanout";
    // Each worker subscribes as many as it holds phones.
    crowd_->broadcast({{"do", "raw"}, {"topic", topic}});
    crowd_->collect("rawReady", 120s);
    pause(1s);
    {
      // The enclosing block closes the publisher's connection before the phones are told to link
      // again.
      std::string why;
      const auto account = rig::BrokerAccount::read(broker_.credentials("service"), why);
      if (!account) throw std::runtime_error(why);
      RawPublisher publisher("127.0.0.1", broker_.port(), *account);
      pause(500ms);
      Json sent = Json::array();
      for (int k = 0; k < kPacedVotes; ++k) {
        pause(kPaceEvery);
        // Stamped before publishing, so the latency covers the whole way through the broker. The
        // list keeps the sending order.
        sent.push_back(monotonicNs());
        publisher.publish(topic, syncPayload_);
      }
      pause(2s);
      for (const Json& latencies :
           crowd_->ask({{"do", "rawReport"}, {"sentNs", sent}}, "raw", 120s)) {
        if (!latencies.is_array()) continue;
        for (const Json& ms : latencies) figures_.rawMs.push_back(ms.get<double>());
      }
    }
    crowd_->broadcast({{"do", "cut"}, {"cut", false}});
    pause(2s);
  }

  // Runs for a fixed time and waits for no count. What it yields is the requests and pushes that
  // the progress thread records meanwhile. The 4 s after the crowd stops let late requests land
  // before the tag ends.
  void runLike() {
    phase("like drive");
    const std::string tag = desk_->publish(like_).value("_id", "");
    pause(1500ms);
    crowd_->broadcast({{"do", "act"}, {"like", 3}, {"everyMs", 1500}});
    pause(15s);
    crowd_->broadcast({{"do", "act"}});
    pause(4s);
    desk_->end(tag);
    pause(1s);
  }

  void runRiddle() {
    phase("riddle");
    const std::string tag = desk_->publish(riddle_).value("_id", "");
    pause(1500ms);
    crowd_->broadcast(
        {{"do", "act"}, {"guess", {{"wrong", 2}, {"answer", "告"}}}, {"everyMs", 3000}});
    pause(12s);
    crowd_->broadcast({{"do", "act"}});
    pause(2s);
    desk_->end(tag);
    pause(1s);
  }

  // Sums the workers' per-second lines and shows one progress line.
  void followProgress() {
    // Kept outside the loop so that a worker whose line is missing this second still counts with
    // its last known value, instead of making the totals dip.
    std::map<int, long> linked, in;
    const bool tty = isatty(STDOUT_FILENO) != 0;
    while (!stopping_) {
      pause(1s);
      Second second;
      second.at = since(startNs_);
      // Counts add up; gauges are each worker's latest (a busy worker's
      // line may come a moment late, two in the next second).
      for (const auto& [worker, p] : crowd_->progress()) {
        if (!p.is_object()) continue;
        for (const auto& [endpoint, n] : p["requests"].items())
          second.requests[endpoint] += n.get<long>();
        second.pushesShown += p.value("pushesShown", 0L);
        linked[worker] = p.value("pushLinked", 0L);
        in[worker] = p.value("loggedIn", 0L);
      }
      // runVote() reads this to tell when the burst has died down, hence the atomic.
      pushesLastSecond_ = second.pushesShown;
      for (const auto& [worker, n] : linked) second.pushLinked += n;
      for (const auto& [worker, n] : in) second.loggedIn += n;
      long requests = 0;
      for (const auto& [endpoint, n] : second.requests) requests += n;
      {
        std::lock_guard lock(mutex_);
        second.phase = phase_;
        figures_.seconds.push_back(second);
      }
      std::ostringstream line;
      line << "room: " << std::fixed << std::setprecision(0) << second.at << " s  " << second.phase
           << "  in " << second.loggedIn << "/" << options_.watchers << "  push links "
           << second.pushLinked << "  " << requests << " req/s  " << second.pushesShown
           << " screens changed by a push/s";
      // On a terminal the carriage return and erase sequence redraw one line in place; redirected
      // output gets a line per second instead.
      std::cout << (tty ? "\r\033[K" : "") << line.str() << (tty ? "" : "\n") << std::flush;
    }
    if (tty) std::cout << "\n";
  }

  // Both ways out of run() come through here. The progress thread is joined before the crowd
  // quits, since it still reads crowd_, and after the join figures_.seconds can be read without
  // the lock. Then the clients go before the servers they use: crowd, service, broker.
  void finish() {
    stopping_ = true;
    if (progress_.joinable()) progress_.join();
    if (crowd_) crowd_->quit();
    if (service_) service_->kill(SIGTERM);
    broker_.stop();
  }

  // Call after finish(), and once only, because it adds to requestTotal. Seconds of 600, 0 and 400
  // requests make a total of 1000 over two busy seconds: a rate of 500/s and a peak of 600/s.
  void print() {
    // Requests per second by endpoint: over the seconds the endpoint was busy.
    std::map<std::string, long> busySeconds;
    std::map<std::string, long> peak;
    for (const Second& s : figures_.seconds) {
      for (const auto& [endpoint, n] : s.requests) {
        figures_.requestTotal[endpoint] += n;
        if (n > 0) ++busySeconds[endpoint];
        peak[endpoint] = std::max(peak[endpoint], n);
      }
    }
    std::cout << "room: requests by endpoint (total, per busy second, peak second)\n";
    for (const auto& [endpoint, total] : figures_.requestTotal) {
      // The minimum of 1 prevents a division by zero for an endpoint that was only ever reported
      // with zero requests.
      figures_.requestRate[endpoint] =
          static_cast<double>(total) / std::max(1L, busySeconds[endpoint]);
      std::cout << "  " << std::left << std::setw(44) << endpoint << std::right << std::setw(8)
                << total << std::setw(10) << std::lround(figures_.requestRate[endpoint]) << "/s"
                << std::setw(8) << peak[endpoint] << "/s\n";
    }
    const double p50 = percentile(figures_.fanoutMs, 0.5),
                 p99 = percentile(figures_.fanoutMs, 0.99);
    const double r50 = percentile(figures_.rawMs, 0.5), r99 = percentile(figures_.rawMs, 0.99);
    std::cout << std::fixed << std::setprecision(1);
    std::cout << "room: vote accepted -> every watcher's screen: p50 " << p50 << " ms, p99 " << p99
              << " ms (" << figures_.fanoutMs.size() << " samples)\n";
    std::cout << "room: same payload straight to the broker -> " << options_.watchers
              << " plain subscribers: p50 " << r50 << " ms, p99 " << r99 << " ms ("
              << figures_.rawMs.size() << " samples)\n";
    // percentile() gives 0 when there are no samples, so the ratio is left out then. Otherwise 12
    // ms against 4 ms prints as 3.0x.
    if (r50 > 0 && r99 > 0) {
      std::cout << "room: ratio service/broker: p50 " << p50 / r50 << "x, p99 " << p99 / r99
                << "x\n";
    }
    for (const auto& [name, value] : figures_.notes)
      std::cout << "room: " << name << ": " << value << "\n";
    std::cout << "room: per watcher: " << figures_.cpuMsPerWatcher << " ms CPU over "
              << std::setprecision(0) << figures_.runSeconds << " s, " << std::setprecision(1)
              << figures_.kibPerWatcher << " KiB resident; " << figures_.workers
              << " worker processes; all in after " << figures_.secondsToEnter << " s\n";
  }

  RoomOptions options_;
  // Must stay declared before broker_, whose constructor takes it: members are initialised in
  // declaration order.
  std::string dir_;
  Broker broker_;
  std::optional<Service> service_;
  std::optional<Desk> desk_;
  std::optional<Crowd> crowd_;
  std::string vote_, like_, riddle_;
  std::string syncPayload_ = "{}";
  RoomFigures figures_;
  std::int64_t startNs_ = 0;
  std::thread progress_;
  std::atomic<bool> stopping_{false};
  std::atomic<long> pushesLastSecond_{0};
  // Guards phase_ and the appending to figures_.seconds. The other figures are touched by the main
  // thread alone.
  std::mutex mutex_;
  std::string phase_;
};

}  // namespace

// Returns 0 only if the whole crowd entered and both the vote and the raw run produced samples.
int runRoom(const RoomOptions& options) {
  // Comes before any process is started, since child processes inherit the descriptor limit.
  raiseDescriptorLimit();
  try {
    return Room(options).run();
  } catch (const std::exception& e) {
    std::cout << "room: FAILED: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace tulva::crowd
