// What scrolling the history's two long lists costs: the history list and
// the participant list, each filled with 100 and with 100,000 rows through
// the pages themselves, scrolled one row per step. The lists lay out only
// the rows on screen, so a step must cost the same at both sizes; the table
// at the end prints the two side by side with their ratio.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console/console_pages.h"
#include "headless/headless_host.h"
#include "ui/build.h"

namespace {

using namespace tulva;
using Json = nlohmann::json;

constexpr double kRowSlot = 41;  // a row and the gap below it, in design units

struct Console {
  explicit Console(PageContext& page) : context{page, pages, nullptr}, pages(context) {}
  console::ConsoleContext context;
  console::ConsolePages pages;
};

// A console with the history open on its root view.
class Bench {
 public:
  Bench() : page_(host_), console_(page_) {
    console_.context.totalView =
        ui::view(page_.scene.root())
            .at({0, 0, page_.metrics.screenWidth, page_.metrics.screenHeight});
    host_.presetCache(keys::TULVA_CONFIG_STREAMER_TOKEN, "token");
  }

  void openHistory(int rows) {
    console_.pages.history.show();
    Json page = Json::array();
    for (int i = 0; i < rows; ++i) {
      page.push_back({{"_id", "tag" + std::to_string(i)},
                      {"t", 1},
                      {"ads", {{"title", "投票 " + std::to_string(i)}}},
                      {"created", 1700000000000 + i}});
    }
    host_.replyOk("streamer/hy_tag/get_list_history", page);
  }

  void openParticipants(int rows) {
    host_.presetCache(keys::TULVA_HISTORY_SELECTED_ID, "tag0");
    host_.presetCache(keys::TULVA_HISTORY_VOTE_SELECTED_ID, "1");
    console_.pages.history_user_list.show();
    Json persons = Json::array();
    for (int i = 0; i < rows; ++i) {
      persons.push_back({{"_id", std::to_string(i)},
                         {"nickname", "观众" + std::to_string(i)},
                         {"avatar", "http://cdn.test/a.png"}});
    }
    host_.replyOk("streamer/hy_tag/get_specific_participant", {{"t", 1}, {"participant", persons}});
  }

  // The list on top: the last list in tree order.
  ui::ListView& topList() {
    ui::ListView* top = nullptr;
    find(page_.scene.root(), top);
    return *top;
  }

  // Scrolls one row further each step, wrapping before the end so that a
  // step never asks for another page.
  void run(benchmark::State& state) {
    ui::ListView& list = topList();
    const double step = page_.dp(kRowSlot);
    const double end = list.contentHeight() - list.frame().h - 2 * step;
    page_.scene.takeChanges();
    double offset = 0;
    for (auto _ : state) {
      offset = offset + step > end ? 0 : offset + step;
      list.setContentOffset(offset);
      benchmark::DoNotOptimize(page_.scene.takeChanges());
    }
    state.counters["cells"] = list.materialisedRows();
  }

 private:
  static void find(ui::View& view, ui::ListView*& top) {
    if (view.kind() == ui::Kind::list) top = static_cast<ui::ListView*>(&view);
    for (const auto& child : view.children()) find(*child, top);
  }

  headless::HeadlessHost host_;
  PageContext page_;
  Console console_;
};

void BM_HistoryListScrollStep(benchmark::State& state) {
  Bench bench;
  bench.openHistory(static_cast<int>(state.range(0)));
  bench.run(state);
}
BENCHMARK(BM_HistoryListScrollStep)->Arg(100)->Arg(100000);

void BM_ParticipantListScrollStep(benchmark::State& state) {
  Bench bench;
  bench.openParticipants(static_cast<int>(state.range(0)));
  bench.run(state);
}
BENCHMARK(BM_ParticipantListScrollStep)->Arg(100)->Arg(100000);

// Keeps each run's time per step, to print the two sizes side by side.
class SideBySide : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const std::string name = run.benchmark_name();
      const auto slash = name.find('/');
      if (slash == std::string::npos) continue;
      perStep_[name.substr(0, slash)][name.substr(slash + 1)] = run.GetAdjustedRealTime();
    }
  }
  void printTable() const {
    std::printf("\n%-32s %14s %14s %8s\n", "scroll step", "100 rows", "100000 rows", "ratio");
    for (const auto& [name, sizes] : perStep_) {
      const auto small = sizes.find("100");
      const auto large = sizes.find("100000");
      if (small == sizes.end() || large == sizes.end()) continue;
      std::printf("%-32s %14.0f %14.0f %8.2f\n", name.c_str(), small->second, large->second,
                  large->second / small->second);
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> perStep_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SideBySide reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printTable();
  benchmark::Shutdown();
  return 0;
}
