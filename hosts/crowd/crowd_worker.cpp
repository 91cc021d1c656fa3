/*
 * Runs a share of the crowd's phones in one process, driven by JSON commands read line by line
 * from standard input and answered by JSON lines on standard output. One io_context carries it
 * all: the command reader, a 50 ms tick that moves the fingers and checks the current target, a
 * progress line each second, and the phones' own traffic. Commands mostly change state that the
 * tick then acts on, while the phones report pushes and requests back through the listener.
 * Per-phone vectors run parallel to the list of phones and are indexed by position in this worker,
 * not by the crowd-wide index.
 */
#include "crowd_worker.h"

#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "crowd_phone.h"

namespace tulva::crowd {

namespace {

// The line reads like "VmRSS:   1234 kB": the name is cut off, and stol skips the blanks and stops
// at the unit, giving 1234. Without such a line the result is 0.
long residentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// User and system time together. The microseconds are added before the division, so 600 and 700
// give 1 ms where dividing each would give 0.
long cpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

// What the fingers do until the next "act" command. With wrongGuesses at 2, a phone makes two
// wrong guesses and then gives the answer; at 0 it answers right away.
struct Behaviour {
  bool vote = false;
  int like = 0;           // taps per turn, at most
  int wrongGuesses = -1;  // -1: no guessing
  std::string answer;
  int everyMs = 1000;
};

// The state the phones are expected to show. A part left absent is not compared. The id lets the
// coordinator ask about this target and no other.
struct Target {
  long id = 0;
  std::int64_t sinceNs = 0;
  std::optional<std::vector<long>> vote;
  std::optional<long> like;
  std::optional<std::pair<long, long>> riddle;
  std::vector<std::int64_t> matchedNs;  // per phone, 0 while not yet
};

// Kept behind a pointer, because the message callback holds this object's address while the list
// of subscribers grows.
struct RawSubscriber {
  std::shared_ptr<MqttLink> link;
  std::vector<std::int64_t> receivedNs;
};

class Worker : public CrowdPhone::Listener {
 public:
  // Standard input is duplicated because the stream descriptor closes what it owns. The fault
  // network and the finger timing take the same seed, so their draws repeat from run to run,
  // though real timing does not. Unreadable credentials throw here, before any phone exists.
  explicit Worker(const WorkerOptions& options)
      : options_(options),
        network_(options.seed),
        input_(io_, ::dup(STDIN_FILENO)),
        tick_(io_),
        progressTimer_(io_),
        random_(options.seed) {
    world_.root = options.service;
    // Split at the last colon: "host:1883" gives "host" and 1883. A port that is not a number
    // makes stoi throw.
    const auto colon = options.broker.rfind(':');
    world_.brokerHost = options.broker.substr(0, colon);
    world_.brokerPort = std::stoi(options.broker.substr(colon + 1));
    if (!options.phoneCredentials.empty()) {
      std::string why;
      world_.phoneAccount = rig::BrokerAccount::read(options.phoneCredentials, why);
      if (!world_.phoneAccount) throw std::runtime_error(why);
    }
  }

  int run() {
    // Measured before the phones are made, so that the growth since then can be charged to them.
    baseRssKb_ = residentKb();
    for (int i = 0; i < options_.count; ++i) {
      // The index is unique across the crowd: with `first` 2000, the fourth phone here is 2003,
      // and its uid ends in that number.
      const int index = options_.first + i;
      phones_.push_back(std::make_unique<CrowdPhone>(
          index, options_.uidPrefix + std::to_string(index), io_, world_, network_, *this));
    }
    nextActNs_.assign(phones_.size(), 0);
    guessesMade_.assign(phones_.size(), 0);
    stuckTurns_.assign(phones_.size(), 0);
    reentered_.assign(phones_.size(), 0);
    startSome(0);
    readCommand();
    everyTick();
    everySecond();
    // Blocks until quit() stops the loop, either on command or when standard input ends.
    io_.run();
    return 0;
  }

