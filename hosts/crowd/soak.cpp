#include "soak.h"

#include <signal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <sstream>
#include <thread>

#include "crowd.h"
#include "crowd_phone.h"

namespace tulva::crowd {

namespace {

using namespace std::chrono_literals;

// The prices are used both for the saved resources and in the final settlement, so the two cannot
// drift apart. After one vote at 10, a balance of 1000 still pays for (1000 - 10) / 2 = 495
// guesses.
constexpr long kStartBalance = 1000;
constexpr long kVotePrice = 10;
constexpr long kGuessPrice = 2;
constexpr const char* kUidPrefix = "soak_";
// Shared by the saved riddle and the crowd's guesses, so that the guess meant to be right matches.
constexpr const char* kRiddleAnswer = "告";

// Also the key under which a phase's resource and tag ids are stored, which is how the settlement
// finds each tag after its phase has ended.
enum class Kind { vote, like, riddle };
const char* kindName(Kind kind) {
  return kind == Kind::vote ? "vote" : kind == Kind::like ? "like" : "riddle";
}

enum class FaultKind { replies, hang, broker, service };
// The wording goes into the convergence lines. The 30% is the sum of the two 0.15 rates that
// inject() sets, so it must change with them.
const char* faultKindName(FaultKind fault) {
  switch (fault) {
    case FaultKind::replies:
      return "30% of replies failed or lost";
    case FaultKind::hang:
      return "requests hung";
    case FaultKind::broker:
      return "broker restarted";
    case FaultKind::service:
      return "service killed and restarted";
  }
  return "";
}

void pause(std::chrono::milliseconds ms) {
  std::this_thread::sleep_for(ms);
}

// One record per convergence check. They are kept until the end, where a single negative time in
// any of them fails the whole soak.
struct Convergence {
  std::string what;
  std::vector<double> ms;  // per phone; negative: never
};

class Soak {
 public:
  explicit Soak(const SoakOptions& options)
      : options_(options), dir_(makeTempDir("tulva-soak-")), broker_(dir_) {}

  int run() {
    std::cout << "soak: " << options_.watchers << " watchers for " << options_.minutes
              << " min; logs in " << dir_ << "\n";
    broker_.start();
    service_.emplace(options_.serviceBinary, dir_, broker_.address(),
                     broker_.credentials("service"));
    service_->start();
    desk_.emplace(service_->root(), service_->adminKey());
    desk_->addWatchers(kUidPrefix, options_.watchers, kStartBalance);
    desk_->becomeStreamer("streamer1", "100", "200");
    saveResources();
    crowd_.emplace(options_.self, dir_, service_->root(), broker_.address(),
                   broker_.credentials("phone"), kUidPrefix);
    std::string why;
    if (!crowd_->start(options_.watchers, why)) {
      std::cout << "soak: FAILED to start: " << why << "\n";
      return 1;
    }
    // Each interaction gets its share of the time; each fault episode takes
    // about fifteen seconds (the fault, the settling, the convergence).
    const int episodes = std::max(1, static_cast<int>(std::lround(options_.minutes * 60 / 3 / 15)));
    for (Kind kind : {Kind::vote, Kind::like, Kind::riddle}) runPhase(kind, episodes);
    const bool agreed = settleAccounts();
    crowd_->quit();
    service_->kill(SIGTERM);
    broker_.stop();
    return agreed ? 0 : 1;
  }

 private:
  void saveResources() {
    const std::string assets = service_->root() + "cdn/assets/";
    Json options = Json::array({{{"title", "火锅"}, {"pic", assets + "option_1.svg"}},
                                {{"title", "烧烤"}, {"pic", assets + "option_2.svg"}}});
    // The price comes from the constant the settlement calculates with. The like resource below
    // sets no price, and the settlement expects no charge for likes.
    resources_[Kind::vote] =
        desk_->saveResource(Form{{"t", "1"},
                                 {"style", "1"},
                                 {"title", "晚饭吃什么"},
                                 {"participatePrice", std::to_string(kVotePrice)},
                                 {"payCurrency", "1"},
                                 {"optionDisplay", "2"},
                                 {"voteMultiple", "1"},
                                 {"options", options.dump()}});
    resources_[Kind::like] = desk_->saveResource(Form{{"t", "4"},
                                                      {"title", "为主播点赞"},
                                                      {"payCurrency", "1"},
                                                      {"likeImage", assets + "like_image.svg"},
                                                      {"likeMultiple", "1"}});
    resources_[Kind::riddle] =
        desk_->saveResource(Form{{"t", "3"},
                                 {"title", "猜一个字"},
                                 {"participatePrice", std::to_string(kGuessPrice)},
                                 {"payCurrency", "1"},
                                 {"style", "1"},
                                 {"riddleTips", "一口咬掉牛尾巴"},
                                 {"riddleAnswer", kRiddleAnswer}});
  }

