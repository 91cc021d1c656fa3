// Sessions are resolved from memory once read; a revocation must still end
// them at once, on every lane.
#include <sqlite3.h>

#include "database.h"
#include "postgres_server.h"
#include "service_suite.h"
#include "session_reader.h"

namespace tulva::test {
namespace {

class SessionRevoke : public ServiceSuite {};

TEST_F(SessionRevoke, ARevokedSessionIsRefusedAtOnceThoughItWasServedFromMemory) {
  ASSERT_EQ(admin("add_watcher", {{"uid", "revoked-watcher"}, {"balance", "10"}}).status(), 0);
  auto login = [] {
    return http()
        .post("/dev/login", {{"uid", "revoked-watcher"}})
        .data()["session"]
        .get<std::string>();
  };
  const std::vector<std::string> sessions = {login(), login()};
  auto ask = [](const std::string& session) {
    return http()
        .post("/api/v2/get_watcher_info",
              {{"platformId", "100"}, {"roomId", "200"}, {"uid", "revoked-watcher"}}, session)
        .status();
  };
  const int refused = ask("not-a-session");
  ASSERT_NE(refused, 0);
  // Several requests each, so that every lane has read the sessions and keeps them.
  for (int i = 0; i < 16; ++i) {
    for (const auto& s : sessions) ASSERT_EQ(ask(s), 0);
  }

  Reply revoked = admin("revoke_sessions", {{"uid", "revoked-watcher"}});
  ASSERT_EQ(revoked.status(), 0) << revoked.body;
  EXPECT_EQ(revoked.data()["revoked"], 2);
  for (int i = 0; i < 16; ++i) {
    for (const auto& s : sessions) EXPECT_EQ(ask(s), refused) << "a revoked session was served";
  }
  EXPECT_EQ(ask(login()), 0) << "a new session after the revocation";
  EXPECT_NE(admin("revoke_sessions", {}).status(), 0) << "a revocation without a uid";
}

// Another process sharing the database (another node) deletes a session:
// with the memory switched off, this service refuses it at once.
TEST(SessionCacheOff, ASessionDeletedByAnotherProcessIsRefusedAtOnce) {
  if (testsUsePostgres()) GTEST_SKIP() << "deletes the session in the SQLite file";
  Broker broker;
  broker.start();
  ServiceProcess service(broker, {"--dev", "--seed", "demo", "--session-cache", "false"});
  service.start();
  HttpClient http = service.client();
  const std::string session = http.post("/dev/login", {{"uid", "watcher1"}}).data()["session"];
  auto ask = [&] {
    return http
        .post("/api/v2/get_watcher_info",
              {{"platformId", "100"}, {"roomId", "200"}, {"uid", "watcher1"}}, session)
        .status();
  };
  for (int i = 0; i < 8; ++i) ASSERT_EQ(ask(), 0);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((service.dataDir() + "/tulva.db").c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  EXPECT_EQ(
      sqlite3_exec(db, "DELETE FROM sessions WHERE uid = 'watcher1'", nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);
  for (int i = 0; i < 8; ++i) EXPECT_NE(ask(), 0) << "a session deleted elsewhere was served";
}

// A lane's session reader on a database of its own, with watchers w1 and w2
// and w1's session d1. Its loop runs only when a test runs it.
class SessionReaderSnapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testsUsePostgres()) GTEST_SKIP() << "reads a SQLite file";
    writer_ = service::Database::open(address_, service::Durability::Normal);
    writer_->migrate();
    writer_->exec("PRAGMA wal_autocheckpoint=0");
    writer_->exec(
        "INSERT INTO users (uid, nickname, avatar) VALUES ('w1', 'W', ''), ('w2', 'W', '')");
    writer_->exec("INSERT INTO sessions (digest, uid, created) VALUES ('d1', 'w1', 0)");
    reader_ = std::make_unique<service::SessionReader>(
        io_, service::Database::open(address_, service::Durability::Normal), cache_, commits_);
  }

  TempDir dir_{"tulva-session-reader-"};
  const service::DatabaseAddress address_{service::DatabaseAddress::Kind::Sqlite,
                                          dir_.path() + "/tulva.db"};
  std::unique_ptr<service::Database> writer_;
  service::SessionCache cache_{true};
  std::atomic<std::uint64_t> commits_{0};
  boost::asio::io_context io_;
  std::unique_ptr<service::SessionReader> reader_;
};

// The snapshot lasts across commits: a session made after it began is still
// found, and one revoked after it began is never served.
TEST_F(SessionReaderSnapshot, FindsNewSessionsAndNeverServesARevokedOne) {
  EXPECT_EQ(reader_->resolve("d1"), "w1");
  EXPECT_EQ(reader_->resolve("d2"), std::nullopt);
  writer_->exec("INSERT INTO sessions (digest, uid, created) VALUES ('d2', 'w2', 0)");
  ++commits_;
  EXPECT_EQ(reader_->resolve("d2"), "w2") << "a session made after the snapshot was missed";
  writer_->exec("DELETE FROM sessions WHERE uid = 'w1'");
  cache_.forgetAll();
  EXPECT_EQ(reader_->resolve("d1"), std::nullopt) << "a revoked session was served";
  EXPECT_EQ(reader_->resolve("d2"), "w2");
}

// On a lane that gets no more requests the snapshot still ends at its age,
// so that the log can be checkpointed past it (and the service can stop).
TEST_F(SessionReaderSnapshot, EndsAtItsAgeOnAnIdleLane) {
  ASSERT_EQ(reader_->resolve("d1"), "w1");
  writer_->exec("INSERT INTO sessions (digest, uid, created) VALUES ('d2', 'w1', 0)");
  auto uncopied = [&] {
    auto& st = writer_->prepare(std::string("PRAGMA wal_checkpoint(PASSIVE)"));
    EXPECT_TRUE(st.step());
    const std::int64_t left = st.integer(1) - st.integer(2);
    st.reset();
    return left;
  };
  EXPECT_GT(uncopied(), 0) << "the snapshot should hold the log back while it lasts";
  io_.run_for(std::chrono::milliseconds(300));
  EXPECT_EQ(uncopied(), 0);
}

}  // namespace
}  // namespace tulva::test
