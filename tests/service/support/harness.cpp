/*
 * Runs a real broker and the service as child processes for tests and talks to them over loopback
 * HTTP and MQTT. Child output passes through a pipe to a reader thread, which splits it into
 * lines; the start methods wait on those lines to learn that a process is ready and, for the
 * service, which port it took. A service copies the broker's address when it is constructed, so
 * the broker needs its port by then, from start() or reservePort(). The line reader and the push
 * subscriber each fill a vector under a mutex and wake waiting tests through a condition variable.
 */
#include "harness.h"

#include <fcntl.h>
#include <grp.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "postgres_server.h"

#ifndef TULVA_SERVICE_BINARY
#error "TULVA_SERVICE_BINARY must name the service executable"
#endif

namespace tulva::test {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

// Works on bytes, not characters: a space (0x20) becomes %20, and a two-byte UTF-8 character
// becomes two triplets. The loop variable is unsigned because isalnum needs a non-negative value
// and a negative c >> 4 would index before kHex.
std::string percentEncode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Pairs keep their order and repeated keys are all sent. The fields t=1 and title="a b" give
// t=1&title=a%20b.
std::string encodeForm(const Fields& fields) {
  std::string out;
  for (const auto& [key, value] : fields) {
    if (!out.empty()) out.push_back('&');
    out += percentEncode(key) + "=" + percentEncode(value);
  }
  return out;
}

std::string makeTempDir(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  // mkdtemp replaces the six X in place, so pattern holds the real name afterwards. Removing the
  // directory is up to the caller.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The overload with an error_code does not throw on a failed removal, which would end the
  // program from a destructor.
  std::filesystem::remove_all(path_, ec);
}

Fields voteForm(const std::string& title, int price, int options) {
  // Made an array explicitly so that zero options are sent as [] and not as null.
  json list = json::array();
  for (int i = 0; i < options; ++i) {
    list.push_back({{"title", "选项" + std::to_string(i + 1)}, {"pic", "http://127.0.0.1/p.png"}});
  }
  // Form values are plain text, so the whole option list travels as dumped JSON in one field.
  return {{"t", "1"},
          {"style", "1"},
          {"title", title},
          {"participatePrice", std::to_string(price)},
          {"payCurrency", "1"},
          {"optionDisplay", "1"},
          {"options", list.dump()},
          {"voteMultiple", "1"}};
}

// ---- ChildProcess ------------------------------------------------------------------------------

ChildProcess::~ChildProcess() {
  // Destroying a joinable std::thread terminates the program. Ending the child first closes its
  // side of the pipe, which lets the reader finish and be joined.
  if (pid_ > 0) {
    signal(SIGKILL);
    wait();
  }
  if (reader_.joinable()) reader_.join();
}

void ChildProcess::start(const std::vector<std::string>& argv, const std::string& stderrFile,
                         bool mergeStderr) {
  // A restart expects the previous child to have been waited for, since its reader ends only when
  // the pipe closes. Once it is joined, no old line can appear after the clear, and the fields can
  // be reset without the lock.
  if (reader_.joinable()) reader_.join();
  lines_.clear();
  closed_ = false;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Groups and gid change before the uid, because after setuid the process has lost the
    // privilege to change them. _exit skips the exit handlers inherited from the test binary.
    if (runAs_ &&
        (setgroups(0, nullptr) != 0 || setgid(runAs_->second) != 0 || setuid(runAs_->first) != 0)) {
      _exit(126);
    }
    // Dies with the test binary, also when a test aborts. (After the change of
    // user, which would cancel it.)
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(pipeFds[1], STDOUT_FILENO);
    if (mergeStderr) {
      dup2(pipeFds[1], STDERR_FILENO);
    } else {
      // Append mode keeps the output of earlier runs when a restarted process gets the same file.
      int err = open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (err >= 0) dup2(err, STDERR_FILENO);
    }
    close(pipeFds[0]);
    close(pipeFds[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Returns only on failure, so exit status 127 tells that the program could not be executed.
    execvp(args[0], args.data());
    _exit(127);
  }
  // If the parent kept this write end open, the reader would never see the end of the stream.
  close(pipeFds[1]);
  out_ = pipeFds[0];
  reader_ = std::thread([this, fd = out_] {
    std::string pending;
    char buffer[4096];
    while (true) {
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      // A read may stop in the middle of a line, so the remainder waits here: "ab\ncd" adds the
      // line "ab" and keeps "cd" until its newline arrives.
      pending.append(buffer, static_cast<size_t>(n));
      size_t newline;
      while ((newline = pending.find('\n')) != std::string::npos) {
        std::lock_guard lock(mutex_);
        lines_.push_back(pending.substr(0, newline));
        pending.erase(0, newline + 1);
        arrived_.notify_all();
      }
    }
    close(fd);
    std::lock_guard lock(mutex_);
    // Set after the last line was stored, so a waiter that sees it can already see every collected
    // line.
    closed_ = true;
    arrived_.notify_all();
  });
}

std::optional<std::string> ChildProcess::waitForLine(
    const std::function<bool(const std::string&)>& match, std::chrono::milliseconds timeout) {
  // Each call scans from the first line since start(), so a line printed before the call, or
  // already returned by another one, is found too. The lock is held while match runs, so match
  // must not call back into this object's waitForLine.
  std::unique_lock lock(mutex_);
  size_t seen = 0;
  // One deadline covers the whole wait; lines that do not match do not extend it.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    for (; seen < lines_.size(); ++seen) {
      if (match(lines_[seen])) return lines_[seen];
    }
    // Checked after the scan, so the last words of a dead child still count. A child that exits
    // early ends the wait at once instead of using up the timeout.
    if (closed_) return std::nullopt;
    if (arrived_.wait_until(lock, deadline) == std::cv_status::timeout) return std::nullopt;
  }
}

