// What the scene costs: scrolling a virtualised list (the cost must not grow
// with the number of rows) and turning a panel's changes into the stream a
// renderer applies.

#include <benchmark/benchmark.h>

#include "headless/headless_host.h"
#include "paired.h"
#include "ui/label.h"
#include "ui/list_view.h"
#include "ui/scene.h"

namespace {

using namespace tulva;

// A list of watchers as the pages build them: one label per row.
struct RowList {
  headless::HeadlessHost host;
  ui::Scene scene{host};
  ui::ListView* list = nullptr;
  double offset = 0;

  RowList(int rows, bool uniform) {
    list = scene.root().add(std::make_unique<ui::ListView>());
    list->setFrame({0, 0, 375, 600});
    ui::ListView::DataSource source{
        [] { return 1; }, [rows](int) { return rows; }, [](ui::ListView::Row) { return 60.0; },
        [](ui::ListView::Row) { return std::string("person"); },
        [](ui::View& cell, ui::ListView::Row row) {
          cell.add(std::make_unique<ui::Label>("观众 " + std::to_string(row.row)));
        }};
    if (uniform) source.uniformRowHeight = 60;
    list->setDataSource(source);
    scene.takeChanges();
  }
  void reload() {
    list->reloadData();
    benchmark::DoNotOptimize(scene.takeChanges());
  }
  void scrollStep() {
    const double end = list->contentHeight() - 600;
    offset = offset + 30 > end ? 0 : offset + 30;
    list->setContentOffset(offset);
    benchmark::DoNotOptimize(scene.takeChanges());
  }
};

// The goal: reloading 100,000 rows costs at most 1.2 times 100 rows. The
// figure is the large list; the reference the small one, in the same rounds.
void BM_ListReload100000VersusReload100(benchmark::State& state) {
  const bool uniform = state.range(0) != 0;
  RowList large(100000, uniform), small(100, uniform);
  bench::paired(
      state, "rows100", [] {}, [&] { large.reload(); }, [&] { small.reload(); });
  state.SetLabel(uniform ? "rows of one height" : "heights asked row by row");
}
BENCHMARK(BM_ListReload100000VersusReload100)
    ->ArgName("uniform")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_ListScroll100000VersusScroll100(benchmark::State& state) {
  const bool uniform = state.range(0) != 0;
  RowList large(100000, uniform), small(100, uniform);
  bench::paired(
      state, "rows100", [] {}, [&] { large.scrollStep(); }, [&] { small.scrollStep(); });
  state.counters["materialised"] = large.list->materialisedRows();
  state.SetLabel(uniform ? "rows of one height" : "heights asked row by row");
}
BENCHMARK(BM_ListScroll100000VersusScroll100)
    ->ArgName("uniform")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_PanelChangeStream(benchmark::State& state) {
  headless::HeadlessHost host;
  ui::Scene scene(host);
  auto* panel = scene.root().add(std::make_unique<ui::View>());
  std::vector<ui::Label*> labels;
  for (int i = 0; i < 40; ++i) {
    labels.push_back(panel->add(std::make_unique<ui::Label>("0%")));
  }
  scene.takeChanges();
  int n = 0;
  for (auto _ : state) {
    ++n;
    for (ui::Label* label : labels) label->setText(std::to_string(n % 100) + "%");
    benchmark::DoNotOptimize(scene.takeChanges());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(labels.size()));
}
BENCHMARK(BM_PanelChangeStream);

}  // namespace
