// What a native host pays, measured through the C interface alone: the heap
// a watcher's overlay page holds with an open vote, and one live-count
// message (tulva_page_call "updateActive" with the message as text, then
// tulva_page_take_changes) beside a parse of the same bytes. The device
// behind the callback table keeps everything in fixed buffers, so the heap
// that grows is the library's (counted through the operators of
// counted_heap.h, which the library's allocations go through too).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "counted_heap.h"
#include "paired.h"
#include "tulva/tulva.h"
#include "vote_messages.h"

namespace {

using Json = nlohmann::json;

// A device without heap: one cache entry (the watcher's token, which the
// page reads), the last request it was sent, no timers kept.
struct Device {
  char lastUrl[256] = "";
  tulva_id lastRequest = 0;

  static Device& of(void* user) { return *static_cast<Device*>(user); }
  tulva_host table() {
    tulva_host host{};
    host.struct_size = sizeof host;
    host.user = this;
    host.platform_id = [](void*) -> const char* {
      return "100";
    };
    host.room_id = [](void*) -> const char* {
      return "200";
    };
    host.logged_in_user = [](void*) -> const char* {
      return R"({"uid":"w1"})";
    };
    host.send = [](void* user, tulva_id request, const char* json) {
      Device& d = of(user);
      const char* url = std::strstr(json, "\"url\":\"");
      std::snprintf(d.lastUrl, sizeof d.lastUrl, "%s", url != nullptr ? url + 7 : "");
      if (request != 0) d.lastRequest = request;
    };
    host.cache_save = [](void*, const char*, const char*) {
    };
    host.cache_read = [](void*, const char* key) -> const char* {
      return std::strcmp(key, "TULVA_ACTIVE_USER_WATCHER_TOKEN") == 0 ? "token" : nullptr;
    };
    return host;
  }
};

// A vote with four options the watcher has voted in, so counts are drawn.
Json voteCreate(int optionDisplay) {
  Json create = tulva::bench::kVoteCreate;
  create["msg"]["ads"]["optionDisplay"] = optionDisplay;
  return create;
}

tulva_page* watcherWithAnOpenVote(Device& device, int optionDisplay) {
  const tulva_host host = device.table();
  tulva_page* page = nullptr;
  if (tulva_page_create("overlay", &host, nullptr, &page) != TULVA_OK) return nullptr;
  const std::string create = Json::array({voteCreate(optionDisplay).dump()}).dump();
  tulva_page_call(page, "updateActive", create.c_str());
  tulva_page_http_complete(
      page, device.lastRequest,
      R"({"status":0,"data":{"isParticipated":2,"options":[{"count":0},{"count":0},{"count":0},{"count":0}]}})",
      nullptr);
  tulva_page_take_changes(page);
  return page;
}

Json syncMessage(int n) {
  return Json{{"type", "hy_SyncTagData"},
              {"msg",
               {{"_id", "vote-1"},
                {"t", 1},
                {"isDeleted", false},
                {"options",
                 {{{"count", n % 101}},
                  {{"count", (n * 7) % 89}},
                  {{"count", (n * 13) % 83 + 1}},
                  {{"count", 1}}}}}}};
}

void BM_CapiHeapPerWatcherPage(benchmark::State& state) {
  constexpr double kGoalKiB = 32;
  double kib = 0;
  for (auto _ : state) {
    Device device;
    const long long before = tulva::bench::liveBytes.load();
    tulva_page* page = watcherWithAnOpenVote(device, 1);
    if (page == nullptr) {
      state.SkipWithError("the page did not open");
      return;
    }
    const std::string sync = Json::array({syncMessage(7).dump()}).dump();
    tulva_page_call(page, "updateActive", sync.c_str());
    tulva_page_take_changes(page);
    tulva_page_take_changes(page);  // the steady state: an empty batch in hand
    kib = static_cast<double>(tulva::bench::liveBytes.load() - before) / 1024;
    // Measured only while the vote is on screen, and only when the library's
    // allocations are seen at all (not with a C++ runtime linked into it).
    if (kib < 1) state.SkipWithError("the library's allocations are not counted");
    if (std::strstr(tulva_page_snapshot(page), "今晚吃什么") == nullptr)
      state.SkipWithError("the vote is not on screen");
    tulva_page_take_changes(page);  // the snapshot's text goes before the next round
    tulva_page_destroy(page);
  }
  state.counters["heap_KiB"] = kib;
  state.counters["goal_KiB"] = kGoalKiB;
  state.counters["ratio"] = kib / kGoalKiB;
  state.SetLabel("heap a watcher page holds through the C interface, against the 32 KiB goal");
}
BENCHMARK(BM_CapiHeapPerWatcherPage)->Unit(benchmark::kMicrosecond)->Iterations(20);

// Args: the vote's optionDisplay (1 shares, 2 counts), and how the host
// hands the payload on: 0 as one JSON string (["{\"type\":...}"]), 1 inline
// as the array's element ([{"type":...}]), which spares the page a second
// parse.
void BM_CapiSyncMessageVersusItsParse(benchmark::State& state) {
  Device device;
  tulva_page* page = watcherWithAnOpenVote(device, static_cast<int>(state.range(0)));
  const bool inline_ = state.range(1) == 1;
  int n = 0;
  std::string bytes, args;
  std::size_t changed = 0;
  tulva::bench::paired(
      state, "parse",
      [&] {
        bytes = syncMessage(++n).dump();
        args = inline_ ? "[" + bytes + "]" : Json::array({bytes}).dump();
      },
      [&] {
        tulva_page_call(page, "updateActive", args.c_str());
        changed += std::strlen(tulva_page_take_changes(page)) > 2 ? 1 : 0;
      },
      [&] { benchmark::DoNotOptimize(Json::parse(bytes)); });
  state.counters["changed_share"] =
      static_cast<double>(changed) / static_cast<double>(state.iterations());
  state.SetLabel("figure = tulva_page_call(updateActive) + tulva_page_take_changes");
  tulva_page_destroy(page);
}
BENCHMARK(BM_CapiSyncMessageVersusItsParse)
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->ArgNames({"display", "inline"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