  Json behaviour(Kind kind) const {
    switch (kind) {
      case Kind::vote:
        // First taps spread over the whole fault window, so that votes
        // arrive before, during and after the fault; a failed one is tried
        // again soon.
        return {{"do", "act"}, {"vote", true}, {"everyMs", 700}, {"spreadMs", 5000}};
      case Kind::like:
        return {{"do", "act"}, {"like", 4}, {"everyMs", 900}};
      case Kind::riddle:
        // A fresh riddle for every fault, its guesses spread over the fault.
        return {{"do", "act"},
                {"guess", {{"wrong", 2}, {"answer", kRiddleAnswer}, {"fresh", true}}},
                {"everyMs", 2000},
                {"spreadMs", 5000}};
    }
    return {};
  }

  // Each interaction meets every fault in a long soak; a short one (two
  // episodes each) still sees all four, and the likes meet lost replies
  // and the killed service, where counting twice or not at all would show.
  static std::array<FaultKind, 4> faultsFor(Kind kind) {
    using F = FaultKind;
    // With two episodes the vote meets lost replies and hung requests, the likes meet lost replies
    // and the killed service, and the riddle meets the broker restart and lost replies, which
    // covers the four faults between them. Reordering a row can break that.
    switch (kind) {
      case Kind::vote:
        return {F::replies, F::hang, F::service, F::broker};
      case Kind::like:
        return {F::replies, F::service, F::hang, F::broker};
      case Kind::riddle:
        return {F::broker, F::replies, F::hang, F::service};
    }
    return {};
  }

  void start(Kind kind) {
    const Json tag = desk_->publish(resources_[kind]);
    tags_[kind] = tag.value("_id", "");
    ranTags_[kind].push_back(tags_[kind]);
    std::cout << "soak: " << kindName(kind) << " " << tags_[kind] << " started\n";
    pause(1500ms);
  }

  void runPhase(Kind kind, int episodes) {
    start(kind);
    for (int e = 0; e < episodes; ++e) {
      // Each watcher votes once per vote and guesses a riddle until it is
      // right: a fresh one for every fault, so that each fault meets a room
      // that is taking part.
      if (kind != Kind::like && e > 0) {
        desk_->end(tags_[kind]);
        pause(1s);
        start(kind);
      }
      const FaultKind fault = faultsFor(kind)[static_cast<std::size_t>(e % 4)];
      const std::int64_t endedNs = inject(fault, kind);
      // Voters keep trying until their screen shows their vote; the others
      // rest so the state can settle.
      if (kind != Kind::vote) crowd_->broadcast({{"do", "act"}});
      converge(kind, std::string(kindName(kind)) + ": " + faultKindName(fault), endedNs);
    }
    crowd_->broadcast({{"do", "act"}});
    converge(kind, std::string(kindName(kind)) + ": at rest", crowd::monotonicNs());
    desk_->end(tags_[kind]);
    pause(1s);
  }

