// The log-gathering file layer writes a commit's log frames with one call.
// What it must never do: publish a commit whose frames are not in the file,
// report a failed write as a commit, or lose a commit across a restart of
// the log or a recovery from it. A disk beneath it counts the log's writes
// and fails them on demand.
#include "log_gathering_vfs.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "database.h"

namespace tulva::service {
namespace {

namespace fs = std::filesystem;

// The default layer with the log file's writes counted, and failed from the
// write numbered `failFrom` on (-1: none fail).
namespace faulty_disk {

std::atomic<int> logWrites{0};
std::atomic<int> failFrom{-1};
sqlite3_vfs vfs;
sqlite3_vfs* beneath = nullptr;
const sqlite3_io_methods* realLogMethods = nullptr;
sqlite3_io_methods logMethods;

int write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  const int number = logWrites++;
  if (failFrom >= 0 && number >= failFrom) return SQLITE_IOERR_WRITE;
  return realLogMethods->xWrite(file, data, amount, offset);
}

// The file is the default layer's own; only the log's table of calls is
// swapped for one whose write can fail.
int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  const int rc = beneath->xOpen(beneath, name, file, flags, outFlags);
  if (rc != SQLITE_OK || (flags & SQLITE_OPEN_WAL) == 0 || file->pMethods == nullptr) return rc;
  if (realLogMethods == nullptr) {
    realLogMethods = file->pMethods;
    logMethods = *realLogMethods;
    logMethods.xWrite = write;
  }
  if (file->pMethods != realLogMethods) return SQLITE_CANTOPEN;
  file->pMethods = &logMethods;
  return SQLITE_OK;
}

void install() {
  beneath = sqlite3_vfs_find(nullptr);
  vfs = *beneath;
  vfs.zName = "tulva-test-faulty-disk";
  vfs.pNext = nullptr;
  vfs.xOpen = open;
  ASSERT_EQ(sqlite3_vfs_register(&vfs, 0), SQLITE_OK);
  registerLogGatheringVfs(&vfs, "tulva-test-gathering", false);
}

}  // namespace faulty_disk

