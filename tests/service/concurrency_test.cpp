// Many watchers at once: counts stay exact and nobody votes twice.
#include <barrier>
#include <set>
#include <thread>

#include "service_suite.h"

namespace tulva::test {
namespace {

// Lets many threads vote through the service at the same moment and checks the totals afterwards.
// Watchers are created first, each with a balance of 50; the threads then wait at a barrier so
// that their requests overlap instead of following thread creation. One test gives each watcher a
// single vote, the other sends two competing paid votes per watcher and also checks the money.
class Concurrency : public ServiceSuite {
 protected:
  static std::vector<std::string> crowd(const std::string& prefix, int n) {
    std::vector<std::string> uids;
    for (int i = 0; i < n; ++i) {
      std::string uid = prefix + std::to_string(i);
      EXPECT_EQ(admin("add_watcher", {{"uid", uid}, {"balance", "50"}}).status(), 0);
      session(uid);
      uids.push_back(uid);
    }
    return uids;
  }
};

TEST_F(Concurrency, ManyWatchersVotingAtOnceAreCountedExactly) {
  auto uids = crowd("crowd", 120);
  std::string id = publish(resource("vote"));
  constexpr int kThreads = 12;
  // The size must equal the number of threads that arrive, or all of them wait forever.
  std::barrier start(kThreads);
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (size_t i = static_cast<size_t>(t); i < uids.size(); i += kThreads) {
        // Adds 1 for a success and 0 otherwise. Even watchers choose option 0 and odd ones option
        // 1, 60 each; the third option stays at 0.
        ok += participate(uids[i], id, {{"optionIdx", std::to_string(i % 2)}}).status() == 0;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(ok.load(), 120);
  Reply view = streamerCall("streamer/hy_tag/get_specific", {{"_id", id}});
  EXPECT_EQ(view.data()["options"], json::parse(R"([{"count":60},{"count":60},{"count":0}])"));

  // The voters of option 0 page out as exactly the sixty who chose it.
  std::set<std::string> voters;
  std::string cursor;
  int pages = 0;
  // `pages` also counts the turn that finds the empty page: two full turns and the break leave it
  // at 3.
  while (pages++ < 10) {
    Fields form = {{"_id", id}, {"option_idx", "0"}};
    if (!cursor.empty()) form.push_back({"final_id", cursor});
    const json persons =
        streamerCall("streamer/hy_tag/get_specific_participant", form).data()["participant"];
    if (persons.empty()) break;
    for (const auto& p : persons)
      EXPECT_TRUE(voters.insert(p["nickname"].get<std::string>()).second);
    cursor = persons.back()["_id"];
  }
  EXPECT_EQ(pages, 3) << "60 voters should take two pages and an empty third";
  ASSERT_EQ(voters.size(), 60u);
  for (size_t i = 0; i < uids.size(); i += 2) EXPECT_EQ(voters.count(uids[i]), 1u) << uids[i];
}

// The two copies choose different options, and either may win, so only the sum of both counts is
// fixed: 30 out of 60 requests.
TEST_F(Concurrency, TheSameWatcherVotingTwiceAtOnceCountsOnce) {
  auto uids = crowd("twice", 30);
  std::string id = publish(resource("paidVote"));  // price 10, balance 50
  std::atomic<int> ok{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  std::barrier start(static_cast<std::ptrdiff_t>(uids.size() * 2));
  for (const auto& uid : uids) {
    for (int copy = 0; copy < 2; ++copy) {
      // `uid` and `copy` are captured by value because the loops move on before the barrier opens.
      threads.emplace_back([&, uid, copy] {
        start.arrive_and_wait();
        int status = participate(uid, id, {{"optionIdx", std::to_string(copy)}}).status();
        (status == 0 ? ok : refused)++;
      });
    }
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(ok.load(), 30);
  EXPECT_EQ(refused.load(), 30);
  Reply view = streamerCall("streamer/hy_tag/get_specific", {{"_id", id}});
  const json& options = view.data()["options"];
  EXPECT_EQ(options[0]["count"].get<int>() + options[1]["count"].get<int>(), 30);
  // Each paid once: a refused second vote took no money.
  for (const auto& uid : uids) {
    // The top-up serves to read the balance: 50 - 10 + 1 = 41. A watcher charged twice would show
    // 31, one not charged 51.
    EXPECT_EQ(admin("topup", {{"uid", uid}, {"amount", "1"}}).data()["balance"], 41) << uid;
  }
}

}  // namespace
}  // namespace tulva::test