  // --- CrowdPhone::Listener ---
  void pushShown(CrowdPhone& phone, std::optional<long> voteTotal, std::int64_t atNs) override {
    ++pushesShown_;
    // Samples are appended in the order the screens changed; fanout() relies on that to find the
    // earliest match. Pushes that leave no vote total on the screen are counted but not kept.
    if (voteTotal) shownTotals_[phone.index() - options_.first].emplace_back(*voteTotal, atNs);
  }
  void requestSent(const std::string& endpoint) override { ++requests_[endpoint]; }

 private:
  // Phones enter the room a few at a time, as a crowd does: ten thousand
  // logins in the same millisecond would measure the listen queue.
  void startSome(std::size_t from) {
    constexpr std::size_t kAtOnce = 25;
    const std::size_t to = std::min(phones_.size(), from + kAtOnce);
    for (std::size_t i = from; i < to; ++i) {
      // Failures count towards the total as well, so the ready line goes out once the last phone
      // has its result, whichever way it went.
      phones_[i]->start([this](bool ok) {
        (ok ? loggedIn_ : failedLogins_)++;
        if (loggedIn_ + failedLogins_ == static_cast<int>(phones_.size())) {
          emit({{"ready", {{"loggedIn", loggedIn_}, {"failed", failedLogins_}}}});
        }
      });
    }
    if (to >= phones_.size()) return;
    // The handler holds the timer. Without that it would be destroyed when this call returns,
    // which cancels the wait. 1000 phones take 40 waves, so the last one starts about 390 ms after
    // the first.
    auto timer = std::make_shared<boost::asio::steady_timer>(io_, std::chrono::milliseconds(10));
    timer->async_wait([this, timer, to](boost::system::error_code) { startSome(to); });
  }

  // One message per line: dump() escapes line breaks inside strings. The flush matters because
  // output to a pipe is buffered, and the coordinator would wait for an answer still held here.
  void emit(const Json& message) { std::cout << message.dump() << '\n' << std::flush; }

  void readCommand() {
    // The read may take in more than one line; buffer_ keeps the surplus for the next call, and
    // getline removes just one. Lines that are no JSON object are skipped. The next read starts
    // only after the command was handled, so commands run in the order they came.
    boost::asio::async_read_until(input_, buffer_, '\n',
                                  [this](boost::system::error_code ec, std::size_t) {
                                    if (ec) return quit();  // the coordinator went away
                                    std::istream in(&buffer_);
                                    std::string line;
                                    std::getline(in, line);
                                    const Json command = Json::parse(line, nullptr, false);
                                    if (command.is_object()) handle(command);
                                    if (!quitting_) readCommand();
                                  });
  }

  // The flag goes up first, so that handlers still to run do not arm themselves again. Phones and
  // raw subscribers are destroyed while the loop they use still exists.
  void quit() {
    quitting_ = true;
    phones_.clear();
    raw_.clear();
    io_.stop();
  }