// One connection through the gathering layer over the faulty disk.
class Connection {
 public:
  explicit Connection(const fs::path& file) {
    const int rc = sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                   "tulva-test-gathering");
    EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(db_);
    sqlite3_busy_timeout(db_, 5000);
    // The log stays when the last connection goes, so that the next one
    // recovers the database from it rather than from a checkpointed file.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    EXPECT_EQ(exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL"), SQLITE_OK);
  }
  ~Connection() { sqlite3_close(db_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int exec(const std::string& sql) {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  }

  // Inserts `count` rows of about 4 KB into `table`: about one page each.
  int insert(const std::string& table, int count) {
    sqlite3_stmt* st = nullptr;
    const std::string sql = "INSERT INTO " + table + " (v) VALUES (?1)";
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
    int rc = SQLITE_DONE;
    for (int i = 0; i < count && rc == SQLITE_DONE; ++i) {
      const std::string value(4000 + i % 7, static_cast<char>('a' + i % 26));
      sqlite3_bind_text(st, 1, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
      rc = sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
  }

  // The first column of the first row of `sql`, or -1 when it fails.
  std::int64_t number(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
    const std::int64_t value = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    return value;
  }

  std::string text(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
    std::string value;
    if (sqlite3_step(st) == SQLITE_ROW)
      value = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return value;
  }

 private:
  sqlite3* db_ = nullptr;
};

class LogGathering : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // SQLite configured as the service configures it, before anything starts it.
    const fs::path dir =
        fs::temp_directory_path() / ("tulva-gather-setup-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    Database::open({DatabaseAddress::Kind::Sqlite, (dir / "s.db").string()}, Durability::Normal);
    fs::remove_all(dir);
    faulty_disk::install();
  }

  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tulva-gather-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    faulty_disk::failFrom = -1;
  }
  void TearDown() override {
    faulty_disk::failFrom = -1;
    fs::remove_all(dir_);
  }

  fs::path file() const { return dir_ / "t.db"; }

  // Rows of `table` as a connection opened now sees them. Opened when no
  // other is, it rebuilds the log's index from the log file alone.
  void expectRows(const std::string& table, std::int64_t rows) {
    Connection fresh(file());
    EXPECT_EQ(fresh.number("SELECT count(*) FROM " + table), rows);
    EXPECT_EQ(fresh.text("PRAGMA integrity_check"), "ok");
  }

  fs::path dir_;
};

TEST_F(LogGathering, ACommitReachesTheLogInOneWriteAndAHugeOneBeforeItsEnd) {
  Connection writer(file());
  ASSERT_EQ(writer.exec("CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT NOT NULL)"), SQLITE_OK);

  ASSERT_EQ(writer.exec("BEGIN"), SQLITE_OK);
  ASSERT_EQ(writer.insert("t", 3), SQLITE_OK);
  const int before = faulty_disk::logWrites;
  ASSERT_EQ(writer.exec("COMMIT"), SQLITE_OK);
  EXPECT_EQ(faulty_disk::logWrites - before, 1) << "seven frames, headers and pages, in one write";

  // 1,500 pages are more than the layer gathers: frames go out while the
  // transaction still runs, and the commit is whole all the same.
  ASSERT_EQ(writer.exec("BEGIN"), SQLITE_OK);
  const int beforeHuge = faulty_disk::logWrites;
  ASSERT_EQ(writer.insert("t", 1500), SQLITE_OK);
  EXPECT_GT(faulty_disk::logWrites, beforeHuge) << "nothing written before the commit";
  ASSERT_EQ(writer.exec("COMMIT"), SQLITE_OK);
  expectRows("t", 1503);
}

// Through the service's own connections: transactions of one row, of more
// than one write of the file layer holds (128 KiB), and of more than is
// gathered before the commit's end (4 MiB, when SQLite also writes frames
// early to free its page cache).
TEST_F(LogGathering, EveryCommitIsWholeForTheOtherConnections) {
  const DatabaseAddress address{DatabaseAddress::Kind::Sqlite, file().string()};
  auto writer = Database::open(address, Durability::Normal);
  auto reader = Database::open(address, Durability::Normal);
  writer->exec("CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT NOT NULL)");
  std::int64_t rows = 0;
  std::int64_t bytes = 0;
  for (int count : {1, 40, 1500, 1, 3}) {
    SCOPED_TRACE(count);
    writer->begin();
    for (int i = 0; i < count; ++i) {
      const std::string value(4000 + i % 7, static_cast<char>('a' + i % 26));
      writer->prepare(std::string("INSERT INTO t (v) VALUES (?1)")).bind(1, value).run();
      ++rows;
      bytes += static_cast<std::int64_t>(value.size());
    }
    writer->exec("COMMIT");
    auto fresh = Database::open(address, Durability::Normal);
    for (Database* db : {reader.get(), fresh.get()}) {
      auto& st = db->prepare(std::string("SELECT count(*), sum(length(v)) FROM t"));
      ASSERT_TRUE(st.step());
      EXPECT_EQ(st.integer(0), rows);
      EXPECT_EQ(st.integer(1), bytes);
      st.reset();
    }
  }
  auto& check = reader->prepare(std::string("PRAGMA integrity_check"));
  ASSERT_TRUE(check.step());
  EXPECT_EQ(check.text(0), "ok");
  check.reset();
}

// Which write fails: the only one of a small commit; the second piece of a
// commit larger than one write (half of it is in the file); a write made
// early, in the middle of a transaction too large to gather.
struct FailedWrite {
  const char* name;
  int rows;
  int failAfterWrites;
  friend void PrintTo(const FailedWrite& c, std::ostream* out) { *out << c.name; }
};

class LogGatheringFailure : public LogGathering,
                            public ::testing::WithParamInterface<FailedWrite> {};

TEST_P(LogGatheringFailure, FailsItsCommitPublishesNothingAndLeavesTheDatabaseWhole) {
  const FailedWrite c = GetParam();
  {
    Connection writer(file());
    Connection reader(file());
    ASSERT_EQ(writer.exec("CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT NOT NULL)"), SQLITE_OK);
    ASSERT_EQ(writer.insert("t", 3), SQLITE_OK);
    ASSERT_EQ(reader.number("SELECT count(*) FROM t"), 3);

    faulty_disk::failFrom = faulty_disk::logWrites + c.failAfterWrites;
    int rc = writer.exec("BEGIN");
    if (rc == SQLITE_OK) rc = writer.insert("t", c.rows);
    if (rc == SQLITE_OK) rc = writer.exec("COMMIT");
    EXPECT_EQ(rc & 0xff, SQLITE_IOERR) << "a failed write reported as " << rc;
    faulty_disk::failFrom = -1;
    writer.exec("ROLLBACK");

    EXPECT_EQ(reader.number("SELECT count(*) FROM t"), 3) << "a failed commit was published";
    ASSERT_EQ(writer.insert("t", 2), SQLITE_OK) << "the writer goes on once the disk does";
    EXPECT_EQ(reader.number("SELECT count(*) FROM t"), 5);
    expectRows("t", 5);
  }
  expectRows("t", 5);  // recovered from the log
}

INSTANTIATE_TEST_SUITE_P(Cases, LogGatheringFailure,
                         ::testing::Values(FailedWrite{"OnlyWrite", 1, 0},
                                           FailedWrite{"SecondPiece", 60, 1},
                                           FailedWrite{"EarlyWrite", 1500, 0}),
                         [](const auto& test) { return std::string(test.param.name); });

// Each commit adds one row to `a` and one as long to `b`, some of them
// larger than one write: a reader that ever sees the two differ, or the
// counts go back, saw a commit before all its frames were in the file.
TEST_F(LogGathering, ReadersSeeEveryCommitWholeWhileCommitsAreWritten) {
  Connection setup(file());
  ASSERT_EQ(setup.exec("CREATE TABLE a (k INTEGER PRIMARY KEY, v TEXT NOT NULL);"
                       "CREATE TABLE b (k INTEGER PRIMARY KEY, v TEXT NOT NULL)"),
            SQLITE_OK);
  constexpr int kCommits = 300;
  std::atomic<bool> writing{true};
  std::atomic<int> torn{0};
  std::atomic<int> failed{0};
  std::atomic<int> reads{0};
  auto read = [&] {
    Connection reader(file());
    std::int64_t last = 0;
    while (writing) {
      const std::string seen = reader.text(
          "SELECT (SELECT count(*) FROM a) || ' ' || (SELECT count(*) FROM b) || ' ' || "
          "(SELECT total(length(v)) FROM a) || ' ' || (SELECT total(length(v)) FROM b)");
      long long na = -1, nb = -1;
      double la = -1, lb = -1;
      if (std::sscanf(seen.c_str(), "%lld %lld %lf %lf", &na, &nb, &la, &lb) != 4) {
        ++failed;
        continue;
      }
      if (na != nb || la != lb || na < last) ++torn;
      last = na;
      ++reads;
    }
  };
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i) readers.emplace_back(read);
  {
    Connection writer(file());
    for (int i = 0; i < kCommits; ++i) {
      const int size = i % 10 == 0 ? 200'000 : 100 + i;
      const std::string value(static_cast<std::size_t>(size), 'x');
      const std::string sql = "BEGIN; INSERT INTO a (v) VALUES ('" + value +
                              "'); INSERT INTO b (v) VALUES ('" + value + "'); COMMIT";
      ASSERT_EQ(writer.exec(sql), SQLITE_OK);
    }
  }
  writing = false;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(failed, 0);
  EXPECT_GT(reads, 0);
  expectRows("a", kCommits);
}

