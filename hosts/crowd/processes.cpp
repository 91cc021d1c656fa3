/*
 * Forks child processes with piped stdin and stdout, and builds the restartable broker and service
 * on top of them. A reader thread splits a child's stdout into lines and queues them under a
 * mutex; next() and drain() take them out by predicate, so a caller learns of readiness or answers
 * by matching text. Both servers start alike: choose a port, launch, wait for the line that says
 * they listen, otherwise kill, reap and try again. A child has to be reaped with wait() before its
 * object is started again, because start() overwrites the pid and the stdin descriptor.
 */
#include "processes.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace tulva::crowd {

// Reaping leaves no zombie behind, and joining matters because destroying a joinable std::thread
// terminates the program.
Child::~Child() {
  if (pid_ > 0) {
    signal(SIGKILL);
    wait();
  }
  if (reader_.joinable()) reader_.join();
}

void Child::start(const std::vector<std::string>& argv, const std::string& stderrFile) {
  if (reader_.joinable()) reader_.join();
  // Lines of an earlier run must go: a leftover "running" line would make a restart look ready at
  // once.
  lines_.clear();
  closed_ = false;
  int out[2];
  int in[2];
  if (pipe(out) != 0 || pipe(in) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Dies with the coordinator, also when it is killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(out[1], STDOUT_FILENO);
    dup2(in[0], STDIN_FILENO);
    // Appending keeps the log of earlier runs across restarts. If the open fails, the child goes
    // on with the parent's stderr.
    const int err = open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (err >= 0) dup2(err, STDERR_FILENO);
    // The originals are spare after dup2. Keeping in[1] would make the child a writer of its own
    // stdin, so it would never see end of input.
    close(out[0]);
    close(out[1]);
    close(in[0]);
    close(in[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached when execvp fails. _exit skips the exit handlers and stdio buffers copied from the
    // parent; the parent just sees stdout close.
    _exit(127);
  }
  // While the parent held this write end, the reader's read() could never report end of file.
  close(out[1]);
  close(in[0]);
  in_ = in[1];
  // Children forked later must not inherit these ends: a copy of in_ would keep this child's stdin
  // open after the parent closes it.
  fcntl(in_, F_SETFD, FD_CLOEXEC);
  fcntl(out[0], F_SETFD, FD_CLOEXEC);
  reader_ = std::thread([this, fd = out[0]] {
    std::string pending;
    char buffer[65536];
    while (true) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      pending.append(buffer, static_cast<size_t>(n));
      size_t newline;
      // Taken after the blocking read and released on each pass, so callers can search the queue
      // while the child is silent. A partial line stays in `pending`: "ab\ncd" followed by "ef\n"
      // queues "ab" and then "cdef".
      std::lock_guard lock(mutex_);
      while ((newline = pending.find('\n')) != std::string::npos) {
        lines_.push_back(pending.substr(0, newline));
        pending.erase(0, newline + 1);
      }
      // Nobody waits for most of a broker's chatter: keep the recent part.
      while (lines_.size() > 50000) lines_.pop_front();
      arrived_.notify_all();
    }
    close(fd);
    // Set under the mutex so that a waiter between its check of closed_ and its wait cannot miss
    // the wake-up.
    std::lock_guard lock(mutex_);
    closed_ = true;
    arrived_.notify_all();
  });
}

void Child::send(const std::string& line) {
  if (in_ < 0) return;
  const std::string text = line + "\n";
  size_t written = 0;
  // A pipe may accept part of the text, so the rest is offered again.
  while (written < text.size()) {
    const ssize_t n = write(in_, text.data() + written, text.size() - written);
    if (n <= 0) return;  // the child is gone; its missing answers tell
    written += static_cast<size_t>(n);
  }
}

std::optional<std::string> Child::next(const std::function<bool(const std::string&)>& match,
                                       std::chrono::milliseconds timeout) {
  // `match` runs with this mutex held, so it must not call back into the same Child.
  std::unique_lock lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    for (auto it = lines_.begin(); it != lines_.end(); ++it) {
      if (match(*it)) {
        std::string line = std::move(*it);
        lines_.erase(it);
        return line;
      }
    }
    // Checked after the scan, so lines queued before the child closed its stdout are still found.
    if (closed_) return std::nullopt;
    if (arrived_.wait_until(lock, deadline) == std::cv_status::timeout) return std::nullopt;
  }
}