  void handle(const Json& command) {
    const std::string what = command.value("do", "");
    if (what == "act") {
      // Starts from a clean Behaviour, so whatever the command leaves out is switched off; an
      // "act" with no fields stops the fingers. Guesses already made are kept unless the riddle is
      // marked fresh, so a repeated command does not start the guessing over.
      behaviour_ = Behaviour{};
      behaviour_.vote = command.value("vote", false);
      behaviour_.like = command.value("like", 0);
      if (command.contains("guess")) {
        behaviour_.wrongGuesses = command["guess"].value("wrong", 0);
        behaviour_.answer = command["guess"].value("answer", "");
        // A fresh riddle: every phone guesses it from the start.
        if (command["guess"].value("fresh", false)) guessesMade_.assign(phones_.size(), 0);
      }
      // The tick comes every 50 ms, so a shorter period could not be kept.
      behaviour_.everyMs = std::max(50, command.value("everyMs", 1000));
      acting_ = behaviour_.vote || behaviour_.like > 0 || behaviour_.wrongGuesses >= 0;
      // Fingers start spread over one period (or over `spreadMs`), not all
      // in the same tick.
      const double spreadMs = std::max(50, command.value("spreadMs", behaviour_.everyMs));
      const std::int64_t now = monotonicNs();
      for (std::int64_t& next : nextActNs_) {
        // Milliseconds times 1e6 are nanoseconds, the unit of monotonicNs().
        next = now + static_cast<std::int64_t>(
                         std::uniform_real_distribution<double>(0, spreadMs)(random_) * 1e6);
      }
    } else if (what == "faults") {
      // The whole plan is replaced, and a fault the command does not name becomes 0, so a bare
      // "faults" command ends them all.
      network_.setPlan(
          {command.value("fail", 0.0), command.value("lose", 0.0), command.value("hang", 0.0)});
    } else if (what == "reopen") {
      int reopened = 0;
      for (auto& phone : phones_) {
        // Only phones with a hung request leave and return. Reopening clears their count, so the
        // same command sent again finds none unless new requests hang.
        if (phone->tally().hungRequests > 0) {
          phone->reopen();
          ++reopened;
        }
      }
      emit({{"reopened", reopened}});
    } else if (what == "cut") {
      const bool cut = command.value("cut", false);
      // Links come back a few at a time, as the phones entered: thousands of
      // connects in one instant overflow the broker's listen queue.
      inWaves(phones_.size(), [this, cut](std::size_t i) { phones_[i]->setPushCut(cut); });
    } else if (what == "target") {
      startTarget(command);
    } else if (what == "converged") {
      Json ms = Json::array();
      // An id other than the current target's gets an empty list, so figures of one target cannot
      // be taken for another's. A phone that does not match is -1; one that matched 12,000,000 ns
      // after sinceNs is 12.0.
      if (target_ && target_->id == command.value("id", 0L)) {
        for (std::int64_t at : target_->matchedNs)
          ms.push_back(at == 0 ? -1.0 : static_cast<double>(at - target_->sinceNs) / 1e6);
      }
      emit({{"convergence", {{"id", command.value("id", 0L)}, {"ms", ms}}}});
    } else if (what == "report") {
      report();
    } else if (what == "fanout") {
      fanout(command.value("accepted", Json::array()));
    } else if (what == "raw") {
      subscribeRaw(command.value("topic", ""),
                   command.value("count", static_cast<int>(phones_.size())));
    } else if (what == "rawReport") {
      rawReport(command.value("sentNs", Json::array()));
    } else if (what == "usage") {
      emit({{"usage", {{"cpuMs", cpuMs()}, {"rssKb", residentKb()}, {"baseRssKb", baseRssKb_}}}});
    } else if (what == "quit") {
      quit();
    }
  }

  // --- the fingers ---

  void everyTick() {
    // The next tick is set after the work of this one, so a slow tick delays the following ones
    // instead of letting them pile up.
    tick_.expires_after(std::chrono::milliseconds(50));
    tick_.async_wait([this](boost::system::error_code ec) {
      if (ec || quitting_) return;
      const std::int64_t now = monotonicNs();
      if (acting_) {
        for (std::size_t i = 0; i < phones_.size(); ++i) {
          // A phone whose login failed or is still under way takes no turn.
          if (!phones_[i]->loggedIn() || now < nextActNs_[i]) continue;
          act(i);
          // With everyMs at 1000 the next turn comes after 500 to 1500 ms. The average stays 1000,
          // but phones that happened to act together drift apart.
          const double jitter = std::uniform_real_distribution<double>(0.5, 1.5)(random_);
          nextActNs_[i] = now + static_cast<std::int64_t>(behaviour_.everyMs * jitter * 1e6);
        }
      }
      if (target_) checkTarget(now);
      everyTick();
    });
  }

