// Heap a watcher's page holds with an open vote: every allocation of this
// program goes through the counting operator new below, so the figure is
// the live bytes (as the allocator hands them out) the page added.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "headless/headless_host.h"
#include "pages/pages.h"
#include "vote_messages.h"

namespace {
// Atomic because operator new and delete may run on different threads. It is constant-initialised,
// so allocations made while other statics are being built, such as kSync, already find it ready.
std::atomic<long long> liveBytes{0};

// Counts the allocator's usable size rather than the requested one. release() subtracts the same
// measure, so a block adds and removes equal amounts.
void* counted(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  liveBytes += static_cast<long long>(malloc_usable_size(p));
  return p;
}
void release(void* p) noexcept {
  if (p == nullptr) return;
  // The size has to be read before std::free, since the pointer may not be queried afterwards.
  liveBytes -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}
void* aligned(std::size_t size, std::align_val_t align) {
  const auto a = static_cast<std::size_t>(align);
  // Rounds the size up to a multiple of the alignment, as aligned_alloc expects: 100 bytes at
  // alignment 64 become 163 / 64 * 64 = 128.
  return counted(std::aligned_alloc(a, (size + a - 1) / a * a));
}
}  // namespace

void* operator new(std::size_t size) {
  // malloc(0) may return null, which counted() would turn into bad_alloc, so an empty request asks
  // for one byte.
  return counted(std::malloc(size == 0 ? 1 : size));
}
void* operator new[](std::size_t size) {
  return counted(std::malloc(size == 0 ? 1 : size));
}
// Does its own counting because counted() throws on null, and here null must reach the caller.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p != nullptr) liveBytes += static_cast<long long>(malloc_usable_size(p));
  return p;
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void* operator new(std::size_t size, std::align_val_t align) {
  return aligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return aligned(size, align);
}
void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  release(p);
}
// Blocks from aligned_alloc are freed with std::free too, so the aligned forms share release().
void operator delete(void* p, std::align_val_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  release(p);
}

namespace {

using namespace tulva;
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
