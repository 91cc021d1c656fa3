// What the scene costs: scrolling a virtualised list (the cost must not grow
// with the number of rows) and turning a panel's changes into the stream a
// renderer applies.

#include <benchmark/benchmark.h>

#include "headless/headless_host.h"
#include "ui/label.h"
#include "ui/list_view.h"
#include "ui/scene.h"

namespace {

using namespace tulva;

void BM_ListScrollStep(benchmark::State& state) {
  headless::HeadlessHost host;
  ui::Scene scene(host);
  auto* list = scene.root().add(std::make_unique<ui::ListView>());
  list->setFrame({0, 0, 375, 600});
  const int rows = static_cast<int>(state.range(0));
  list->setDataSource({[] { return 1; }, [rows](int) { return rows; },
                       [](ui::ListView::Row) { return 60.0; },
                       [](ui::ListView::Row) { return std::string("person"); },
                       [](ui::View& cell, ui::ListView::Row row) {
                         cell.add(std::make_unique<ui::Label>("观众 " + std::to_string(row.row)));
                       }});
  double offset = 0;
  const double end = list->contentHeight() - 600;
  for (auto _ : state) {
    offset = offset + 30 > end ? 0 : offset + 30;
    list->setContentOffset(offset);
    benchmark::DoNotOptimize(scene.takeChanges());
  }
  state.counters["materialised"] = list->materialisedRows();
}
BENCHMARK(BM_ListScrollStep)->Arg(20)->Arg(1000)->Arg(100000);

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
