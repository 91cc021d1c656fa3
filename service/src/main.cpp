// tulva-service: the reference service behind the plug-in.
#include <pthread.h>

#include <CLI/CLI.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "admin_client.h"
#include "api.h"
#include "drain.h"
#include "http_server.h"
#include "node_metrics.h"
#include "ops_server.h"
#include "push_publisher.h"
#include "readiness.h"
#include "request_log.h"
#include "seed.h"
#include "session_reader.h"
#include "write_queue.h"

namespace fs = std::filesystem;
using namespace tulva::service;

namespace {

// Taken off the process's descriptor limit before connections get their share. With a limit of
// 1024 at most 960 connections are admitted; a limit of 64 or less leaves none, and main refuses
// to start.
constexpr size_t kReservedDescriptors = 64;

// An HTTP thread: its own loop and its own read connection, so that reads on
// one never wait for another.
class LaneThread {
 public:
  // The initializers run in the order the members are declared, so the loop and the read
  // connection exist before the lane that is built from them. Nothing runs on the loop until
  // start().
  LaneThread(const DatabaseAddress& address, Durability durability)
      : reader_(Database::open(address, durability)),
        lane_{io_, *reader_},
        work_(io_.get_executor()),
        reactorReady_(io_) {
    // SQLite's read transactions take locks that every lane shares; a
    // PostgreSQL statement sees the latest commit by itself.
    lane_.shareReads = address.kind == DatabaseAddress::Kind::Sqlite;
  }
  // A std::thread destroyed while joinable ends the process, and the loop's handlers use the
  // members below. Joining here covers the early returns and exceptions of main, where nobody
  // called stop().
  ~LaneThread() { stop(); }
  // `name` shows in top, perf and /proc, which is how a profile tells the threads apart.
  void start(std::string name) {
    // The closure owns the name, so the caller's string may be gone when the thread gets to run.
    // Linux takes at most 15 characters for a thread name; the longest that main gives,
    // "http-255", has 8.
    thread_ = std::thread([this, name = std::move(name)] {
      pthread_setname_np(pthread_self(), name.c_str());
      io_.run();
    });
  }
  // May be called twice, as main does it by hand and the destructor again: after the join the
  // thread is no longer joinable. On a lane that was not started it only marks the loop as
  // stopped.
  void stop() {
    // Needed because work_ keeps run() from returning by itself. Handlers still queued are not run
    // any more; they are destroyed with io_.
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }
  // The reference holds as long as the LaneThread does. main keeps each one behind a unique_ptr,
  // so a growing vector does not move it.
  Lane& lane() { return lane_; }
  // Before the lane starts.
  void readSessions(std::unique_ptr<Database> db, SessionCache& cache,
                    const std::atomic<std::uint64_t>& commits) {
    // sessions_ owns the reader and the lane gets a plain pointer to it. Starting the thread
    // afterwards is what makes the pointer visible to the lane without a lock.
    sessions_ = std::make_unique<SessionReader>(io_, std::move(db), cache, commits);
    lane_.sessions = sessions_.get();
  }

 private:
  // Declared first and so destroyed last, after the session reader, the lane, the guard and the
  // timer that were made on it. The hint 1 tells Asio that a single thread runs this loop.
  boost::asio::io_context io_{1};
  std::unique_ptr<Database> reader_;
  std::unique_ptr<SessionReader> sessions_;
  Lane lane_;
  // Without this guard run() would return at once on a lane that has no connection yet, and its
  // thread would end before the first request.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  // Asio opens a loop's own descriptors (epoll, timers) with its first I/O
  // object; made here, so that a connection arriving while descriptors run
  // out cannot be the first.
  boost::asio::steady_timer reactorReady_;
  std::thread thread_;
};

// hardware_concurrency() may return 0 when the number is unknown, which the clamp turns into 1.
// Four cores give 4 threads and 64 cores give 8.
size_t defaultHttpThreads() {
  return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
}

// Strips the line end an editor or echo leaves behind a key: "key\r\n" becomes "key". Leading
// blanks and tabs stay. A text of nothing but line ends and spaces comes back empty, which main
// reports as an empty key file.
std::string trimLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

// Finds out by doing: it creates the directory and writes a file in it, since permission bits
// alone do not tell about a read-only mount or a full disk. On false, `error` holds the text to
// print.
bool usableDirectory(const fs::path& dir, std::string& error) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  // This check decides, not the result of create_directories. A directory that already exists is
  // fine, while a plain file of that name fails here.
  if (!fs::is_directory(dir, ec)) {
    error = "cannot create the data directory " + dir.string();
    return false;
  }
  fs::path probe = dir / ".write-probe";
  std::ofstream out(probe);
  if (!out) {
    error = "the data directory " + dir.string() + " is not writable";
    return false;
  }
  // Closed before it is removed. A failed removal is ignored, since the probe has shown by then
  // what it was made for.
  out.close();
  fs::remove(probe, ec);
  return true;
}

