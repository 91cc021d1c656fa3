// Lottery page scenarios (qa/scenarios/lottery/NAME.jsonl): each runs on a
// fresh headless host and its transcript must satisfy NAME.expected.jsonl.

#include <gtest/gtest.h>

#include <filesystem>

#include "riddle_lottery_transcript.h"

namespace tulva::qa::riddle_lottery {
namespace {

namespace fs = std::filesystem;

// The parameter is a scenario's file name without its extension.
class LotteryScenario : public testing::TestWithParam<std::string> {};

TEST_P(LotteryScenario, TranscriptMatchesExpected) {
  const fs::path dir = fs::path(TULVA_QA_SCENARIOS) / "lottery";
  const fs::path expected = dir / (GetParam() + ".expected.jsonl");
  // Scenarios are listed whether or not they have an expected file, so a forgotten one fails here
  // instead of being skipped.
  ASSERT_TRUE(fs::exists(expected)) << "no expected transcript for " << GetParam();
  const ScenarioRun run = runScenario((dir / (GetParam() + ".jsonl")).string());
  EXPECT_EQ(run.status, 0) << "the runner could not carry out every event";
  const std::string report = compare(parseSteps(readFile(expected.string())), run.steps);
  EXPECT_TRUE(report.empty()) << "lottery/" << GetParam() << ":\n" << report;
}

// The scenario name becomes the test's suffix, so file names must keep to letters, digits and
// underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Files, LotteryScenario, testing::ValuesIn(scenarioNames("lottery")),
                         [](const testing::TestParamInfo<std::string>& p) { return p.param; });

// An empty list would create no scenario tests and so no failures; this test makes that case fail.
TEST(LotteryScenarioFiles, AreThere) {
  EXPECT_FALSE(scenarioNames("lottery").empty());
}

}  // namespace
}  // namespace tulva::qa::riddle_lottery
