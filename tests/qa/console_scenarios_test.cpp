// Console and history scenarios (qa/scenarios/{console,history}/NAME.jsonl):
// the console's pages as a streamer drives them, and the record pages and the
// lists they open reached by module name through the console page. Each runs
// on a fresh headless host and its transcript must satisfy
// NAME.expected.jsonl.

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "riddle_lottery_transcript.h"

namespace tulva::qa::riddle_lottery {
namespace {

namespace fs = std::filesystem;

// (area, scenario name) for every scenario of both areas.
std::vector<std::pair<std::string, std::string>> consoleScenarios() {
  std::vector<std::pair<std::string, std::string>> all;
  for (const char* area : {"console", "history"}) {
    for (const std::string& name : scenarioNames(area)) all.emplace_back(area, name);
  }
  return all;
}

class ConsoleScenario : public testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(ConsoleScenario, TranscriptMatchesExpected) {
  const auto& [area, name] = GetParam();
  const fs::path dir = fs::path(TULVA_QA_SCENARIOS) / area;
  const fs::path expected = dir / (name + ".expected.jsonl");
  ASSERT_TRUE(fs::exists(expected)) << "no expected transcript for " << area << "/" << name;
  const ScenarioRun run = runScenario((dir / (name + ".jsonl")).string());
  EXPECT_EQ(run.status, 0) << "the runner could not carry out every event";
  const std::string report = compare(parseSteps(readFile(expected.string())), run.steps);
  EXPECT_TRUE(report.empty()) << area << "/" << name << ":\n" << report;
}

INSTANTIATE_TEST_SUITE_P(Files, ConsoleScenario, testing::ValuesIn(consoleScenarios()),
                         [](const auto& p) { return p.param.first + "_" + p.param.second; });

}  // namespace
}  // namespace tulva::qa::riddle_lottery
