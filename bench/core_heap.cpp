// Heap a watcher's page holds with an open vote: every allocation of this
// program goes through the counting operator new (counted_heap.h), so the
// figure is the live bytes (as the allocator hands them out) the page added.

#include <benchmark/benchmark.h>

#include <memory>

#include "counted_heap.h"
#include "headless/headless_host.h"
#include "pages/pages.h"
#include "vote_messages.h"

namespace {

using namespace tulva;
using bench::liveBytes;
using Json = nlohmann::json;

const Json& kCreate = bench::kVoteCreate;
const Json kSync = Json::parse(R"({"type":"hy_SyncTagData","msg":{"_id":"vote-1","t":1,
  "isDeleted":false,"options":[{"count":40},{"count":20},{"count":13},{"count":1}]}})");

constexpr double kGoalKiB = 64;

// Opens a watcher's overlay page, shows a vote it has voted in, takes a
// live count and the changes; returns the bytes the page added.
long long pageWithAnOpenVote(headless::HeadlessHost& host, std::unique_ptr<Page>& page) {
  // Read after the caller has built the host, so the host's initial heap stays out of the
  // difference.
  const long long before = liveBytes.load();
  page = openPage("overlay", host);
  page->callEntry("updateActive", Json::array({kCreate}));
  host.replyOk(
      "v2/hy_streamer_tag/get_specific",
      Json::parse(
          R"({"isParticipated":2,"options":[{"count":0},{"count":0},{"count":0},{"count":0}]})"));
  page->callEntry("updateActive", Json::array({kSync}));
  page->context().scene.takeChanges();
  host.takeEvents();  // the test device's own log is not the page's
  return liveBytes.load() - before;
}

void BM_HeapPerWatcherPageWithAnOpenVote(benchmark::State& state) {
  // Overwritten by each iteration, so the counters show the last page measured, not an average.
  long long bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto host = std::make_unique<headless::HeadlessHost>();
    host->properties.user = Json{{"uid", "w1"}};
    host->presetCache("TULVA_ACTIVE_USER_WATCHER_TOKEN", "token");
    std::unique_ptr<Page> page;
    state.ResumeTiming();
    bytes = pageWithAnOpenVote(*host, page);
    state.PauseTiming();
    // The page goes before the host it was opened on, and both go while the clock is paused.
    page.reset();
    host.reset();
    state.ResumeTiming();
  }
  // For example, 98304 bytes give 96 KiB and a ratio of 1.5; the goal is only reported, not
  // enforced.
  const double kib = static_cast<double>(bytes) / 1024;
  state.counters["heap_KiB"] = kib;
  state.counters["goal_KiB"] = kGoalKiB;
  state.counters["ratio"] = kib / kGoalKiB;
  state.SetLabel("heap the page holds (host's log excluded) against the 64 KiB goal");
}
BENCHMARK(BM_HeapPerWatcherPageWithAnOpenVote)->Unit(benchmark::kMicrosecond);

}  // namespace