  // Runs one fault while the crowd acts; returns when it ended.
  std::int64_t inject(FaultKind fault, Kind kind) {
    switch (fault) {
      case FaultKind::replies:
        // The faults are switched on before the crowd starts to act, so the first requests already
        // meet them.
        crowd_->broadcast({{"do", "faults"}, {"fail", 0.15}, {"lose", 0.15}});
        crowd_->broadcast(behaviour(kind));
        pause(6s);
        // The fingers stop while the network is still bad: what failed last
        // must still reach the service once it recovers.
        if (kind != Kind::vote) crowd_->broadcast({{"do", "act"}});
        pause(3s);
        // A faults command without rates clears them, and the convergence time counts from right
        // after it.
        crowd_->broadcast({{"do", "faults"}});
        return monotonicNs();
      case FaultKind::hang: {
        crowd_->broadcast({{"do", "faults"}, {"hang", 0.2}});
        crowd_->broadcast(behaviour(kind));
        pause(5s);
        // The faults are cleared before the stuck phones come back, so their new requests are not
        // hung again.
        crowd_->broadcast({{"do", "faults"}});
        // A person whose screen is stuck leaves the room and comes back.
        int reopened = 0;
        // Each worker answers with a number of phones, and an answer that is not a number counts
        // as zero.
        for (const Json& n : crowd_->ask({{"do", "reopen"}}, "reopened"))
          reopened += n.is_number() ? n.get<int>() : 0;
        std::cout << "soak:   " << reopened
                  << " phones with hung requests entered the room again\n";
        return monotonicNs();
      }
      case FaultKind::broker:
        crowd_->broadcast(behaviour(kind));
        pause(2s);
        if (kind != Kind::vote) crowd_->broadcast({{"do", "act"}});
        // Except in the vote, the crowd has stopped acting by now. The broker comes back on the
        // port it had, so clients can reconnect to the address they already know.
        broker_.stop();
        pause(3s);
        broker_.start();
        return monotonicNs();
      case FaultKind::service:
        crowd_->broadcast(behaviour(kind));
        pause(2s);
        // The fingers stop with the service: what was on its way must
        // still arrive once it is back.
        if (kind != Kind::vote) crowd_->broadcast({{"do", "act"}});
        // SIGKILL cannot be caught, so the service gets no chance to finish its work or write
        // anything out. It restarts on the same port and data, and what it had acknowledged must
        // still be there at the settlement.
        service_->kill(SIGKILL);
        pause(2s);
        service_->start();
        return monotonicNs();
    }
    return monotonicNs();
  }

  // The service's state of the running interaction, in the form the
  // workers compare screens with.
  Json stateOf(Kind kind, const Json& tag) const {
    // An unreadable tag gives an empty object, which converge() takes as no reading. Otherwise
    // there is one key named after the interaction: a vote with 12 and 9 votes gives
    // {"vote":[12,9]}, and a riddle gives its count and guessCount as a pair.
    Json target = Json::object();
    if (!tag.is_object()) return target;
    switch (kind) {
      case Kind::vote: {
        Json counts = Json::array();
        for (const Json& option : tag.value("options", Json::array()))
          counts.push_back(option.value("count", 0L));
        target["vote"] = counts;
        break;
      }
      case Kind::like:
        target["like"] = tag.value("count", 0L);
        break;
      case Kind::riddle:
        target["riddle"] = {tag.value("count", 0L), tag.value("guessCount", 0L)};
        break;
    }
    return target;
  }

  // Waits until the service's state holds still, then until every phone
  // shows it; records each phone's time from the fault's end.
  void converge(Kind kind, const std::string& what, std::int64_t sinceNs) {
    Json state;
    int still = 0;
    // Ten repeats of the same state in a row count as still, so this takes at least 11 reads, or
    // about 2.75 s. A change or a failed read starts the count again. After 160 reads, at least 40
    // s, the last state read is used as it is.
    for (int i = 0; i < 160 && still < 10; ++i) {
      pause(250ms);
      const Json now = stateOf(kind, desk_->tag(tags_[kind]));
      if (now.empty()) {
        still = 0;
        continue;
      }
      still = now == state ? still + 1 : 0;
      state = now;
    }
    // A copy, because `state` is printed and compared later without the command fields added here.
    // The new id ties the later questions to this target and not to an earlier one.
    Json target = state;
    target["do"] = "target";
    target["id"] = ++targetId_;
    target["sinceNs"] = sinceNs;
    crowd_->broadcast(target);
    // Every phone has 5 s from the end of the fault; the wait goes on to
    // 15 s so a slow phone shows how slow it is.
    const std::int64_t deadline = sinceNs + 15'000'000'000;
    // The deadline counts from the end of the fault, so time spent waiting for a still state is
    // part of it. The loop checks the time after asking, so the phones are asked at least once
    // even if the deadline has already passed.
    Convergence result{what, {}};
    while (true) {
      pause(250ms);
      // Every round asks all the phones again, so the earlier answers are dropped and the last
      // round alone is recorded.
      result.ms.clear();
      for (const Json& answer :
           crowd_->ask({{"do", "converged"}, {"id", targetId_}}, "convergence")) {
        if (!answer.is_object()) continue;
        for (const Json& ms : answer["ms"]) result.ms.push_back(ms.get<double>());
      }
      const bool all =
          std::all_of(result.ms.begin(), result.ms.end(), [](double ms) { return ms >= 0; });
      if (all || monotonicNs() > deadline) break;
    }
    // After sorting, the phones that never converged come first, as their times are negative. The
    // median is read only when there are none, and with an even number of phones it is the upper
    // of the two middle values: index 2 of 4.
    std::sort(result.ms.begin(), result.ms.end());
    const auto never =
        std::count_if(result.ms.begin(), result.ms.end(), [](double ms) { return ms < 0; });
    std::ostringstream line;
    line << "soak: converged after " << what << " (state " << state.dump() << "): ";
    if (never > 0) {
      line << never << " of " << result.ms.size() << " phones NEVER";
    } else if (!result.ms.empty()) {
      line << "all " << result.ms.size() << " phones, median "
           << std::lround(result.ms[result.ms.size() / 2]) << " ms, slowest "
           << std::lround(result.ms.back()) << " ms";
    }
    std::cout << line.str() << "\n" << std::flush;
    convergences_.push_back(std::move(result));
    if (never > 0) {
      // Which phones, and what they show, so the failure says why.
      int shown = 0;
      // The reports are compared with the state itself, not with the workers' verdict. At most
      // five differing phones are printed, which keeps the log readable in a large crowd.
      for (const Json& phone : crowd_->reports()) {
        const bool match = kind == Kind::vote ? phone.value("shownVote", Json()) == state["vote"]
                           : kind == Kind::like
                               ? phone.value("shownLike", Json()) == state["like"]
                               : phone.value("shownRiddle", Json()) == state["riddle"];
        if (!match && shown++ < 5) std::cout << "soak:   " << phone.dump() << "\n";
      }
    }
  }

