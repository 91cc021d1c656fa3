#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace tulva::test {

using Fields = std::vector<std::pair<std::string, std::string>>;
using nlohmann::json;

std::string percentEncode(const std::string& text);
std::string encodeForm(const Fields& fields);
std::string makeTempDir(const std::string& prefix);
// A loopback port free at the moment of asking.
unsigned short freePort();

// A temporary directory removed with its content when this object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix) : path_(makeTempDir(prefix)) {}
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
// The save form of a vote resource with `options` options.
Fields voteForm(const std::string& title, int price = 0, int options = 2);

// A child process whose stdout lines are collected as they arrive.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `argv`; stdout (and stderr when `mergeStderr`) is collected, stderr
  // otherwise goes to `stderrFile`.
  void start(const std::vector<std::string>& argv, const std::string& stderrFile, bool mergeStderr);
  // Waits for a collected line for which `match` holds; returns it.
  std::optional<std::string> waitForLine(const std::function<bool(const std::string&)>& match,
                                         std::chrono::milliseconds timeout);
  void signal(int sig);
  int wait();  // exit status as waitpid reports it
  // Processes started from now on run as this user (the caller being root).
  void runAs(uid_t uid, gid_t gid) { runAs_ = {uid, gid}; }
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::optional<std::pair<uid_t, gid_t>> runAs_;
  int out_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> lines_;
  bool closed_ = false;
};

// A broker with the access control we ship (scripts/broker_access.sh):
// anonymous clients are refused, and each account may do only its part.
class Broker {
 public:
  Broker();
  ~Broker();
  void start();        // on port() when known, else on a free port
  void reservePort();  // picks the port now, to start the broker later
  void stop();
  unsigned short port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // The USER:PASSWORD file of "service", "console", "phone" or "monitor".
  std::string credentials(const std::string& account) const {
    return dir_ + "/access/" + account + ".credentials";
  }

 private:
  std::string dir_;
  unsigned short port_ = 0;
  ChildProcess process_;
};

struct Reply {
  int http = 0;
  std::string head;  // the status line and fields, when read from a raw connection
  std::string body;
  std::string contentType;
  std::string requestId;  // the X-Request-Id header
  json envelope;          // discarded when the body is not JSON
  int status() const { return envelope.is_object() ? envelope.value("status", -1) : -1; }
  const json& data() const { return envelope.at("data"); }
};

// A plain HTTP/1.1 client on loopback; one connection per request.
class HttpClient {
 public:
  explicit HttpClient(unsigned short port) : port_(port) {}
  Reply post(const std::string& target, const Fields& form, const std::string& session = "") const;
  Reply get(const std::string& target, const std::string& session = "") const;
  Reply send(const std::string& method, const std::string& target, const std::string& body,
             const std::string& contentType, const Fields& headers) const;

 private:
  unsigned short port_;
};

// The service binary with its own data directory.
class ServiceProcess {
 public:
  // Publishes to `broker` with the service's account.
  ServiceProcess(const Broker& broker, std::vector<std::string> extraArgs);
  // `broker` HOST:PORT anonymously; empty: no push at all.
  ServiceProcess(std::string broker, std::vector<std::string> extraArgs);
  ~ServiceProcess();
  void start();
  void kill(int sig);  // and wait for the exit
  void signal(int sig) { process_.signal(sig); }
  int wait() { return process_.wait(); }  // the exit status as waitpid reports it
  unsigned short port() const { return port_; }
  // The operators' listener, when started with --ops-port.
  unsigned short opsPort() const { return opsPort_; }
  HttpClient opsClient() const { return HttpClient(opsPort_); }
  const json& seed() const { return seed_; }
  const std::string& dataDir() const { return dataDir_; }
  // Where the service stores, as --database takes it (once started).
  std::string databaseAddress() const;
  const std::string& adminKey() const { return adminKey_; }
  pid_t pid() const { return process_.pid(); }
  std::string stderrLog() const;
  HttpClient client() const { return HttpClient(port_); }

 private:
  std::string broker_;
  std::vector<std::string> extraArgs_;
  std::string dataDir_;
  std::string adminKey_;
  unsigned short port_ = 0;
  unsigned short opsPort_ = 0;
  json seed_;
  ChildProcess process_;
  int starts_ = 0;
};

// The first line of a USER:PASSWORD file, split.
std::pair<std::string, std::string> readCredentials(const std::string& path);

// Collects every message published under a topic filter.
class PushSubscriber {
 public:
  // Subscribes as `account` (the monitor reads every room).
  PushSubscriber(const Broker& broker, const std::string& topic,
                 const std::string& account = "monitor");
  // Subscribes to a broker on loopback `port` with the USER:PASSWORD file
  // `credentials` (a broker some script started).
  PushSubscriber(unsigned short port, const std::string& credentials, const std::string& topic);
  ~PushSubscriber();
  // The first collected message for which `match` holds, waiting up to `timeout`.
  std::optional<json> waitFor(const std::function<bool(const json&)>& match,
                              std::chrono::milliseconds timeout = std::chrono::seconds(5));
  std::vector<json> messages();
  void clear();

 private:
  static void onMessage(mosquitto*, void* self, const mosquitto_message* message);
  static void onConnect(mosquitto*, void* self, int rc);
  mosquitto* client_ = nullptr;
  std::string topic_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<json> messages_;
  bool subscribed_ = false;
};

}  // namespace tulva::test