// How a client reaches a listener on `address`: a wildcard through loopback,
// an IPv6 address in brackets.
std::string httpAddress(const std::string& address, unsigned short port) {
  std::string host = address == "0.0.0.0" ? "127.0.0.1" : address;
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return "http://" + host + ":" + std::to_string(port);
}

// Checks the form only; the host is not looked up. The last colon separates the port, so a host
// that holds colons passes, while ":1883" is refused for its missing host.
bool validBrokerAddress(const std::string& broker) {
  auto colon = broker.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  const std::string port = broker.substr(colon + 1);
  // At most five digits reach std::stoi, so it can neither throw nor overflow. "99999" gets this
  // far and falls to the range check below, as does "0".
  if (port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  int value = std::stoi(port);
  return value >= 1 && value <= 65535;
}

}  // namespace

// Parses the options, then either acts as the client of a running service (the admin subcommand)
// or builds the service, serves until the drain ends and takes it down in order. Returns 2 when an
// option or the start is refused, 1 when an exception ends it and 0 after a drained stop; the
// subcommand returns what runAdminCommand returns.
int main(int argc, char** argv) {
  CLI::App app{
      "Tulva reference service: every endpoint of the plug-in, SQLite storage, "
      "content-network files and MQTT push"};
  std::string address = "127.0.0.1";
  unsigned short port = 8300;
  std::string dataDir = "tulva-data";
  // Stays empty until after parsing, because the default path depends on --data.
  std::string database;
  std::string publicUrl;
  std::string broker = "127.0.0.1:1883";
  std::string brokerCredentialsFile;
  std::string durability = "full";
  bool dev = false;
  std::string seed;
  std::int64_t autoApproveMs = 0;
  std::string adminKey;
  std::string adminKeyFile;
  std::string assetsDir;
  std::string webDir;
  int needAudit = 1;
  size_t maxBatch = 512;
  size_t httpThreads = defaultHttpThreads();
  bool sessionCache = true;
  HttpLimits limits;
  std::string opsAddress = "127.0.0.1";
  // An optional, because 0 is a valid request for a free port and cannot also mean that no
  // listener is wanted.
  std::optional<unsigned short> opsPort;
  bool countMetrics = true;
  unsigned drainGraceMs = 0;
  unsigned drainTimeoutMs = 10000;
  app.add_option("--address", address, "address to listen on")->capture_default_str();
  app.add_option("--port", port, "port to listen on; 0 picks a free one")->capture_default_str();
  app.add_option("--data", dataDir,
                 "directory for the content-network files, and for the database unless "
                 "--database names one")
      ->capture_default_str();
  app.add_option("--database", database,
                 "sqlite:PATH (default: DATA/tulva.db) or a postgresql:// connection URI; "
                 "several nodes may share one PostgreSQL database");
  app.add_option("--broker", broker, "MQTT broker HOST:PORT; empty disables push")
      ->capture_default_str();
  app.add_option("--broker-credentials", brokerCredentialsFile,
                 "file holding the broker account as USER:PASSWORD (default: anonymous)")
      ->check(CLI::ExistingFile);
  app.add_option("--durability", durability,
                 "full: every commit survives power loss; normal: "
                 "survives a process crash")
      ->check(CLI::IsMember({"full", "normal"}))
      ->capture_default_str();
  app.add_option("--public-url", publicUrl,
                 "the address clients reach the service under, e.g. a load balancer's "
                 "http://HOST:PORT (default: the address it listens on)");
  app.add_flag("--dev", dev, "development mode: enables POST /dev/login");
  app.add_option("--seed", seed, "fill an empty database with demo data")
      ->check(CLI::IsMember({"demo"}));
  app.add_option("--seed-audit", needAudit,
                 "review rule of the seeded streamers: 1 direct save, 2 review")
      ->check(CLI::IsMember({1, 2}))
      ->capture_default_str();
  app.add_option("--auto-approve-ms", autoApproveMs,
                 "approve resources sent to review after this many milliseconds (demo)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--max-batch", maxBatch,
                 "most requests committed in one transaction (1 turns group commit off)")
      ->check(CLI::Range(1, 100000))
      ->capture_default_str();
  app.add_option("--http-threads", httpThreads,
                 "threads reading and answering requests, each with its own read connection")
      ->check(CLI::Range(1, 256))
      ->capture_default_str();
  app.add_option("--session-cache", sessionCache,
                 "resolve sessions from memory (SQLite only: on PostgreSQL, which several nodes "
                 "share, every request reads its session, so a revocation on one node holds on "
                 "all)")
      ->capture_default_str();
  app.add_option("--max-connections", limits.maxConnections,
                 "most connections open at once; more wait until one closes")
      ->check(CLI::Range(1, 1000000))
      ->capture_default_str();
  app.add_option("--max-connections-per-address", limits.maxConnectionsPerAddress,
                 "most connections of one client address at once; more are closed as they "
                 "arrive (0: half of --max-connections). Behind a load balancer, which is one "
                 "address, raise it to --max-connections")
      ->check(CLI::Range(0, 1000000))
      ->capture_default_str();
  app.add_option("--head-timeout-ms", limits.headTimeout,
                 "a request's head must arrive whole within this once begun")
      ->check(CLI::Range(100, 3'600'000))
      ->capture_default_str();
  app.add_option("--body-read-timeout-ms", limits.bodyReadTimeout,
                 "each read of a request's body must bring bytes within this")
      ->check(CLI::Range(100, 3'600'000))
      ->capture_default_str();
  app.add_option("--max-uploads", limits.maxUploads,
                 "most picture uploads read at once; more are refused (503)")
      ->check(CLI::Range(1, 10000))
      ->capture_default_str();
  // The option counts megabytes and the limit bytes, so the default is shifted down here for the
  // help text and the chosen value shifted back up before the server is made: 9 becomes 9437184
  // bytes.
  size_t bodyMemoryMb = limits.bodyMemory >> 20;
  app.add_option("--body-memory-mb", bodyMemoryMb,
                 "most megabytes of request bodies held at once; beyond it requests are "
                 "refused (503) before their body is read")
      ->check(CLI::Range(9, 100000))
      ->capture_default_str();
  app.add_option("--ops-address", opsAddress,
                 "address of the operators' listener (/metrics, /healthz, /readyz)")
      ->capture_default_str();
  app.add_option("--ops-port", opsPort,
                 "port of the operators' listener; 0 picks a free one (default: no listener)");
  app.add_option("--metrics", countMetrics,
                 "count requests, writes and sessions for /metrics (false: to measure what "
                 "counting costs)")
      ->capture_default_str();
  app.add_option("--drain-grace-ms", drainGraceMs,
                 "on SIGTERM, how long to go on serving while reporting not ready, so that a "
                 "front sends elsewhere first")
      ->check(CLI::Range(0u, 600000u))
      ->capture_default_str();
  app.add_option("--drain-timeout-ms", drainTimeoutMs,
                 "on SIGTERM, how long after the grace to wait for replies, commits and pushes "
                 "before exiting")
      ->check(CLI::Range(0u, 600000u))
      ->capture_default_str();
  // Kept so that --admin-key-file can exclude it. Giving both is a parse error, so the file's key
  // does not silently replace one from the command line.
  auto* keyOption = app.add_option("--admin-key", adminKey, "secret for the /admin commands");
  app.add_option("--admin-key-file", adminKeyFile, "file holding the admin secret")
      ->check(CLI::ExistingFile)
      ->excludes(keyOption);
  app.add_option("--assets", assetsDir, "directory served at /cdn/assets/")
      ->check(CLI::ExistingDirectory);
  app.add_option("--web", webDir, "directory served at /web/: the web room page")
      ->check(CLI::ExistingDirectory);

  auto* adminCommand =
      app.add_subcommand("admin", "send an admin command to a running service on loopback");
  adminCommand->fallthrough();  // --admin-key and --admin-key-file may follow the subcommand
  std::string adminUrl = "http://127.0.0.1:8300";
  std::string adminName;
  std::vector<std::string> adminFields;
  adminCommand->add_option("--url", adminUrl, "the service's address")->capture_default_str();
  adminCommand
      ->add_option("command", adminName,
                   "approve, refuse, topup, add_watcher, create_lottery, draw_lottery, stats")
      ->required();
  adminCommand->add_option("fields", adminFields, "the command's fields as NAME=VALUE");
  // The variables bound above hold the user's values only from here on. The macro returns from
  // main by itself on a parse error and after --help.
  CLI11_PARSE(app, argc, argv);

  if (!adminKeyFile.empty()) {
    std::ifstream in(adminKeyFile);
    adminKey = trimLine(std::string(std::istreambuf_iterator<char>(in), {}));
    // Further down an empty key means that none was given. Stopping here keeps a blank file from
    // starting a service without the key its operator asked for.
    if (adminKey.empty()) {
      std::cerr << "tulva-service: the admin key file is empty\n";
      return 2;
    }
  }
  while (publicUrl.ends_with('/')) publicUrl.pop_back();
  // Empty is allowed and means the listening address. Trailing slashes are already gone, because
  // paths such as "/cdn/assets" are appended to this text and would otherwise begin with two.
  if (!publicUrl.empty() && !publicUrl.starts_with("http://") &&
      !publicUrl.starts_with("https://")) {
    std::cerr << "tulva-service: --public-url must start with http:// or https://\n";
    return 2;
  }
  // An empty broker passes, since that is how push is turned off.
  if (!broker.empty() && !validBrokerAddress(broker)) {
    std::cerr << "tulva-service: --broker must be HOST:PORT, not " << broker << "\n";
    return 2;
  }
  std::optional<BrokerCredentials> brokerCredentials;
  if (!brokerCredentialsFile.empty()) {
    std::string why;
    brokerCredentials = BrokerCredentials::read(brokerCredentialsFile, why);
    if (!brokerCredentials) {
      std::cerr << "tulva-service: " << why << "\n";
      return 2;
    }
  }
  // Placed after the key file is read, so that the subcommand can use it, and before the data
  // directory is touched, so that a client call does not create one.
  if (*adminCommand) {
    if (adminKey.empty()) {
      std::cerr << "tulva-service admin: give --admin-key or --admin-key-file\n";
      return 2;
    }
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& field : adminFields) {
      // Splits at the first '=', so a value may hold more of them: "note=a=b" gives the name
      // "note" and the value "a=b".
      auto eq = field.find('=');
      if (eq == std::string::npos) {
        std::cerr << "tulva-service admin: fields are NAME=VALUE, not " << field << "\n";
        return 2;
      }
      fields.emplace_back(field.substr(0, eq), field.substr(eq + 1));
    }
    return runAdminCommand(adminUrl, adminKey, adminName, fields);
  }
  std::string error;
  // Checked with PostgreSQL as well, because the content-network files are kept in this directory
  // whichever database is used.
  if (!usableDirectory(dataDir, error)) {
    std::cerr << "tulva-service: " << error << "\n";
    return 2;
  }

  ServiceOptions options;
  options.dataDir = dataDir;
  options.devMode = dev;
  if (!adminKey.empty()) options.adminKey = adminKey;
  options.autoApproveMs = autoApproveMs;
  if (!assetsDir.empty()) options.assetsDir = assetsDir;
  if (!webDir.empty()) options.webDir = webDir;

  // With the default --data this becomes "sqlite:tulva-data/tulva.db". Written as an address, the
  // default takes the same parsing path as one the user typed.
  if (database.empty()) database = "sqlite:" + (fs::path(dataDir) / "tulva.db").string();
  const auto databaseAddress = DatabaseAddress::parse(database);
  if (!databaseAddress) {
    // Not echoed: it may hold a password.
    std::cerr << "tulva-service: --database must be sqlite:PATH or postgresql://...\n";
    return 2;
  }
  // A node's copy of a session cannot see a revocation another node committed,
  // and asking the database whether one happened costs the same primary-key
  // read as the session itself.
  options.sessionCache = sessionCache && databaseAddress->kind == DatabaseAddress::Kind::Sqlite;
  const Durability mode = durability == "normal" ? Durability::Normal : Durability::Full;
  try {
    // Counted by every part, read by /metrics; they outlive all of them.
    RequestMetrics requestMetrics(endpointRoutes(), countMetrics);
    WriterMetrics writerMetrics;
    SessionCounters sessionCounters;
    // The lanes outlive everything else: whatever still holds a connection
    // when the service stops needs its lane's loop to close it.
    auto writes = std::make_unique<WriteQueue>(*databaseAddress, mode, maxBatch,
                                               countMetrics ? &writerMetrics : nullptr);
    std::vector<std::unique_ptr<LaneThread>> laneThreads;
    std::vector<Lane*> lanes;
    // The lanes are made but not started, so that the session readers can still be attached to
    // them below without a running thread looking on.
    for (size_t i = 0; i < httpThreads; ++i) {
      laneThreads.push_back(std::make_unique<LaneThread>(*databaseAddress, mode));
      lanes.push_back(&laneThreads.back()->lane());
    }
    // The service's own loop: accepting, push, timers and the work that
    // follows a commit. Requests are served on the lanes.
    boost::asio::io_context io(1);
    auto readerConnection = Database::open(*databaseAddress, mode);
    Database& reader = *readerConnection;
    PushPublisher push(io, broker, brokerCredentials);
    Api api(io, options, *writes, reader, push);
    if (countMetrics) api.sessionCache().countLookups(&sessionCounters);

    // Connections never take the descriptors the database, the tag documents
    // and uploads need.
    const size_t descriptors = raiseDescriptorLimit();
    // Also protects the subtraction below: the numbers are unsigned, and a limit under the reserve
    // would wrap round to a huge connection count.
    if (descriptors <= kReservedDescriptors) {
      std::cerr << "tulva-service: only " << descriptors << " file descriptors allowed\n";
      return 2;
    }
    limits.bodyMemory = bodyMemoryMb << 20;
    // Asking for 100000 connections under a descriptor limit of 1024 yields 960. The request is
    // lowered without a message.
    limits.maxConnections = std::min(limits.maxConnections, descriptors - kReservedDescriptors);
    std::unique_ptr<HttpServer> server;
    try {
      // Has a handler of its own so that a taken port is reported with its address and exits with
      // 2; the outer handler would give the bare error and 1.
      server = std::make_unique<HttpServer>(io, api, address, port, limits, lanes, requestMetrics);
    } catch (const boost::system::system_error& e) {
      std::cerr << "tulva-service: cannot listen on " << address << ":" << port << ": "
                << e.code().message() << "\n";
      return 2;
    }
    // Takes the port from the server and not from the option, which may be 0. That is why the
    // public base is set only after the server exists.
    const std::string listening = httpAddress(address, server->port());
    const std::string base = publicUrl.empty() ? listening : publicUrl;
    api.setPublicBase(base);

    std::optional<Envelope> seeded;
    if (seed == "demo") {
      SeedOptions seedOptions{base + "/cdn/assets", needAudit, base};
      // Done before the lanes and the server start, so no request meets a half-filled database.
      // The call waits for the result, which is why the lambda may hold seedOptions by reference.
      // The reply is kept and printed once the service listens.
      seeded = api.writeAndWait(
          [&seedOptions](Database& db, AfterCommit&) { return seedDemo(db, seedOptions); });
      if (!seeded->succeeded()) {
        std::cerr << "tulva-service: seeding failed: " << seeded->msg << "\n";
        return 2;
      }
    }

    // Sessions that memory does not hold are read on a connection of each
    // lane's own, whose pages the writer's commits do not keep emptying.
    if (options.sessionCache) {
      for (auto& laneThread : laneThreads) {
        laneThread->readSessions(Database::open(*databaseAddress, mode), api.sessionCache(),
                                 writes->commits());
      }
    }
    // Built on the write queue and the publisher, so it has to go before the queue does; the
    // shutdown below resets it by hand for that reason.
    auto readiness = std::make_unique<Readiness>(*databaseAddress, mode, *writes, push);
    MetricsRegistry metrics;
    describeNode(
        metrics,
        {requestMetrics, writerMetrics, sessionCounters, *writes, *server, push, api, *readiness,
         databaseAddress->kind == DatabaseAddress::Kind::Postgres, options.sessionCache});
    std::unique_ptr<OpsServer> ops;
    // Tests whether a port was given, not its value, so --ops-port 0 opens a listener too.
    if (opsPort) {
      try {
        ops = std::make_unique<OpsServer>(io, opsAddress, *opsPort,
                                          operatorPages(metrics, *readiness));
      } catch (const boost::system::system_error& e) {
        std::cerr << "tulva-service: cannot listen on " << opsAddress << ":" << *opsPort << ": "
                  << e.code().message() << "\n";
        return 2;
      }
    }

    // The loops run before the server starts, so a connection handed to a lane finds a thread
    // working on it.
    for (size_t i = 0; i < laneThreads.size(); ++i) {
      laneThreads[i]->start("http-" + std::to_string(i));
    }
    server->start();
    api.start();
    if (ops) ops->start();
    // std::endl flushes, so a script that started the service through a pipe can read the real
    // port at once, also when 0 was asked for.
    std::cout << "tulva-service listening on " << listening << std::endl;
    if (ops) {
      std::cout << "tulva-service ops on " << httpAddress(opsAddress, ops->port()) << std::endl;
    }
    if (seeded) std::cout << "tulva-seed " << seeded->data.dump() << std::endl;

    // The callbacks in turn: report not ready, drain the server, name what is still pending, and
    // end the loop. The third answers with an empty text when nothing is left; with three open
    // connections and queued writes it gives "3 connections writes ".
    Drain drain(io, std::chrono::milliseconds(drainGraceMs),
                std::chrono::milliseconds(drainTimeoutMs),
                {[&] { readiness->startDraining(); }, [&] { server->drain(); },
                 [&]() -> std::string {
                   std::string left;
                   if (size_t open = server->openConnections()) {
                     left += std::to_string(open) + " connections ";
                   }
                   if (!writes->idle()) left += "writes ";
                   // Pushes can only go out over a link that is up.
                   if (push.connected() && api.oldestUnpublishedSync()) left += "pushes";
                   return left;
                 },
                 [&io] {
                   // Makes io.run() below return. The rest of the shutdown then happens on the
                   // main thread, outside any handler.
                   io.stop();
                 }});
    // Registering the signals replaces their default action, which would end the process with no
    // drain at all.
    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    // async_wait delivers one signal only, so the handler has to arm it again. A std::function is
    // used because the lambda calls itself by name; it and what it refers to stay in scope until
    // run() has returned.
    std::function<void()> waitForSignal = [&] {
      signals.async_wait([&](const boost::system::error_code& ec, int) {
        // An error means the wait was cancelled, as when the signal set is destroyed, so it is
        // neither taken for a signal nor armed again.
        if (ec) return;
        drain.begin();
        waitForSignal();
      });
    };
    waitForSignal();
    // The main thread serves as the service's own loop from here until the drain's last callback
    // stops it.
    io.run();
    // The order matters from here. The operators' pages read the metrics and the readiness, so
    // their listener goes first. The lanes are joined next, which ends all request work on them,
    // then the readiness that refers to the write queue, and the queue last, while the Api and the
    // publisher still exist.
    ops.reset();
    for (auto& lane : laneThreads) lane->stop();
    readiness.reset();
    // The writer drains and commits what it holds before anything it calls back goes away.
    writes.reset();
  } catch (const std::exception& e) {
    // The objects of the try block are already destroyed at this point, the lane threads joined by
    // their destructors, so only the message and the exit code remain.
    std::cerr << "tulva-service: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