void ChildProcess::signal(int sig) {
  // Without the guard, a pid_ of -1 would make kill address every process the caller may signal.
  if (pid_ > 0) ::kill(pid_, sig);
}

// Reaps the child, then joins the reader, so all collected lines are in place on return. The join
// lasts until every holder of the pipe's write end has closed it. A second call finds no child and
// returns 0.
int ChildProcess::wait() {
  int status = 0;
  if (pid_ > 0) waitpid(pid_, &status, 0);
  // Forgotten once reaped, because the system may give the same pid to another process.
  pid_ = -1;
  if (reader_.joinable()) reader_.join();
  return status;
}

// ---- Broker ------------------------------------------------------------------------------------

unsigned short freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname then reads the choice back. The port is released
  // again on close, so another process can take it before the caller does, which is why
  // Broker::start() retries.
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

namespace {

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

Broker::Broker() : dir_(makeTempDir("tulva-broker-")) {
  // The script gets the directory from which start() later reads access.conf and in which
  // credentials() names the account files.
  const std::string command =
      "sh '" + std::string(TULVA_BROKER_ACCESS_SCRIPT) + "' '" + dir_ + "/access'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot write the broker access");
}

Broker::~Broker() {
  stop();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void Broker::start() {
  // Decided once before the loop. A port that was reserved or used before is kept for all
  // attempts, so clients that hold the address can reconnect; otherwise each failed attempt tries
  // a new port.
  bool keepPort = port_ != 0;
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (!keepPort) port_ = freePort();
    std::string conf = dir_ + "/mosquitto.conf";
    std::ofstream out(conf);
    out << "listener " << port_ << " 127.0.0.1\n"
        << "persistence false\nlog_dest stderr\n"
        << std::ifstream(dir_ + "/access/access.conf").rdbuf();
    // Started as root, the broker would switch to its own user, and a change of
    // user cancels the signal that ends it together with the test binary.
    if (geteuid() == 0) out << "user root\n";
    out.close();
    // stderr is merged because the broker logs there, and the lines that tell success from failure
    // are read from that log.
    process_.start({"mosquitto", "-c", conf}, "", true);
    auto line = process_.waitForLine(
        [](const std::string& l) {
          return endsWith(l, "running") || l.find("Unable to start") != std::string::npos ||
                 l.find("Error") != std::string::npos;
        },
        std::chrono::seconds(10));
    // An error line, an early exit and ten seconds without an answer all lead on to the same
    // cleanup and next attempt.
    if (line && endsWith(*line, "running")) return;
    process_.signal(SIGKILL);
    process_.wait();
    // A kept port may still be held by the previous broker's socket for a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  throw std::runtime_error("the broker did not start");
}

void Broker::reservePort() {
  port_ = freePort();
}

void Broker::stop() {
  // Makes a second stop harmless, such as the one from the destructor. port_ stays set, so a later
  // start() uses the same port.
  if (!process_.running()) return;
  process_.signal(SIGTERM);
  process_.wait();
}

// ---- HttpClient --------------------------------------------------------------------------------

Reply HttpClient::send(const std::string& method, const std::string& target,
                       const std::string& body, const std::string& contentType,
                       const Fields& headers) const {
  // Connect, write and read are chained as handlers that refer to the locals here; these stay
  // alive because io.run() returns only when the chain has ended. The asynchronous calls are
  // needed because the stream's timeouts do not apply to blocking ones.
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  Reply reply;
  http::request<http::string_body> req(http::string_to_verb(method), target, 11);
  req.set(http::field::host, "127.0.0.1");
  if (!contentType.empty()) req.set(http::field::content_type, contentType);
  for (const auto& [name, value] : headers) req.set(name, value);
  req.body() = body;
  // Sets Content-Length from the body, so it has to come after the body is assigned.
  req.prepare_payload();
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // 64 << 20 is 67108864 bytes (64 MiB), well above the parser's default limit for responses.
  parser.body_limit(64 << 20);
  beast::error_code failure;

  stream.expires_after(std::chrono::seconds(15));
  stream.async_connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port_),
                       [&](beast::error_code ec) {
                         if (ec) {
                           failure = ec;
                           return;
                         }
                         // The limit is renewed for each step, so a request may take up to 15
                         // seconds three times over.
                         stream.expires_after(std::chrono::seconds(15));
                         http::async_write(stream, req, [&](beast::error_code wec, size_t) {
                           // The service may answer (413) before it has read the whole body.
                           if (wec && wec != boost::asio::error::connection_reset &&
                               wec != boost::asio::error::broken_pipe) {
                             failure = wec;
                             return;
                           }
                           stream.expires_after(std::chrono::seconds(15));
                           http::async_read(stream, buffer, parser,
                                            [&](beast::error_code rec, size_t) { failure = rec; });
                         });
                       });
  io.run();
  if (failure) {
    // A transport failure is returned, not thrown: http is -1 and the body holds the error text.
    // The envelope stays null, so status() gives -1 as well.
    reply.http = -1;
    reply.body = failure.message();
    return reply;
  }
  auto& res = parser.get();
  reply.http = static_cast<int>(res.result_int());
  reply.body = res.body();
  reply.contentType = std::string(res[http::field::content_type]);
  reply.requestId = std::string(res["X-Request-Id"]);
  // With exceptions off, a body that is not JSON yields a discarded value, so plain text answers
  // can still be examined.
  reply.envelope = json::parse(reply.body, nullptr, false);
  return reply;
}