  void act(std::size_t i) {
    CrowdPhone& phone = *phones_[i];
    // Readable counts or the thank-you text mean there is nothing left to vote on here. Otherwise
    // even indexes take the first option and odd ones the second; report() repeats this formula as
    // voteOption, so the two must change together.
    if (behaviour_.vote && !phone.showsVoted() && !phone.shownVoteCounts()) {
      phone.tapVoteOption(phone.index() % 2);
      // A screen that offers nothing to vote on (the room's tags or the
      // watcher's view never came back: the page does not ask twice) is
      // stuck: after a few tries the person leaves the room and comes back.
      const auto status = phone.voteStatusLine();
      // A status line with any text is an answer to the watcher, not a stuck page. Without a
      // status label, only a wholly empty screen counts.
      const bool offersNothing = status ? status->empty() : phone.screenText().empty();
      // The counter rises only on turns that offer nothing, and other turns do not clear it, so
      // the four need not follow one another.
      if (offersNothing && ++stuckTurns_[i] >= 4) {
        stuckTurns_[i] = 0;
        ++reentered_[i];
        phone.reopen();
      }
    }
    if (behaviour_.like > 0) {
      // The check above keeps the range valid, since the distribution needs an upper bound of at
      // least 1.
      const int taps = std::uniform_int_distribution<int>(1, behaviour_.like)(random_);
      for (int t = 0; t < taps; ++t) phone.tapLike();
    }
    // With wrongGuesses at 2, the counter values 0 and 1 type "错1" and "错2", 2 types the answer,
    // and 3 ends the guessing.
    if (behaviour_.wrongGuesses >= 0 && guessesMade_[i] <= behaviour_.wrongGuesses &&
        phone.showsRiddleInput()) {
      const bool last = guessesMade_[i] == behaviour_.wrongGuesses;
      const std::string answer =
          last ? behaviour_.answer : "错" + std::to_string(guessesMade_[i] + 1);
      // Counted only when the button took the tap, so a turn that meets a disabled button leaves
      // the same guess for the next one.
      if (phone.guess(answer)) ++guessesMade_[i];
    }
  }

  // --- convergence ---

  void startTarget(const Json& command) {
    // Built aside and then swapped in whole, replacing any earlier target with its matches. Parts
    // of the wrong JSON type are left absent and so go unchecked.
    Target target;
    target.id = command.value("id", 0L);
    target.sinceNs = command.value("sinceNs", std::int64_t{0});
    if (command.contains("vote") && command["vote"].is_array())
      target.vote = command["vote"].get<std::vector<long>>();
    if (command.contains("like") && command["like"].is_number())
      target.like = command["like"].get<long>();
    if (command.contains("riddle") && command["riddle"].is_array())
      target.riddle =
          std::make_pair(command["riddle"][0].get<long>(), command["riddle"][1].get<long>());
    target.matchedNs.assign(phones_.size(), 0);
    target_ = std::move(target);
    // Checked at once, so phones that already show the state need not wait for the next tick.
    checkTarget(monotonicNs());
  }

  bool shows(const CrowdPhone& phone, const Target& target) const {
    // Compares optional with optional: a phone that shows no readable counts holds nothing, which
    // differs from any target value and so fails.
    if (target.vote && phone.shownVoteCounts() != target.vote) return false;
    if (target.like && phone.shownLikeTotal() != target.like) return false;
    if (target.riddle && phone.shownRiddleCounts() != target.riddle) return false;
    return true;
  }

  // Runs on each tick and keeps the first matching time while the match lasts. With sinceNs 1000,
  // a phone that last changed at 3000 is dated 3000, while one that last changed at 400 is dated
  // 1001. The added 1 also keeps the value from being 0, which stands for "not matched".
  void checkTarget(std::int64_t now) {
    for (std::size_t i = 0; i < phones_.size(); ++i) {
      std::int64_t& matched = target_->matchedNs[i];
      // A phone that shows the state and then loses it again has not
      // converged. One that shows it already did so when its screen last
      // changed.
      if (shows(*phones_[i], *target_)) {
        if (matched == 0)
          matched = std::max(std::min(now, phones_[i]->lastChangeNs()), target_->sinceNs + 1);
      } else {
        matched = 0;
      }
    }
  }

  // --- figures ---

