#pragma once

// A figure and its reference measured in the same run, in alternating
// rounds, so machine noise touches both alike: the benchmark reports the
// median of each and their ratio beside the figure's own time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace tulva::bench {

inline double median(std::vector<double>& values) {
  if (values.empty()) return 0;
  auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// `prepare` runs untimed before each round (fresh input for both); the
// benchmark's time is the figure's (register with UseManualTime()).
template <class Prepare, class Figure, class Reference>
void paired(benchmark::State& state, const char* referenceName, Prepare prepare, Figure figure,
            Reference reference) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> figures, references;
  for (auto _ : state) {
    prepare();
    const auto t0 = Clock::now();
    figure();
    const auto t1 = Clock::now();
    reference();
    const auto t2 = Clock::now();
    const double f = std::chrono::duration<double>(t1 - t0).count();
    figures.push_back(f);
    references.push_back(std::chrono::duration<double>(t2 - t1).count());
    state.SetIterationTime(f);
  }
  const double f = median(figures);
  const double r = median(references);
  state.counters["figure_us"] = f * 1e6;
  state.counters[std::string(referenceName) + "_us"] = r * 1e6;
  state.counters["ratio"] = r > 0 ? f / r : 0;
}

}  // namespace tulva::bench
