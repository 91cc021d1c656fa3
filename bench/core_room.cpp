// A room full of watchers: every watcher's overlay page takes the same push
// messages. The figure that matters is the cost of one live-count message on
// one page, change stream included (what a phone pays per update). Pages
// share nothing, so a large room only adds what a cold cache costs.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "headless/headless_host.h"
#include "pages/pages.h"
#include "paired.h"
#include "vote_messages.h"

namespace {

using namespace tulva;
using Json = nlohmann::json;

const Json& kCreate = bench::kVoteCreate;

Json syncMessage(int n) {
  Json options = Json::array();
  for (int count : {n, n / 2, n / 3, 1}) options.push_back({{"count", count}});
  return Json{{"type", "hy_SyncTagData"},
              {"msg", {{"_id", "vote-1"}, {"t", 1}, {"isDeleted", false}, {"options", options}}}};
}

struct Watcher {
  std::unique_ptr<headless::HeadlessHost> host;
  std::unique_ptr<Page> page;
};

// Watchers who have voted, so live counts are drawn on every message.
std::vector<Watcher> roomOf(int watchers) {
  std::vector<Watcher> room;
  room.reserve(static_cast<size_t>(watchers));
  for (int i = 0; i < watchers; ++i) {
    Watcher w;
    w.host = std::make_unique<headless::HeadlessHost>();
    w.host->properties.user = Json{{"uid", "w" + std::to_string(i)}};
    w.host->presetCache("TULVA_ACTIVE_USER_WATCHER_TOKEN", "token");
    w.page = openPage("overlay", *w.host);
    w.page->callEntry("updateActive", Json::array({kCreate}));
    w.host->replyOk(
        "v2/hy_streamer_tag/get_specific",
        Json::parse(
            R"({"isParticipated":2,"options":[{"count":0},{"count":0},{"count":0},{"count":0}]})"));
    w.page->context().scene.takeChanges();
    room.push_back(std::move(w));
  }
  return room;
}

void BM_SyncMessageAcrossTheRoom(benchmark::State& state) {
  std::vector<Watcher> room = roomOf(static_cast<int>(state.range(0)));
  int n = 0;
  for (auto _ : state) {
    const Json message = syncMessage(++n);
    for (Watcher& w : room) {
      w.page->callEntry("updateActive", Json::array({message}));
      benchmark::DoNotOptimize(w.page->context().scene.takeChanges());
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetLabel("items = page updates, change stream included");
}
BENCHMARK(BM_SyncMessageAcrossTheRoom)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);

// The goal: one live-count message on a watcher's page (updateActive and
// taking the changes) costs at most twice a parse of the message's bytes.
void BM_SyncMessageVersusItsParse(benchmark::State& state) {
  std::vector<Watcher> room = roomOf(1);
  Page& page = *room[0].page;
  int n = 0;
  Json args;
  std::string bytes;
  std::size_t operations = 0;
  bench::paired(
      state, "parse",
      [&] {
        // Counts that move the shares on screen every time.
        ++n;
        Json message = syncMessage(n);
        message["msg"]["options"][0]["count"] = n % 101;
        message["msg"]["options"][1]["count"] = (n * 7) % 89;
        message["msg"]["options"][2]["count"] = (n * 13) % 83 + 1;
        bytes = message.dump();
        args = Json::array({message});
      },
      [&] {
        page.callEntry("updateActive", args);
        operations += page.context().scene.takeChanges().size();
      },
      [&] { benchmark::DoNotOptimize(Json::parse(bytes)); });
  // Each message changes the counts on screen: the stream is never empty.
  state.counters["ops_per_message"] =
      static_cast<double>(operations) / static_cast<double>(state.iterations());
  state.SetLabel("figure = updateActive + takeChanges; reference = parse of the same bytes");
}
BENCHMARK(BM_SyncMessageVersusItsParse)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_OpenAndCloseAVote(benchmark::State& state) {
  headless::HeadlessHost host;
  std::unique_ptr<Page> page = openPage("overlay", host);
  for (auto _ : state) {
    page->callEntry("updateActive", Json::array({kCreate}));
    page->callEntry("onDestroy", Json::array());
    benchmark::DoNotOptimize(page->context().scene.takeChanges());
  }
}
BENCHMARK(BM_OpenAndCloseAVote);

}  // namespace