  void report() {
    // The shown values appear only where the screen can be read, so a missing key means "not
    // shown" and not zero. `hung` is the present number of waiting requests, not a total over the
    // run.
    Json phones = Json::array();
    for (std::size_t i = 0; i < phones_.size(); ++i) {
      const CrowdPhone& phone = *phones_[i];
      const PhoneTally& tally = phone.tally();
      Json entry = {{"uid", phone.uid()},
                    {"loggedIn", phone.loggedIn()},
                    {"pushLinkUp", phone.pushLinkUp()},
                    {"likeTaps", tally.likeTaps},
                    {"guessesTyped", tally.guessesTyped},
                    {"voteOption", phone.index() % 2},
                    {"votes", tally.votes.toJson()},
                    {"votesByTag", Json::object()},
                    {"guesses", tally.guesses.toJson()},
                    {"likes", tally.likes.toJson()},
                    {"hung", tally.hungRequests},
                    {"reentered", reentered_[i]},
                    {"showsVoted", phone.showsVoted()}};
      for (const auto& [tag, count] : tally.votesByTag) entry["votesByTag"][tag] = count.toJson();
      if (auto v = phone.shownVoteCounts()) entry["shownVote"] = *v;
      if (auto l = phone.shownLikeTotal()) entry["shownLike"] = *l;
      if (auto r = phone.shownRiddleCounts()) entry["shownRiddle"] = {r->first, r->second};
      // The full text is added only for a logged-in phone that shows none of the three, where it
      // is the one clue to what the phone does show.
      if (phone.loggedIn() && !entry.contains("shownVote") && !entry.contains("shownLike") &&
          !entry.contains("shownRiddle"))
        entry["screen"] = phone.screenText();
      phones.push_back(std::move(entry));
    }
    emit({{"report", {{"phones", phones}}}});
  }

  // For every accepted vote and every phone: how long after the acceptance
  // its screen first showed a total that includes that vote.
  void fanout(const Json& accepted) {
    // Each accepted entry is a pair: the total including that vote, and its time in ns. For total
    // 7 at 1,000,000, the samples 6 at 1,200,000 and 8 at 3,500,000 give 2.5 ms from the second. A
    // phone that never showed such a total adds no figure, so the list can be shorter than phones
    // times votes.
    Json latencies = Json::array();
    for (const auto& [phone, shown] : shownTotals_) {
      for (const Json& vote : accepted) {
        const long total = vote[0].get<long>();
        const std::int64_t at = vote[1].get<std::int64_t>();
        for (const auto& [shownTotal, shownAt] : shown) {
          if (shownTotal >= total && shownAt >= at) {
            latencies.push_back(std::round(static_cast<double>(shownAt - at) / 1e4) / 100);
            break;
          }
        }
      }
    }
    emit({{"fanout", latencies}});
  }

  // Runs `step` for 0 .. n-1, a wave of 25 every 10 ms.
  void inWaves(std::size_t n, std::function<void(std::size_t)> step, std::size_t from = 0) {
    constexpr std::size_t kAtOnce = 25;
    // The first wave runs at once: 60 steps go as 25 now, 25 after 10 ms and 10 after 20 ms. The
    // handler owns `step` and the timer, since both must outlast this call.
    const std::size_t to = std::min(n, from + kAtOnce);
    for (std::size_t i = from; i < to; ++i) step(i);
    if (to >= n || quitting_) return;
    auto timer = std::make_shared<boost::asio::steady_timer>(io_, std::chrono::milliseconds(10));
    timer->async_wait([this, timer, n, to, step = std::move(step)](boost::system::error_code) {
      inWaves(n, step, to);
    });
  }

