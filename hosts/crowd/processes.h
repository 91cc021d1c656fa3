#pragma once

// The processes a crowd run starts and restarts: the broker, the service and
// the crowd's own workers. Each child's stdout is read line by line on a
// thread of its own; its stdin takes commands.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tulva::crowd {

class Child {
 public:
  Child() = default;
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Starts `argv`; stderr goes to `stderrFile` (appended).
  void start(const std::vector<std::string>& argv, const std::string& stderrFile);
  void send(const std::string& line);
  // The next line (in order) for which `match` holds; earlier lines that do
  // not match stay queued for later waits. Empty after `timeout` or when the
  // child's stdout closed.
  std::optional<std::string> next(const std::function<bool(const std::string&)>& match,
                                  std::chrono::milliseconds timeout);
  // Every queued line that `match` takes, removed from the queue.
  std::vector<std::string> drain(const std::function<bool(const std::string&)>& match);
  void signal(int sig);
  void wait();
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::string> lines_;
  bool closed_ = false;
};

unsigned short freeLoopbackPort();
std::string makeTempDir(const std::string& prefix);
// Raises this process's descriptor limit (and its children's) as far as it
// may; returns the new limit.
long raiseDescriptorLimit();

// The broker refuses anonymous clients; its accounts are written into its
// directory by scripts/broker_access.sh when it is made.
class Broker {
 public:
  explicit Broker(std::string dir);
  void start();  // on the same port every time after the first
  void stop();   // SIGTERM
  unsigned short port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // The USER:PASSWORD file of "service", "console", "phone" or "monitor".
  std::string credentials(const std::string& account) const {
    return dir_ + "/broker-access/" + account + ".credentials";
  }

 private:
  std::string dir_;
  unsigned short port_ = 0;
  Child process_;
};

class Service {
 public:
  Service(std::string binary, std::string dir, std::string broker, std::string brokerCredentials);
  // Starts on the same port and data every time; the first start seeds.
  void start();
  void kill(int sig);
  unsigned short port() const { return port_; }
  std::string root() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  const std::string& adminKey() const { return adminKey_; }
  const std::string& dataDir() const { return dataDir_; }

 private:
  std::string binary_;
  std::string dir_;
  std::string dataDir_;
  std::string broker_;
  std::string brokerCredentials_;
  std::string adminKey_;
  unsigned short port_ = 0;
  Child process_;
};

}  // namespace tulva::crowd
