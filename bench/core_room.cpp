// A room full of watchers: every watcher's overlay page takes the same push
// messages. The figure that matters is the cost of one live-count message on
// one page, change stream included (what a phone pays per update). Pages
// share nothing, so a large room only adds what a cold cache costs.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "headless/headless_host.h"
#include "pages/pages.h"

namespace {

using namespace tulva;
using Json = nlohmann::json;

const Json kCreate = Json::parse(R"({"type":"hy_CreateStreamerTag","msg":{
  "_id":"vote-1","t":1,"isDeleted":false,
  "ads":{"t":1,"title":"今晚吃什么","participatePrice":0,"optionDisplay":1,"options":[
    {"title":"火锅","pic":"a.png"},{"title":"烧烤","pic":"b.png"},
    {"title":"面条","pic":"c.png"},{"title":"饺子","pic":"d.png"}]},
  "options":[{"count":0},{"count":0},{"count":0},{"count":0}]}})");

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
