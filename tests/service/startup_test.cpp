// Starting the service: options, and a clear refusal when it cannot run.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "database.h"
#include "harness.h"
#include "postgres_server.h"
#include "sha256.h"

namespace tulva::test {
namespace {

// Runs the service binary as a real process to check its options, its refusals and its admin
// subcommand, and gives older SQLite files to the service or straight to Database to see them
// upgraded. Commands that end by themselves go through run(), which returns their output and exit
// code as an Outcome; a process that did not exit normally has the code -1. Tests that need a
// service to stay up use ServiceProcess, and a database file it should find must be written before
// start().
struct Outcome {
  int exitCode;
  std::string output;
};

// Puts the binary's path before the arguments, gathers the output line by line and then waits for
// the process to end. It suits only arguments that make the process stop by itself, such as --help
// or a bad option.
Outcome run(std::vector<std::string> args) {
  args.insert(args.begin(), TULVA_SERVICE_BINARY);
  ChildProcess child;
  child.start(args, "", true);
  std::string output;
  // The predicate never accepts a line, so the wait serves as a reader: it goes on past each line
  // and keeps the text, with 20 seconds as its limit.
  child.waitForLine(
      [&](const std::string& line) {
        output += line + "\n";
        return false;
      },
      std::chrono::seconds(20));
  int status = child.wait();
  // WEXITSTATUS means something only after a normal exit, so a process ended by a signal is given
  // -1, which no expected exit code equals.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(Startup, RefusesWhatItCannotUse) {
  std::string dir = makeTempDir("tulva-startup-");
  std::string file = dir + "/plain-file";
  std::ofstream(file) << "x";
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string takenPort = std::to_string(ntohs(addr.sin_port));
  // Broker credentials that are not USER:PASSWORD; their text must not be echoed.
  const std::string noColon = dir + "/broker.credentials";
  std::ofstream(noColon) << "hunter2-without-a-user\n";
  // A database that a newer service has been at.
  const std::string newer = dir + "/newer.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(newer.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE schema_version (version BIGINT PRIMARY KEY);"
                         "INSERT INTO schema_version VALUES (99);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  };
  std::vector<Case> cases = {
      {"unknown option", {"--no-such-option"}, "--no-such-option"},
      {"bad durability", {"--durability", "sometimes"}, "durability"},
      {"bad broker address", {"--broker", "localhost:port", "--data", dir + "/a"}, "--broker"},
      {"port in use", {"--port", takenPort, "--data", dir + "/b", "--broker", ""}, "cannot listen"},
      {"data directory under a file", {"--data", file + "/data", "--broker", ""}, "data directory"},
      {"unknown database", {"--database", "mysql://db/x", "--data", dir + "/c"}, "--database"},
      {"PostgreSQL not there",
       {"--database", "postgresql://tulva@127.0.0.1:1/none", "--data", dir + "/d", "--broker", ""},
       "cannot connect to PostgreSQL"},
      {"newer schema",
       {"--database", "sqlite:" + newer, "--data", dir + "/e", "--broker", ""},
       "newer than this service"},
      {"broker credentials missing",
       {"--broker-credentials", dir + "/none", "--data", dir + "/f"},
       "--broker-credentials"},
      {"broker credentials without a user",
       {"--broker-credentials", noColon, "--data", dir + "/g"},
       "not USER:PASSWORD"},
  };
  for (const auto& c : cases) {
    Outcome outcome = run(c.args);
    EXPECT_NE(outcome.exitCode, 0) << c.name << "\n" << outcome.output;
    EXPECT_NE(outcome.output.find(c.message), std::string::npos) << c.name << "\n"
                                                                 << outcome.output;
    EXPECT_EQ(outcome.output.find("hunter2"), std::string::npos) << c.name;
  }
  close(holder);
  std::filesystem::remove_all(dir);
}

TEST(Startup, HelpListsTheOptions) {
  Outcome help = run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* option : {"--address", "--port", "--data", "--broker", "--durability", "--dev",
                             "--seed", "--auto-approve-ms", "--admin-key", "--admin-key-file",
                             "--assets", "--database", "--public-url", "--broker-credentials"}) {
    EXPECT_NE(help.output.find(option), std::string::npos) << option;
  }
}

// A database made before schema versions were recorded: its tokens had no row
// number. It is upgraded in place and what it held still works, in order.
TEST(Startup, AnOlderDatabaseIsUpgradedKeepingItsSessionsAndTokens) {
  if (testsUsePostgres()) GTEST_SKIP() << "upgrades a SQLite file";
  // Not started yet: the object already has its data directory, so the old database can be put
  // there for the service to find at its start.
  ServiceProcess service("", {});
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((service.dataDir() + "/tulva.db").c_str(), &db), SQLITE_OK);
  // Sessions and tokens are stored under their SHA-256 digests, so the rows are made from the same
  // plain values that the requests below send. s1 is a user, a streamer and the streamer of room
  // 200, which those requests need to agree.
  const std::string old =
      "CREATE TABLE users (uid TEXT PRIMARY KEY, nickname TEXT NOT NULL, avatar TEXT NOT NULL,"
      " balance INTEGER NOT NULL DEFAULT 0, platform_level INTEGER NOT NULL DEFAULT 1,"
      " fan_level INTEGER NOT NULL DEFAULT 0);"
      "CREATE TABLE rooms (platform_id TEXT NOT NULL, room_id TEXT NOT NULL,"
      " streamer_uid TEXT NOT NULL, PRIMARY KEY (platform_id, room_id));"
      "CREATE TABLE streamers (uid TEXT PRIMARY KEY, permitted INTEGER NOT NULL DEFAULT 1,"
      " need_audit INTEGER NOT NULL DEFAULT 1, types TEXT NOT NULL DEFAULT '[1,2,3,4]');"
      "CREATE TABLE sessions (digest TEXT PRIMARY KEY, uid TEXT NOT NULL, created INTEGER NOT "
      "NULL);"
      "CREATE TABLE streamer_tokens (digest TEXT PRIMARY KEY, uid TEXT NOT NULL,"
      " created INTEGER NOT NULL);"
      "INSERT INTO users (uid, nickname, avatar) VALUES ('s1', 'S', 'a.png');"
      "INSERT INTO streamers (uid) VALUES ('s1');"
      "INSERT INTO rooms VALUES ('100', '200', 's1');"
      "INSERT INTO sessions VALUES ('" +
      tulva::service::sha256Hex("old-session") +
      "', 's1', 1);"
      "INSERT INTO streamer_tokens VALUES ('" +
      tulva::service::sha256Hex("old-token") + "', 's1', 1);";
  ASSERT_EQ(sqlite3_exec(db, old.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  service.start();

  HttpClient http = service.client();
  // Sends the same old token and old session each time, so a changed status comes from what
  // happened between the calls.
  auto online = [&] {
    return http.post("/api/streamer/hy_tag/get_list_online", {{"streamer_token", "old-token"}},
                     "old-session");
  };
  Reply before = online();
  EXPECT_EQ(before.status(), 0) << before.body;
  // The old token is the oldest: fifty newer ones make it lapse.
  for (int i = 0; i < 50; ++i) {
    Reply config =
        http.post("/api/streamer/hy_config",
                  {{"platformId", "100"}, {"uid", "s1"}, {"roomId", "200"}}, "old-session");
    ASSERT_EQ(config.status(), 0) << config.body;
  }
  // The old token and fifty newer ones make 51. The refusal is the token's, as the old session has
  // just been accepted fifty times.
  EXPECT_EQ(online().status(), 403);
}

// The tables every request reads and every vote and like writes are rebuilt in fewer trees; what
// they held before is all there afterwards, and votes go on being numbered
// after the last one.
TEST(Startup, VotesAndLikesKeepTheirRowsWhenTheirTablesAreRebuilt) {
  using tulva::service::Database;
  using tulva::service::DatabaseAddress;
  if (testsUsePostgres()) GTEST_SKIP() << "rebuilds SQLite tables";
  TempDir dir("tulva-rebuild-");
  const std::string path = dir.path() + "/tulva.db";
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  // The rows cover both kinds of like total. For t3, w1 has 7, which its batches 5 and 2 explain
  // in full; t3's w2 with 1 and t4's w1 with 2 have no batches at all. The votes are numbered 1 to
  // 3 by the old table.
  const char* old =
      "CREATE TABLE votes (seq INTEGER PRIMARY KEY AUTOINCREMENT, tag_id TEXT NOT NULL,"
      " uid TEXT NOT NULL, option_idx BIGINT NOT NULL, created BIGINT NOT NULL,"
      " UNIQUE (tag_id, uid));"
      "CREATE INDEX votes_by_option ON votes (tag_id, option_idx, seq);"
      "CREATE TABLE likes (tag_id TEXT NOT NULL, uid TEXT NOT NULL, count BIGINT NOT NULL,"
      " PRIMARY KEY (tag_id, uid));"
      "CREATE TABLE like_batches (tag_id TEXT NOT NULL, uid TEXT NOT NULL,"
      " batch_id TEXT NOT NULL, count BIGINT NOT NULL, PRIMARY KEY (tag_id, uid, batch_id));"
      "INSERT INTO votes (tag_id, uid, option_idx, created) VALUES"
      " ('t1', 'w1', 0, 10), ('t1', 'w2', 1, 11), ('t2', 'w1', 2, 12);"
      "INSERT INTO likes VALUES ('t3', 'w1', 7), ('t3', 'w2', 1), ('t4', 'w1', 2);"
      "INSERT INTO like_batches VALUES ('t3', 'w1', 'b1', 5), ('t3', 'w1', 'b2', 2);"
      "CREATE TABLE users (uid TEXT PRIMARY KEY, nickname TEXT NOT NULL, avatar TEXT NOT NULL,"
      " balance BIGINT NOT NULL DEFAULT 0, platform_level BIGINT NOT NULL DEFAULT 1,"
      " fan_level BIGINT NOT NULL DEFAULT 0);"
      "CREATE TABLE sessions (digest TEXT PRIMARY KEY, uid TEXT NOT NULL REFERENCES users(uid),"
      " created BIGINT NOT NULL);"
      "INSERT INTO users (uid, nickname, avatar) VALUES ('w1', 'W', '');"
      "INSERT INTO sessions VALUES ('d1', 'w1', 5);";
  ASSERT_EQ(sqlite3_exec(raw, old, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);

  auto db =
      Database::open({DatabaseAddress::Kind::Sqlite, path}, tulva::service::Durability::Normal);
  // Upgrades the file directly, without a service process, so the same connection can then look at
  // the tables.
  db->migrate();
  EXPECT_EQ(db->storedSchemaVersion(), Database::schemaVersion());
  // Joins each row's columns with commas, so a whole table can be compared with a list of strings,
  // order included. The queries therefore need an ORDER BY wherever they return more than one row.
  auto rows = [&](const std::string& sql, int columns) {
    std::vector<std::string> out;
    auto& st = db->prepare(sql);
    while (st.step()) {
      std::string row;
      for (int c = 0; c < columns; ++c) row += (c ? "," : "") + st.text(c);
      out.push_back(row);
    }
    st.reset();
    return out;
  };
  // Gives no seq, so the rebuilt table has to number the vote itself: 4, after the 3 that was
  // carried over.
  db->prepare("INSERT INTO votes (tag_id, uid, option_idx, created) VALUES ('t1', 'w3', 1, 13)")
      .run();
  EXPECT_EQ(
      rows("SELECT seq, tag_id, uid, option_idx, created FROM votes ORDER BY seq", 5),
      (std::vector<std::string>{"1,t1,w1,0,10", "2,t1,w2,1,11", "3,t2,w1,2,12", "4,t1,w3,1,13"}));
  // A watcher's total is their batches' sum; what it held beyond them is the
  // batch with the empty id.
  EXPECT_EQ(rows("SELECT tag_id, uid, count FROM likes ORDER BY tag_id, uid", 3),
            (std::vector<std::string>{"t3,w1,7", "t3,w2,1", "t4,w1,2"}));
  // For t3 and w1 nothing is left over, as 7 - 5 - 2 = 0, and no extra batch appears. The two
  // totals without batches become batches of 1 and 2 with an empty id, so the sums above stay as
  // they were.
  EXPECT_EQ(rows("SELECT tag_id, uid, batch_id, count FROM like_batches "
                 "ORDER BY tag_id, uid, batch_id",
                 4),
            (std::vector<std::string>{"t3,w1,b1,5", "t3,w1,b2,2", "t3,w2,,1", "t4,w1,,2"}));
  EXPECT_EQ(rows("SELECT digest, uid, created FROM sessions", 3),
            (std::vector<std::string>{"d1,w1,5"}));
  // The vote's key still refuses a second vote.
  EXPECT_THROW(db->prepare("INSERT INTO votes (tag_id, uid, option_idx, created) "
                           "VALUES ('t1', 'w1', 1, 14)")
                   .run(),
               tulva::service::DatabaseError);
  // Keyed by their own columns, these tables have no row id of their own.
  for (const char* sql : {"SELECT rowid FROM like_batches", "SELECT rowid FROM sessions"}) {
    // prepare() itself must throw: SQLite looks up column names when it compiles a statement, so
    // no step is needed. An ordinary table would accept rowid; one made WITHOUT ROWID does not.
    EXPECT_THROW(db->prepare(std::string(sql)), tulva::service::DatabaseError) << sql;
  }
}

TEST(AdminSubcommand, SendsACommandAndReportsItsOutcome) {
  ServiceProcess service("", {"--seed", "demo"});
  service.start();
  std::string url = "http://127.0.0.1:" + std::to_string(service.port());
  // The same binary acts as the client here and talks to the running service over HTTP, with the
  // command's fields given as name=value.
  Outcome topup = run({"admin", "--url", url, "--admin-key", service.adminKey(), "topup",
                       "uid=watcher8", "amount=7"});
  EXPECT_EQ(topup.exitCode, 0) << topup.output;
  EXPECT_NE(topup.output.find("\"balance\":7"), std::string::npos) << topup.output;

  // The exit codes tell two failures apart: 1 when the service was reached and refused the
  // command, 2 when the command never got a reply or was badly written.
  Outcome wrongKey = run({"admin", "--url", url, "--admin-key", "not-the-key", "stats"});
  EXPECT_EQ(wrongKey.exitCode, 1) << wrongKey.output;
  // The host is in a range reserved for documentation, so no service is expected to answer there.
  Outcome elsewhere = run({"admin", "--url", "http://192.0.2.1:80", "--admin-key", "k", "stats"});
  EXPECT_EQ(elsewhere.exitCode, 2) << elsewhere.output;
  // The key is right and the service is up, so the only fault is a field without "=" and a value.
  Outcome badField =
      run({"admin", "--url", url, "--admin-key", service.adminKey(), "topup", "uid"});
  EXPECT_EQ(badField.exitCode, 2) << badField.output;
}

}  // namespace
}  // namespace tulva::test
