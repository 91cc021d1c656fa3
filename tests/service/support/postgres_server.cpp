/*
 * Provides PostgreSQL databases for the tests from one server that the test binary starts for
 * itself. The constructor makes a cluster with initdb in a temporary directory and then tries free
 * ports until the server reports that it accepts connections. sharedPostgres() creates that server
 * on first use, and createDatabase() then hands out connection URIs to new databases on it.
 * Stopping and starting keep the directory and port, so those URIs remain valid.
 */
#include "postgres_server.h"

#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <thread>

namespace tulva::test {

namespace fs = std::filesystem;

namespace {

fs::path serverBinaries() {
  if (const char* dir = std::getenv("TULVA_POSTGRES_BIN")) return dir;
  return "/usr/lib/postgresql/15/bin";
}

// As root, the server runs as the package's own user or, without one, nobody.
std::optional<std::pair<uid_t, gid_t>> unprivilegedUser() {
  // No value means that the current user is kept. PostgreSQL refuses to run as root, so root needs
  // another account.
  if (geteuid() != 0) return std::nullopt;
  for (const char* name : {"postgres", "nobody"}) {
    if (const passwd* user = getpwnam(name)) return std::make_pair(user->pw_uid, user->pw_gid);
  }
  throw std::runtime_error("no unprivileged user to run PostgreSQL as");
}

int runAndWait(std::vector<std::string> argv, const std::string& log,
               const std::optional<std::pair<uid_t, gid_t>>& user) {
  ChildProcess child;
  if (user) child.runAs(user->first, user->second);
  child.start(argv, log, false);
  int status = child.wait();
  // A death by signal gives -1. A failed change of user (126) or a missing program (127) also
  // comes out nonzero, so callers need only compare with 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::optional<std::string> PostgresServer::unavailable() {
  std::error_code ec;
  for (const char* tool : {"initdb", "postgres"}) {
    // With the error code, a path that cannot be examined counts as missing instead of throwing.
    if (!fs::exists(serverBinaries() / tool, ec)) {
      return "no PostgreSQL server at " + serverBinaries().string() +
             " (install postgresql-15, or set TULVA_POSTGRES_BIN)";
    }
  }
  return std::nullopt;
}

PostgresServer::PostgresServer() : dir_(makeTempDir("tulva-postgres-")) {
  const auto user = unprivilegedUser();
  const std::string data = dir_ + "/data";
  if (user) fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace);
  // The child changes user before it opens server.log, and initdb creates the data directory as
  // that user, so both need write access here.
  if (user && chown(dir_.c_str(), user->first, user->second) != 0) {
    throw std::runtime_error("cannot hand " + dir_ + " to the server's user");
  }
  const std::string log = dir_ + "/server.log";
  // "trust" asks for no password and "-U tulva" names the first role, which is why uri() carries
  // that user and no password.
  if (runAndWait({(serverBinaries() / "initdb").string(), "-D", data, "-A", "trust", "-U", "tulva",
                  "-E", "UTF8", "--locale=C", "--no-sync", "--no-instructions"},
                 log, user) != 0) {
    throw std::runtime_error("initdb failed; see " + log);
  }
  // The choice stays with server_ and so applies to later restarts as well.
  if (user) server_.runAs(user->first, user->second);
  for (int attempt = 0; attempt < 10; ++attempt) {
    port_ = freePort();  // another process may take it first: then try again
    if (startServer()) return;
  }
  throw std::runtime_error("the PostgreSQL server did not start");
}

bool PostgresServer::startServer() {
  // PostgreSQL logs to stderr, so stderr is merged into the collected lines, and the logging
  // collector is off to keep the messages there. port_ must be set before this.
  server_.start({(serverBinaries() / "postgres").string(), "-D", dir_ + "/data", "-h", "127.0.0.1",
                 "-p", std::to_string(port_), "-c", "unix_socket_directories=", "-c", "fsync=off",
                 "-c", "full_page_writes=off", "-c", "max_connections=200", "-c",
                 "deadlock_timeout=50ms", "-c", "logging_collector=off"},
                "", true);
  auto line = server_.waitForLine(
      [](const std::string& l) {
        return l.find("ready to accept connections") != std::string::npos ||
               l.find("FATAL") != std::string::npos;
      },
      std::chrono::seconds(30));
  if (line && line->find("ready to accept") != std::string::npos) return true;
  // Clears away the failed process so that server_ can be started again by the caller's next
  // attempt.
  server_.signal(SIGKILL);
  server_.wait();
  return false;
}

void PostgresServer::stop() {
  if (!server_.running()) return;
  server_.signal(SIGINT);  // fast shutdown: ends the sessions, no checkpoint wait
  server_.wait();
}

void PostgresServer::start() {
  // The port is not picked anew, because URIs already given out contain it. The pauses add up to 4
  // seconds at most.
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (startServer()) return;
    // The old server's socket may hold the port for a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  throw std::runtime_error("the PostgreSQL server did not start again");
}

PostgresServer::~PostgresServer() {
  // The server has to be down before its data directory is removed.
  stop();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string PostgresServer::uri(const std::string& database) const {
  return "postgresql://tulva@127.0.0.1:" + std::to_string(port_) + "/" + database;
}

std::string PostgresServer::createDatabase() {
  // The counter makes names differ within this server: process 4321 gets tulva_4321_1, then
  // tulva_4321_2.
  const std::string name = "tulva_" + std::to_string(getpid()) + "_" + std::to_string(++databases_);
  // The new database cannot be connected to yet, so the command goes through "postgres", which
  // initdb creates. PQfinish is due even when the connection failed.
  std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(uri("postgres").c_str()),
                                                    &PQfinish);
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    throw std::runtime_error(std::string("cannot reach the test server: ") +
                             PQerrorMessage(conn.get()));
  }
  // The name is made here from digits: nothing outside goes into this SQL.
  std::unique_ptr<PGresult, decltype(&PQclear)> created(
      PQexec(conn.get(), ("CREATE DATABASE " + name).c_str()), &PQclear);
  if (PQresultStatus(created.get()) != PGRES_COMMAND_OK) {
    throw std::runtime_error(std::string("CREATE DATABASE failed: ") + PQerrorMessage(conn.get()));
  }
  return uri(name);
}

bool testsUsePostgres() {
  const char* chosen = std::getenv("TULVA_TEST_DATABASE");
  // Unset or any other spelling means SQLite.
  return chosen != nullptr && std::string(chosen) == "postgresql";
}

PostgresServer& sharedPostgres() {
  // Initialised once, on the first call, and destroyed at normal exit, which stops the server.
  static std::unique_ptr<PostgresServer> server = [] {
    if (auto why = PostgresServer::unavailable()) {
      std::cout << "SKIPPED: these tests need a PostgreSQL server: " << *why << std::endl;
      // _Exit skips destructors and stream flushing, so the message above has to be flushed by
      // endl.
      std::_Exit(77);
    }
    return std::make_unique<PostgresServer>();
  }();
  return *server;
}

}  // namespace tulva::test
