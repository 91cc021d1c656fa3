/*
 * Drives a running service with simulated watchers from outside. Desk sends form posts over HTTP
 * as administrator and streamer, all through one blocking call, while Crowd runs worker processes
 * that hold the phones and trades one-line JSON messages with them. On the Desk, becomeStreamer
 * comes first, because it stores the session and token that the later resource and tag calls send.
 * On the Crowd, spawn comes first, then waitReady, then commands and their answers, and quit ends
 * the workers.
 */
#include "crowd.h"

#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <thread>

#include "form_encoding.h"
#include "http_client.h"

namespace tulva::crowd {

namespace {

// Looks at the start of the line only, so the key must come first and without spaces: {"ready":1}
// carries "ready", {"n":1,"ready":1} does not. The closing quote keeps "report" from matching
// "reports".
bool carries(const std::string& line, const std::string& key) {
  return line.rfind("{\"" + key + "\"", 0) == 0;
}

}  // namespace

// ---------------------------------------------------------------- desk

Json Desk::post(const std::string& path, const Form& form, const std::string& session) const {
  // A loop of its own per call: run() returns once the request is over, which makes the call
  // blocking, keeps outcome alive for the callback and lets several threads post at once.
  boost::asio::io_context io;
  rig::HttpCall call;
  call.method = "POST";
  // Paths are appended as they are and have no leading slash, so root_ must end with one. The
  // admin/ test below relies on the same form.
  call.url = root_ + path;
  call.body = rig::encodeFields(form);
  call.headers["Content-Type"] = "application/x-www-form-urlencoded";
  if (!session.empty()) call.headers["Authorization"] = "Session " + session;
  if (path.rfind("admin/", 0) == 0) call.headers["X-Admin-Key"] = adminKey_;
  rig::HttpOutcome outcome;
  rig::httpCall(io, std::move(call), [&](rig::HttpOutcome o) { outcome = std::move(o); });
  io.run();
  // No transfer gives null and a body that is not JSON gives a discarded value. Neither is an
  // object, so callers test is_object() before value(), which would throw on them.
  if (!outcome.transferred) return nullptr;
  return Json::parse(outcome.body, nullptr, false);
}

Json Desk::admin(const std::string& command, const Form& form) const {
  return post("admin/" + command, form);
}

std::string Desk::login(const std::string& uid) const {
  const Json reply = post("dev/login", Form{{"uid", uid}});
  // A missing status counts as -1, so only an explicit 0 is success.
  if (!reply.is_object() || reply.value("status", -1) != 0) return "";
  return reply["data"].value("session", "");
}

void Desk::addWatchers(const std::string& prefix, int count, long balance) const {
  // A few at once: ten thousand one after another would take a while.
  constexpr int kLanes = 8;
  std::vector<std::thread> lanes;
  for (int lane = 0; lane < kLanes; ++lane) {
    lanes.emplace_back([this, lane, count, prefix, balance] {
      // Each lane strides over the indices, so no two share a uid: with count 20, lane 3 adds 3,
      // 11 and 19.
      for (int i = lane; i < count; i += kLanes) {
        admin("add_watcher", Form{{"uid", prefix + std::to_string(i)},
                                  {"nickname", "观众" + std::to_string(i)},
                                  {"balance", std::to_string(balance)},
                                  {"platformLevel", "5"},
                                  {"fanLevel", "5"}});
      }
    });
  }
  // The lanes use this object, and destroying a thread that was not joined would terminate the
  // process.
  for (auto& lane : lanes) lane.join();
}

void Desk::becomeStreamer(const std::string& uid, const std::string& platformId,
                          const std::string& roomId) {
  // A failed login leaves the session empty, and the next post then goes out without an
  // Authorization header.
  session_ = login(uid);
  const Json reply =
      post("api/streamer/hy_config",
           Form{{"platformId", platformId}, {"uid", uid}, {"roomId", roomId}}, session_);
  if (reply.is_object() && reply.value("status", -1) == 0)
    token_ = reply["data"].value("streamerToken", "");
  if (token_.empty()) throw std::runtime_error("the streamer got no token: " + reply.dump());
}

std::string Desk::saveResource(const Form& fields) const {
  Form form = {{"streamer_token", token_}};
  form.update(fields);
  const Json reply = post("api/streamer/hy_resource/post_specific", form, session_);
  if (!reply.is_object() || reply.value("status", -1) != 0)
    throw std::runtime_error("the resource was not saved: " + reply.dump());
  return reply["data"].value("_id", "");
}

Json Desk::publish(const std::string& resourceId) const {
  const Json reply = post("api/streamer/hy_tag/post_specific",
                          Form{{"streamer_token", token_}, {"ads", resourceId}}, session_);
  if (!reply.is_object() || reply.value("status", -1) != 0)
    throw std::runtime_error("the tag was not published: " + reply.dump());
  return reply["data"];
}

// Returns the whole envelope, status included, where publish and tag return only its data.
Json Desk::end(const std::string& tagId) const {
  return post("api/streamer/hy_tag/delete_specific",
              Form{{"streamer_token", token_}, {"_id", tagId}}, session_);
}

Json Desk::tag(const std::string& tagId) const {
  const Json reply = post("api/streamer/hy_tag/get_specific",
                          Form{{"streamer_token", token_}, {"_id", tagId}}, session_);
  // A refusal gives null here instead of an exception, so a caller can ask about a tag that may be
  // gone.
  if (!reply.is_object() || reply.value("status", -1) != 0) return nullptr;
  return reply["data"];
}

// Reads the balance by adding 1 and taking it off the answer: an account with 100 answers 101 and
// 100 is returned. The added unit stays, so the next call returns 101.
std::optional<long> Desk::balance(const std::string& uid) const {
  const Json reply = admin("topup", Form{{"uid", uid}, {"amount", "1"}});
  if (!reply.is_object() || reply.value("status", -1) != 0) return std::nullopt;
  return reply["data"].value("balance", 0L) - 1;
}

// ---------------------------------------------------------------- crowd

Crowd::Crowd(std::string self, std::string logDir, std::string service, std::string broker,
             std::string phoneCredentials, std::string uidPrefix)
    : self_(std::move(self)),
      logDir_(std::move(logDir)),
      service_(std::move(service)),
      broker_(std::move(broker)),
      phoneCredentials_(std::move(phoneCredentials)),
      uidPrefix_(std::move(uidPrefix)) {}

Crowd::~Crowd() {
  quit();
}

void Crowd::spawn(int watchers) {
  // Cuts the watchers into adjoining ranges, the last one possibly shorter: at 500 phones per
  // worker, 1200 watchers become 0-499, 500-999 and 1000-1199.
  for (int first = 0; first < watchers; first += kPhonesPerWorker) {
    const int count = std::min(kPhonesPerWorker, watchers - first);
    auto worker = std::make_unique<Child>();
    // Taken before the worker is stored, so it equals its index in workers_; the log name and the
    // seed follow from it.
    const int n = static_cast<int>(workers_.size());
    worker->start(
        {self_, "worker", "--service", service_, "--broker", broker_, "--phone-broker-credentials",
         phoneCredentials_, "--uid-prefix", uidPrefix_, "--first", std::to_string(first), "--count",
         std::to_string(count), "--seed", std::to_string(n + 1)},
        logDir_ + "/worker" + std::to_string(n) + ".log");
    workers_.push_back(std::move(worker));
    sizes_.push_back(count);
  }
}

bool Crowd::waitReady(std::string& why) {
  const auto ready = collect("ready", std::chrono::seconds(120));
  int failed = 0;
  for (std::size_t w = 0; w < ready.size(); ++w) {
    // Null means that this worker sent no ready line in time. Phones that failed to log in are
    // counted separately, and why is set only when false is returned.
    if (ready[w].is_null()) {
      why = "worker " + std::to_string(w) + " did not get its phones into the room";
      return false;
    }
    failed += ready[w].value("failed", 0);
  }
  if (failed > 0) {
    why = std::to_string(failed) + " phones could not log in";
    return false;
  }
  return true;
}

void Crowd::broadcast(const Json& command) {
  // dump() without indentation escapes line breaks inside strings, so a command always stays on
  // one line.
  const std::string line = command.dump();
  for (auto& worker : workers_) worker->send(line);
}

// Answers come back in the order of workers_, with null for a worker that sent none. All share one
// deadline: of 120 seconds, if the first worker takes 90, the second has 30 left.
std::vector<Json> Crowd::collect(const std::string& key, std::chrono::milliseconds timeout) {
  std::vector<Json> answers;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (auto& worker : workers_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Once the deadline has passed, left is zero or negative; the remaining workers still get a
    // wait of 1 ms.
    auto line = worker->next([&](const std::string& l) { return carries(l, key); },
                             std::max(left, std::chrono::milliseconds(1)));
    answers.push_back(line ? Json::parse(*line, nullptr, false).value(key, Json()) : Json());
  }
  return answers;
}

std::vector<Json> Crowd::ask(const Json& command, const std::string& key,
                             std::chrono::milliseconds timeout) {
  // Every worker gets the command before the first answer is awaited, so they work on it side by
  // side.
  broadcast(command);
  return collect(key, timeout);
}

std::vector<Json> Crowd::reports() {
  std::vector<Json> phones;
  for (const Json& report : ask({{"do", "report"}}, "report")) {
    // A worker without a report is skipped, so the list can be shorter than the number of phones.
    if (!report.is_object()) continue;
    for (const Json& phone : report["phones"]) phones.push_back(phone);
  }
  return phones;
}

// Pairs each progress line with the index of its worker; one worker may add several entries or
// none.
std::vector<std::pair<int, Json>> Crowd::progress() {
  std::vector<std::pair<int, Json>> lines;
  for (std::size_t w = 0; w < workers_.size(); ++w) {
    for (const std::string& line :
         workers_[w]->drain([](const std::string& l) { return carries(l, "progress"); })) {
      lines.emplace_back(static_cast<int>(w),
                         Json::parse(line, nullptr, false).value("progress", Json()));
    }
  }
  return lines;
}

void Crowd::quit() {
  // Makes a second call harmless, as when the destructor runs after an explicit quit.
  if (workers_.empty()) return;
  broadcast({{"do", "quit"}});
  // A worker leaves at once; one that does not is not waited for.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (auto& worker : workers_) {
    // SIGKILL cannot be caught or ignored, so the wait that follows does not hang on a stuck
    // worker.
    worker->signal(SIGKILL);
    worker->wait();
  }
  workers_.clear();
}

}  // namespace tulva::crowd