  void subscribeRaw(const std::string& topic, int count) {
    // Shared by all the callbacks, because the later waves and connections come after this
    // function has returned.
    auto ready = std::make_shared<int>(0);
    inWaves(static_cast<std::size_t>(count), [this, topic, count, ready](std::size_t i) {
      auto subscriber = std::make_unique<RawSubscriber>();
      RawSubscriber* s = subscriber.get();
      MqttLink::Callbacks callbacks;
      callbacks.message = [s](const std::string&, const std::string&) {
        s->receivedNs.push_back(monotonicNs());
      };
      // `seen` makes each link count once, so a reconnect cannot bring the number to `count`
      // early; rawReady goes out when the last link first connects.
      callbacks.state = [this, ready, count, seen = false](MqttLink::State state) mutable {
        if (state != MqttLink::State::connected || std::exchange(seen, true)) return;
        if (++*ready == count) emit({{"rawReady", count}});
      };
      // The "raw" part keeps these ids apart from the phones' own, which the broker would
      // otherwise disconnect.
      const std::string id = "tulva-crowd-raw-" + std::to_string(::getpid()) + "-" +
                             std::to_string(options_.first + static_cast<int>(i));
      s->link = MqttLink::create(io_, world_.brokerHost, world_.brokerPort, world_.phoneAccount, id,
                                 {topic}, std::move(callbacks));
      s->link->start();
      raw_.push_back(std::move(subscriber));
    });
  }

  // The k-th arrival is paired with the k-th sending time, so the figures hold only when a
  // subscriber received every message, in order, and nothing else on the topic. The shorter list
  // sets how many pairs are made. Results are in ms, rounded to 0.01.
  void rawReport(const Json& sentNs) {
    Json latencies = Json::array();
    for (const auto& subscriber : raw_) {
      for (std::size_t k = 0; k < sentNs.size() && k < subscriber->receivedNs.size(); ++k) {
        latencies.push_back(std::round(static_cast<double>(subscriber->receivedNs[k] -
                                                           sentNs[k].get<std::int64_t>()) /
                                       1e4) /
                            100);
      }
      subscriber->link->stop();
    }
    // Dropping the subscribers lets the next "raw" command start with none.
    raw_.clear();
    emit({{"raw", latencies}});
  }

  void everySecond() {
    progressTimer_.expires_after(std::chrono::seconds(1));
    progressTimer_.async_wait([this](boost::system::error_code ec) {
      if (ec || quitting_) return;
      // Requests and shown pushes are counts since the last line and are reset here; pushLinked
      // and loggedIn are the present totals.
      Json requests = Json::object();
      for (const auto& [endpoint, n] : requests_) requests[endpoint] = n;
      requests_.clear();
      int linked = 0;
      for (const auto& phone : phones_) linked += phone->pushLinkUp() ? 1 : 0;
      emit({{"progress",
             {{"requests", requests},
              {"pushesShown", std::exchange(pushesShown_, 0)},
              {"pushLinked", linked},
              {"loggedIn", loggedIn_}}}});
      everySecond();
    });
  }

  WorkerOptions options_;
  World world_;
  // Declared ahead of the descriptor, timers, phones and raw subscribers, so it is destroyed after
  // them; they all refer to it.
  boost::asio::io_context io_;
  FaultyNetwork network_;
  boost::asio::posix::stream_descriptor input_;
  boost::asio::streambuf buffer_;
  boost::asio::steady_timer tick_;
  boost::asio::steady_timer progressTimer_;
  std::mt19937 random_;
  std::vector<std::unique_ptr<CrowdPhone>> phones_;
  std::vector<std::int64_t> nextActNs_;
  std::vector<int> guessesMade_;
  std::vector<int> stuckTurns_;
  std::vector<int> reentered_;
  // Keyed by position in this worker; each value is a list of shown total and time.
  std::map<std::size_t, std::vector<std::pair<long, std::int64_t>>> shownTotals_;
  std::map<std::string, int> requests_;
  std::vector<std::unique_ptr<RawSubscriber>> raw_;
  std::optional<Target> target_;
  Behaviour behaviour_;
  bool acting_ = false;
  bool quitting_ = false;
  int loggedIn_ = 0;
  int failedLogins_ = 0;
  int pushesShown_ = 0;
  long baseRssKb_ = 0;
};

}  // namespace

// Returns only when the worker has quit; an exception from the constructor passes through to the
// caller.
int runWorker(const WorkerOptions& options) {
  return Worker(options).run();
}

}  // namespace tulva::crowd
