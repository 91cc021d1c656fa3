// History scenarios (qa/scenarios/history/NAME.jsonl): record pages and the
// lists they open, reached by module name through the console page; each
// runs on a fresh headless host and its transcript must satisfy
// NAME.expected.jsonl.

#include <gtest/gtest.h>

#include <filesystem>

#include "riddle_lottery_transcript.h"

namespace tulva::qa::riddle_lottery {
namespace {

namespace fs = std::filesystem;

class HistoryScenario : public testing::TestWithParam<std::string> {};

TEST_P(HistoryScenario, TranscriptMatchesExpected) {
  const fs::path dir = fs::path(TULVA_QA_SCENARIOS) / "history";
  const fs::path expected = dir / (GetParam() + ".expected.jsonl");
  ASSERT_TRUE(fs::exists(expected)) << "no expected transcript for " << GetParam();
  const ScenarioRun run = runScenario((dir / (GetParam() + ".jsonl")).string());
  EXPECT_EQ(run.status, 0) << "the runner could not carry out every event";
  const std::string report = compare(parseSteps(readFile(expected.string())), run.steps);
  EXPECT_TRUE(report.empty()) << "history/" << GetParam() << ":\n" << report;
}

INSTANTIATE_TEST_SUITE_P(Files, HistoryScenario, testing::ValuesIn(scenarioNames("history")),
                         [](const testing::TestParamInfo<std::string>& p) { return p.param; });

}  // namespace
}  // namespace tulva::qa::riddle_lottery