  bool settleAccounts() {
    const std::vector<Json> phones = crowd_->reports();
    bool agreed = true;
    auto check = [&](bool ok, const std::string& line) {
      std::cout << "soak: " << (ok ? "" : "MISMATCH ") << line << "\n";
      agreed = agreed && ok;
    };

    // Likes: every tap the screens took, counted once.
    long taps = 0;
    long likeRequests = 0;
    for (const Json& p : phones) {
      taps += p.value("likeTaps", 0L);
      likeRequests += p["likes"].value("acknowledged", 0L);
    }
    const Json like = desk_->tag(tags_[Kind::like]);
    const long likes = like.is_object() ? like.value("count", -1L) : -1;
    check(taps == likes, "likes: " + std::to_string(taps) + " taps made, " + std::to_string(likes) +
                             " counted (" + std::to_string(likeRequests) +
                             " batches acknowledged)");

    // Votes: one per phone and vote at most (a phone always takes the same
    // option); each acknowledged vote counted, an unanswered one counted or
    // not.
    const long votes = static_cast<long>(ranTags_[Kind::vote].size());
    std::vector<long> countedPerOption;
    for (const std::string& id : ranTags_[Kind::vote]) {
      const Json vote = desk_->tag(id);
      const Json options = vote.is_object() ? vote.value("options", Json::array()) : Json::array();
      countedPerOption.resize(std::max(countedPerOption.size(), options.size()), 0);
      for (std::size_t o = 0; o < options.size(); ++o)
        countedPerOption[o] += options[o].value("count", 0L);
    }
    long votesCounted = 0;
    for (std::size_t o = 0; o < countedPerOption.size(); ++o) {
      long acknowledged = 0, unknown = 0, twice = 0;
      for (const Json& p : phones) {
        if (p.value("voteOption", -1) != static_cast<int>(o)) continue;
        for (const std::string& id : ranTags_[Kind::vote]) {
          const Json count = p["votesByTag"].value(id, Json::object());
          const long ack = count.value("acknowledged", 0L);
          acknowledged += std::min(ack, 1L);
          twice += ack > 1 ? 1 : 0;
          if (ack == 0) unknown += std::min(count.value("unknown", 0L), 1L);
        }
      }
      const long counted = countedPerOption[o];
      votesCounted += counted;
      check(
          twice == 0 && acknowledged <= counted && counted <= acknowledged + unknown,
          "votes for option " + std::to_string(o + 1) + ": " + std::to_string(acknowledged) +
              " made and acknowledged" +
              (unknown ? " (+" + std::to_string(unknown) + " unanswered)" : "") + ", " +
              std::to_string(counted) + " counted" +
              (twice ? ", " + std::to_string(twice) + " phones acknowledged twice in a vote" : "") +
              " over " + std::to_string(votes) + " votes");
    }

    // Guesses: each one the service acknowledged is counted and charged.
    long guessesCounted = 0;
    for (const std::string& id : ranTags_[Kind::riddle]) {
      const Json riddle = desk_->tag(id);
      guessesCounted += riddle.is_object() ? riddle.value("count", 0L) : 0L;
    }
    long guessAck = 0, guessUnknown = 0, typed = 0;
    for (const Json& p : phones) {
      guessAck += p["guesses"].value("acknowledged", 0L);
      guessUnknown += p["guesses"].value("unknown", 0L);
      typed += p.value("guessesTyped", 0L);
    }
    check(guessAck <= guessesCounted && guessesCounted <= guessAck + guessUnknown,
          "guesses: " + std::to_string(typed) + " typed, " + std::to_string(guessAck) +
              " acknowledged" +
              (guessUnknown ? " (+" + std::to_string(guessUnknown) + " unanswered)" : "") + ", " +
              std::to_string(guessesCounted) + " counted");

    // Charges and balances: what left the watchers' balances is the price
    // of what the service counted, for each watcher within what it saw.
    long charged = 0;
    long badBalances = 0;
    for (const Json& p : phones) {
      const auto balance = desk_->balance(p.value("uid", ""));
      if (!balance) {
        ++badBalances;
        continue;
      }
      const long charge = kStartBalance - *balance;
      charged += charge;
      const auto& g = p["guesses"];
      long votesTaken = 0, votesUnknown = 0;
      for (const std::string& id : ranTags_[Kind::vote]) {
        const Json count = p["votesByTag"].value(id, Json::object());
        const long ack = count.value("acknowledged", 0L);
        votesTaken += std::min(ack, 1L);
        if (ack == 0) votesUnknown += std::min(count.value("unknown", 0L), 1L);
      }
      const long low = kVotePrice * votesTaken + kGuessPrice * g.value("acknowledged", 0L);
      const long high = low + kVotePrice * votesUnknown + kGuessPrice * g.value("unknown", 0L);
      if (charge < low || charge > high) {
        if (badBalances++ < 5)
          std::cout << "soak:   " << p.value("uid", "") << " was charged " << charge
                    << ", expected " << low << (high > low ? " to " + std::to_string(high) : "")
                    << "\n";
      }
    }
    const long expected = kVotePrice * votesCounted + kGuessPrice * guessesCounted;
    check(charged == expected && badBalances == 0,
          "charges: " + std::to_string(charged) + " taken from balances, " +
              std::to_string(expected) + " for the votes and guesses counted; " +
              std::to_string(phones.size() - static_cast<std::size_t>(badBalances)) + " of " +
              std::to_string(phones.size()) + " balances as expected");

    long never = 0;
    for (const Convergence& c : convergences_)
      never += std::count_if(c.ms.begin(), c.ms.end(), [](double ms) { return ms < 0; });
    double slowest = 0;
    for (const Convergence& c : convergences_)
      for (double ms : c.ms) slowest = std::max(slowest, ms);
    check(never == 0, "convergence: " + std::to_string(convergences_.size()) + " checks, " +
                          std::to_string(never) + " phone-checks never converged, slowest " +
                          std::to_string(std::lround(slowest)) + " ms");
    std::cout << "soak: " << (agreed ? "PASSED" : "FAILED") << "\n";
    return agreed;
  }

  SoakOptions options_;
  std::string dir_;
  Broker broker_;
  std::optional<Service> service_;
  std::optional<Desk> desk_;
  std::optional<Crowd> crowd_;
  std::map<Kind, std::string> resources_;
  std::map<Kind, std::string> tags_;
  std::map<Kind, std::vector<std::string>> ranTags_;  // every tag the soak ran, in order
  std::vector<Convergence> convergences_;
  // Runs on across the phases and is never reset, so no two targets in a soak share an id.
  long targetId_ = 0;
};

}  // namespace

// Raises the descriptor limit before the broker, service and workers are started, so they inherit
// it. An exception from any step, including the construction of Soak, becomes a printed failure
// and exit code 1.
int runSoak(const SoakOptions& options) {
  raiseDescriptorLimit();
  try {
    return Soak(options).run();
  } catch (const std::exception& e) {
    std::cout << "soak: FAILED: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace tulva::crowd