Reply HttpClient::post(const std::string& target, const Fields& form,
                       const std::string& session) const {
  Fields headers;
  // An empty session sends no Authorization header at all, which makes the request anonymous.
  if (!session.empty()) headers.push_back({"Authorization", "Session " + session});
  return send("POST", target, encodeForm(form), "application/x-www-form-urlencoded", headers);
}

Reply HttpClient::get(const std::string& target, const std::string& session) const {
  Fields headers;
  if (!session.empty()) headers.push_back({"Authorization", "Session " + session});
  return send("GET", target, "", "", headers);
}

// ---- ServiceProcess ----------------------------------------------------------------------------

ServiceProcess::ServiceProcess(const Broker& broker, std::vector<std::string> extraArgs)
    : ServiceProcess(broker.address(), std::move(extraArgs)) {
  // Placed in front, so the caller's own arguments follow the credentials on the command line.
  extraArgs_.insert(extraArgs_.begin(), {"--broker-credentials", broker.credentials("service")});
}

ServiceProcess::ServiceProcess(std::string broker, std::vector<std::string> extraArgs)
    : broker_(std::move(broker)),
      extraArgs_(std::move(extraArgs)),
      dataDir_(makeTempDir("tulva-service-")),
      adminKey_("test-admin-" + std::to_string(getpid())) {}

