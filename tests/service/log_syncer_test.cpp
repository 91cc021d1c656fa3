// Answers wait for the flush of the log, come in the order handed over, and
// say so when the log cannot be flushed.
#include "log_syncer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <vector>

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

}  // namespace
}  // namespace tulva::service
