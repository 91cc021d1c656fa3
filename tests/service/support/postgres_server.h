#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "harness.h"

namespace tulva::test {

// A PostgreSQL server of its own: a cluster made in a temporary directory,
// listening on a free loopback port only, fsync off (the tests kill services,
// never this server). Started as root, it runs as an unprivileged user.
class PostgresServer {
 public:
  // Why no server can run here (no server binaries), or nothing.
  static std::optional<std::string> unavailable();

  PostgresServer();
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // A new empty database; its connection URI.
  std::string createDatabase();
  std::string uri(const std::string& database) const;
  unsigned short port() const { return port_; }
  // Stops the server, and starts it again on the same port and data.
  void stop();
  void start();

 private:
  bool startServer();
  std::string dir_;
  unsigned short port_ = 0;
  int databases_ = 0;
  ChildProcess server_;
};

// Whether the services of this binary store into PostgreSQL
// (TULVA_TEST_DATABASE=postgresql) rather than SQLite.
bool testsUsePostgres();
// The binary's one server, started at first use. Where none can run, the
// binary says why and exits with 77, which ctest reports as skipped.
PostgresServer& sharedPostgres();

}  // namespace tulva::test