ServiceProcess::~ServiceProcess() {
  // The service has to be gone before its directory is removed, or it could still write there.
  if (process_.running()) kill(SIGTERM);
  std::error_code ec;
  std::filesystem::remove_all(dataDir_, ec);
}

std::string ServiceProcess::databaseAddress() const {
  // The argument list is the single record of the database: start() adds its PostgreSQL address
  // there too, so both cases are found by the same search.
  auto named = std::find(extraArgs_.begin(), extraArgs_.end(), "--database");
  if (named != extraArgs_.end() && named + 1 != extraArgs_.end()) return *(named + 1);
  return "sqlite:" + dataDir_ + "/tulva.db";
}

void ServiceProcess::start() {
  // A binary run against PostgreSQL gives each service a fresh database of
  // the binary's one server, unless the test names a database itself.
  if (starts_ == 0 && testsUsePostgres() &&
      std::find(extraArgs_.begin(), extraArgs_.end(), "--database") == extraArgs_.end()) {
    // Stored in the member and not just in argv, so a restart gets the same database with its
    // data.
    extraArgs_.push_back("--database");
    extraArgs_.push_back(sharedPostgres().createDatabase());
  }
  // With port 0 the service picks a free port itself, and the line it prints is the only way to
  // learn it.
  std::vector<std::string> argv = {
      TULVA_SERVICE_BINARY, "--port", "0",           "--data", dataDir_,
      "--broker",           broker_,  "--admin-key", adminKey_};
  argv.insert(argv.end(), extraArgs_.begin(), extraArgs_.end());
  process_.start(argv, dataDir_ + "/stderr.log", false);
  ++starts_;
  auto listening = process_.waitForLine(
      [](const std::string& l) { return l.rfind("tulva-service listening on ", 0) == 0; },
      std::chrono::seconds(20));
  if (!listening) throw std::runtime_error("the service did not start:\n" + stderrLog());
  port_ = static_cast<unsigned short>(std::stoi(listening->substr(listening->rfind(':') + 1)));
  if (std::find(extraArgs_.begin(), extraArgs_.end(), "--ops-port") != extraArgs_.end()) {
    // waitForLine scans from the first line, so it does not matter whether this line came before
    // or after the listening line.
    auto ops = process_.waitForLine(
        [](const std::string& l) { return l.rfind("tulva-service ops on ", 0) == 0; },
        std::chrono::seconds(5));
    if (!ops) throw std::runtime_error("the service printed no ops line:\n" + stderrLog());
    opsPort_ = static_cast<unsigned short>(std::stoi(ops->substr(ops->rfind(':') + 1)));
  }
  bool seeding = std::find(extraArgs_.begin(), extraArgs_.end(), "--seed") != extraArgs_.end();
  // The seed line is expected from the first start only; after a restart seed_ keeps the values of
  // that first run.
  if (seeding && starts_ == 1) {
    auto line =
        process_.waitForLine([](const std::string& l) { return l.rfind("tulva-seed ", 0) == 0; },
                             std::chrono::seconds(5));
    if (!line) throw std::runtime_error("the service printed no seed line");
    // The prefix "tulva-seed " is 11 characters long; the rest of the line is JSON.
    seed_ = json::parse(line->substr(11));
  }
}

void ServiceProcess::kill(int sig) {
  process_.signal(sig);
  process_.wait();
}

