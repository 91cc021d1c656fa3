// Answers wait for the flush of the log, come in the order handed over, and
// say so when the log cannot be flushed. A commit's log frames, written
// together, are all there for every other connection the moment it commits.
#include "log_syncer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <vector>

#include "database.h"

namespace tulva::service {
namespace {

namespace fs = std::filesystem;

TEST(LogSyncer, AnswersInOrderOnceFlushedAndAllBeforeItStops) {
  const fs::path log = fs::temp_directory_path() / ("tulva-log-" + std::to_string(::getpid()));
  std::ofstream(log) << "frames";
  std::atomic<int> idle{0};
  std::mutex mutex;
  std::vector<int> order;
  std::vector<bool> flushed;
  {
    LogSyncer syncer(log.string(), [&] { ++idle; });
    for (int i = 0; i < 50; ++i) {
      syncer.afterFlush([&, i](bool ok) {
        std::lock_guard lock(mutex);
        order.push_back(i);
        flushed.push_back(ok);
      });
    }
  }  // the last ones are answered before it goes
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(order[static_cast<size_t>(i)], i);
    EXPECT_TRUE(flushed[static_cast<size_t>(i)]) << i;
  }
  EXPECT_GE(idle.load(), 1);
  EXPECT_LE(idle.load(), 50) << "answers handed over together share a flush";
  fs::remove(log);
}

TEST(LogSyncer, ALogThatCannotBeFlushedIsSaidToBeSo) {
  std::promise<bool> answer;
  LogSyncer syncer("/nonexistent-tulva-dir/tulva.db-wal", [] {});
  syncer.afterFlush([&](bool ok) { answer.set_value(ok); });
  EXPECT_FALSE(answer.get_future().get());
}

// Transactions of one row, of more than one write of the file layer holds
// (128 KiB), and of more than is gathered before the commit's end (4 MiB,
// when SQLite also writes frames early to free its page cache).
TEST(LogGathering, EveryCommitIsWholeForTheOtherConnections) {
  const fs::path dir = fs::temp_directory_path() / ("tulva-gather-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const DatabaseAddress address{DatabaseAddress::Kind::Sqlite, (dir / "t.db").string()};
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
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tulva::service