// After a checkpoint SQLite starts the log again from its first byte (or
// from an emptied file), with a new header: the commits after it are whole,
// also for a connection that recovers the database from its files.
class LogGatheringRestart : public LogGathering,
                            public ::testing::WithParamInterface<const char*> {};

TEST_P(LogGatheringRestart, CommitsAfterTheLogStartsAgainAreWhole) {
  {
    Connection writer(file());
    ASSERT_EQ(writer.exec("CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT NOT NULL)"), SQLITE_OK);
    ASSERT_EQ(writer.insert("t", 50), SQLITE_OK);
    ASSERT_EQ(writer.exec(std::string("PRAGMA wal_checkpoint(") + GetParam() + ")"), SQLITE_OK);
    const int before = faulty_disk::logWrites;
    ASSERT_EQ(writer.exec("BEGIN"), SQLITE_OK);
    ASSERT_EQ(writer.insert("t", 2), SQLITE_OK);
    ASSERT_EQ(writer.exec("COMMIT"), SQLITE_OK);
    // SQLite syncs a new log's header before the first frame goes after it.
    EXPECT_EQ(faulty_disk::logWrites - before, 2) << "the new header, then the frames in one write";
    ASSERT_EQ(writer.insert("t", 40), SQLITE_OK);
    expectRows("t", 92);
  }
  expectRows("t", 92);  // recovered from the log
}

INSTANTIATE_TEST_SUITE_P(Checkpoints, LogGatheringRestart, ::testing::Values("RESTART", "TRUNCATE"),
                         [](const auto& test) { return std::string(test.param); });

}  // namespace
}  // namespace tulva::service