std::string ServiceProcess::stderrLog() const {
  // Holds the output of all starts so far, since each run appends to the file.
  std::ifstream in(dataDir_ + "/stderr.log");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- PushSubscriber ----------------------------------------------------------------------------

std::pair<std::string, std::string> readCredentials(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  // Splits at the first colon, so a password may contain colons but a user name may not: "a:b:c"
  // gives "a" and "b:c".
  const auto colon = line.find(':');
  if (colon == std::string::npos) throw std::runtime_error("no USER:PASSWORD in " + path);
  return {line.substr(0, colon), line.substr(colon + 1)};
}

PushSubscriber::PushSubscriber(const Broker& broker, const std::string& topic,
                               const std::string& account)
    : PushSubscriber(broker.port(), broker.credentials(account), topic) {}

PushSubscriber::PushSubscriber(unsigned short port, const std::string& credentials,
                               const std::string& topic)
    : topic_(topic) {
  const auto [user, password] = readCredentials(credentials);
  mosquitto_lib_init();
  // No client id and a clean session, so the broker keeps no subscription across connections.
  // Passing this lets the static callbacks find their object.
  client_ = mosquitto_new(nullptr, true, this);
  mosquitto_username_pw_set(client_, user.c_str(), password.c_str());
  // Callbacks are set before the connection is made and the network thread starts, so no event can
  // be missed.
  mosquitto_message_callback_set(client_, &PushSubscriber::onMessage);
  mosquitto_connect_callback_set(client_, &PushSubscriber::onConnect);
  mosquitto_reconnect_delay_set(client_, 1, 2, false);
  if (mosquitto_connect(client_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) {
    throw std::runtime_error("subscriber cannot connect");
  }
  mosquitto_loop_start(client_);
  // The constructor returns only once onConnect has subscribed, so a test may publish right
  // afterwards.
  std::unique_lock lock(mutex_);
  if (!arrived_.wait_for(lock, std::chrono::seconds(5), [this] { return subscribed_; })) {
    throw std::runtime_error("subscriber not subscribed");
  }
}

PushSubscriber::~PushSubscriber() {
  // The network thread has to end before the client is destroyed, as it uses the client and calls
  // back into this object.
  mosquitto_disconnect(client_);
  mosquitto_loop_stop(client_, true);
  mosquitto_destroy(client_);
}

void PushSubscriber::onConnect(mosquitto* m, void* self, int rc) {
  auto* s = static_cast<PushSubscriber*>(self);
  if (rc != 0) return;
  // Runs on the network thread after every successful connect, so a reconnect after a broker
  // restart subscribes again, which the clean session requires.
  mosquitto_subscribe(m, nullptr, s->topic_.c_str(), 1);
  // Subscription requests are handled in order, so a message published after
  // this point reaches us; a short pause covers the broker's processing.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::lock_guard lock(s->mutex_);
  s->subscribed_ = true;
  s->arrived_.notify_all();
}

void PushSubscriber::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
  auto* s = static_cast<PushSubscriber*>(self);
  std::string payload(static_cast<const char*>(message->payload),
                      static_cast<size_t>(message->payloadlen));
  json decoded = json::parse(payload, nullptr, false);
  // The topic is stored inside the message, so a match function can test it together with the
  // payload.
  decoded["__topic"] = message->topic;
  std::lock_guard lock(s->mutex_);
  s->messages_.push_back(std::move(decoded));
  s->arrived_.notify_all();
}

std::optional<json> PushSubscriber::waitFor(const std::function<bool(const json&)>& match,
                                            std::chrono::milliseconds timeout) {
  // Messages are not consumed: a second call with the same match returns the same message unless
  // clear() ran in between. match runs under the lock, so it must not call messages() or clear().
  std::unique_lock lock(mutex_);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  size_t seen = 0;
  while (true) {
    for (; seen < messages_.size(); ++seen) {
      if (match(messages_[seen])) return messages_[seen];
    }
    if (arrived_.wait_until(lock, deadline) == std::cv_status::timeout) {
      // A message may be stored just as the deadline passes, so the unseen ones are checked once
      // more before giving up.
      for (; seen < messages_.size(); ++seen) {
        if (match(messages_[seen])) return messages_[seen];
      }
      return std::nullopt;
    }
  }
}

std::vector<json> PushSubscriber::messages() {
  std::lock_guard lock(mutex_);
  // Returns a copy, as the network thread may append as soon as the lock is released.
  return messages_;
}

void PushSubscriber::clear() {
  std::lock_guard lock(mutex_);
  messages_.clear();
}

}  // namespace tulva::test