std::vector<std::string> Child::drain(const std::function<bool(const std::string&)>& match) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> taken;
  for (auto it = lines_.begin(); it != lines_.end();) {
    if (match(*it)) {
      taken.push_back(std::move(*it));
      it = lines_.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

void Child::signal(int sig) {
  // The guard matters: kill() with pid -1 would signal every process this one may signal.
  if (pid_ > 0) ::kill(pid_, sig);
}

// Blocks until the child ends, so it must already have been signalled or told to quit; stdin is
// closed only afterwards. Resetting pid_ keeps a later signal from hitting a reused pid.
void Child::wait() {
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
  pid_ = -1;
  if (in_ >= 0) close(in_);
  in_ = -1;
  if (reader_.joinable()) reader_.join();
}

// Binding to port 0 lets the kernel choose, and getsockname reads the choice. The port is not
// reserved once the socket closes, which is why the start loops draw another after a failed first
// start.
unsigned short freeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

std::string makeTempDir(const std::string& prefix) {
  // mkdtemp replaces the X's in place, so `pattern` ends up as the real path. Removing the
  // directory is left to the caller.
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

long raiseDescriptorLimit() {
  // The broker, started from here, holds a descriptor per watcher: beyond the
  // hard limit too where this process may raise it (as root), up to what the
  // kernel allows a process, at most a million.
  constexpr rlim_t kEnough = rlim_t{1} << 20;
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  rlim_t allowed = 0;
  std::ifstream("/proc/sys/fs/nr_open") >> allowed;
  const rlim_t wanted = std::min(allowed, kEnough);
  const rlimit raised{wanted, wanted};
  // With a hard limit of 4096 and nr_open at 1048576, root gets 1048576, while others fail here
  // and settle for 4096. An unreadable nr_open leaves `allowed` at 0, which also falls back to the
  // hard limit. A higher hard limit is never lowered.
  if (wanted <= limit.rlim_max || setrlimit(RLIMIT_NOFILE, &raised) != 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  getrlimit(RLIMIT_NOFILE, &limit);
  return static_cast<long>(limit.rlim_cur);
}

namespace {
bool endsWith(const std::string& text, const std::string& suffix) {
  // The size check comes first because the unsigned subtraction would wrap for a shorter text.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
}  // namespace

// ---------------------------------------------------------------- broker

Broker::Broker(std::string dir) : dir_(std::move(dir)) {
  const std::string access = dir_ + "/broker-access";
  const std::string command =
      "sh '" + std::string(TULVA_BROKER_ACCESS_SCRIPT) + "' '" + access + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot write " + access);
}

void Broker::start() {
  // Decided once, before the loop: a first start draws a new port per attempt, while a restart
  // insists on the old one, since clients already hold that address.
  const bool keepPort = port_ != 0;
  for (int attempt = 0; attempt < 40; ++attempt) {
    if (!keepPort) port_ = freeLoopbackPort();
    const std::string conf = dir_ + "/mosquitto.conf";
    std::ofstream out(conf);
    out << "listener " << port_ << " 127.0.0.1\n"
        << "persistence false\nlog_dest stderr\nmax_queued_messages 1000\n"
        << std::ifstream(dir_ + "/broker-access/access.conf").rdbuf();
    // As root the broker would switch users, which cancels the signal that
    // ends it with the coordinator.
    if (geteuid() == 0) out << "user root\n";
    // Flushes the configuration to disk before mosquitto reads it.
    out.close();
    // The broker logs to stderr; its "running" line is read from there.
    process_.start({"sh", "-c", "exec mosquitto -c '" + conf + "' 2>&1"}, dir_ + "/broker.log");
    auto line = process_.next(
        [](const std::string& l) {
          return endsWith(l, "running") || l.find("Error") != std::string::npos ||
                 l.find("Unable") != std::string::npos;
        },
        std::chrono::seconds(10));
    // Error lines match too, so a failed attempt ends early instead of using up its ten seconds.
    if (line && endsWith(*line, "running")) return;
    process_.signal(SIGKILL);
    process_.wait();
    // A kept port may still be held by the previous broker for a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  throw std::runtime_error("the broker did not start");
}

void Broker::stop() {
  if (!process_.running()) return;
  process_.signal(SIGTERM);
  process_.wait();
}

// ---------------------------------------------------------------- service

Service::Service(std::string binary, std::string dir, std::string broker,
                 std::string brokerCredentials)
    : binary_(std::move(binary)),
      dir_(std::move(dir)),
      dataDir_(dir_ + "/data"),
      broker_(std::move(broker)),
      brokerCredentials_(std::move(brokerCredentials)) {
  std::filesystem::create_directories(dataDir_);
  unsigned char bytes[16];
  if (getrandom(bytes, sizeof bytes, 0) != sizeof bytes) throw std::runtime_error("getrandom");
  static constexpr char kHex[] = "0123456789abcdef";
  // One byte gives two digits, high half first: 0xa7 becomes "a7", and 16 bytes make a key of 32
  // characters. It is made once, so restarts keep the same key.
  for (unsigned char b : bytes) {
    adminKey_.push_back(kHex[b >> 4]);
    adminKey_.push_back(kHex[b & 15]);
  }
  // The secret goes to the service in a file only it and we can read.
  const std::string keyFile = dir_ + "/admin.key";
  std::ofstream(keyFile) << adminKey_;
  chmod(keyFile.c_str(), 0600);
}

void Service::start() {
  const bool keepPort = port_ != 0;
  for (int attempt = 0; attempt < 40; ++attempt) {
    if (!keepPort) port_ = freeLoopbackPort();
    process_.start({binary_, "--address", "127.0.0.1", "--port", std::to_string(port_), "--data",
                    dataDir_, "--broker", broker_, "--broker-credentials", brokerCredentials_,
                    "--dev", "--seed", "demo", "--admin-key-file", dir_ + "/admin.key"},
                   dir_ + "/service.log");
    auto line = process_.next(
        [](const std::string& l) { return l.rfind("tulva-service listening on ", 0) == 0; },
        std::chrono::seconds(20));
    // Empty after twenty seconds, or sooner if the service exits and its stdout closes.
    if (line) return;
    process_.signal(SIGKILL);
    process_.wait();
    // After a SIGKILL the port may be in use for a moment more.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  throw std::runtime_error("the service did not start; see " + dir_ + "/service.log");
}

// `sig` has to be one that ends the service, as the wait has no timeout.
void Service::kill(int sig) {
  process_.signal(sig);
  process_.wait();
}

}  // namespace tulva::crowd
