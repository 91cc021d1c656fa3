// Riddle scenarios (qa/scenarios/riddle/NAME.jsonl), written from what the
// watcher widget, the winners list, the control panel and the lottery
// settings panel must do: each runs on a fresh headless host and its
// transcript must satisfy NAME.expected.jsonl.

#include <gtest/gtest.h>

#include <filesystem>

#include "riddle_lottery_transcript.h"

namespace tulva::qa::riddle_lottery {
namespace {

namespace fs = std::filesystem;

void checkScenario(const std::string& area, const std::string& name) {
  const fs::path dir = fs::path(TULVA_QA_SCENARIOS) / area;
  const fs::path expected = dir / (name + ".expected.jsonl");
  ASSERT_TRUE(fs::exists(expected)) << "no expected transcript for " << name;
  const ScenarioRun run = runScenario((dir / (name + ".jsonl")).string());
  EXPECT_EQ(run.status, 0) << "the runner could not carry out every event";
  const std::string report = compare(parseSteps(readFile(expected.string())), run.steps);
  EXPECT_TRUE(report.empty()) << area << "/" << name << ":\n" << report;
}

class RiddleScenario : public testing::TestWithParam<std::string> {};

TEST_P(RiddleScenario, TranscriptMatchesExpected) {
  checkScenario("riddle", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Files, RiddleScenario, testing::ValuesIn(scenarioNames("riddle")),
                         [](const testing::TestParamInfo<std::string>& p) { return p.param; });

TEST(RiddleScenarioFiles, AreThere) {
  EXPECT_FALSE(scenarioNames("riddle").empty());
}

// The comparison must accept what a page may choose and nothing else.
TEST(RiddleLotteryCompare, AllowancesAreNoFreePass) {
  const Steps expected = parseSteps(R"({"step":1}
{"request":{"method":"POST","url":"u","form":{"count":"3","title":"a"}}}
{"cacheDelete":["k1","k2"]}
{"step":2}
{"screen":{"has":["A"],"lacks":["D"],"contains":["已猜总数4"],"count":{"[X]":1}}})");
  EXPECT_EQ(compare(expected, parseSteps(R"({"step":1}
{"request":{"method":"POST","url":"u","form":{"title":"a","count":3}}}
{"cacheDelete":["k2","k1"]}
{"step":2}
{"screen":["A","已猜总数","4","[X]"]})")),
            "");
  // A changed value, a missing entry, a forbidden one, a wrong count, a
  // missing record, an extra one, and records at a step nobody expected.
  EXPECT_NE(compare(expected, parseSteps(R"({"step":1}
{"request":{"method":"POST","url":"u","form":{"title":"a","count":4}}}
{"cacheDelete":["k2","k1"]}
{"step":2}
{"screen":["A","已猜总数","4","[X]"]})")),
            "");
  EXPECT_NE(compare(expected, parseSteps(R"({"step":1}
{"request":{"method":"POST","url":"u","form":{"title":"a","count":3}}}
{"cacheDelete":["k2","k1"]}
{"step":2}
{"screen":["B","已猜总数4","[X]"]})")),
            "");
  EXPECT_NE(compare(expected, parseSteps(R"({"step":1}
{"request":{"method":"POST","url":"u","form":{"title":"a","count":3}}}
{"cacheDelete":["k2","k1"]}
{"step":2}
{"screen":["A","D","已猜总数4","[X]"]})")),
            "");
  EXPECT_NE(compare(expected, parseSteps(R"({"step":1}
{"request":{"method":"POST","url":"u","form":{"title":"a","count":3}}}
{"cacheDelete":["k2","k1"]}
{"step":2}
{"screen":["A","已猜总数5","[X]","[X]"]})")),
            "");
  EXPECT_NE(compare(expected, parseSteps(R"({"step":1}
{"request":{"method":"POST","url":"u","form":{"title":"a","count":3}}}
{"step":2}
{"screen":["A","已猜总数4","[X]"]})")),
            "");
  EXPECT_NE(compare(expected, parseSteps(R"({"step":1}
{"request":{"method":"POST","url":"u","form":{"title":"a","count":3}}}
{"cacheDelete":["k2","k1"]}
{"toast":"x"}
{"step":2}
{"screen":["A","已猜总数4","[X]"]})")),
            "");
  EXPECT_NE(compare(expected, parseSteps(R"({"step":1}
{"request":{"method":"POST","url":"u","form":{"title":"a","count":3}}}
{"cacheDelete":["k2","k1"]}
{"step":2}
{"screen":["A","已猜总数4","[X]"]}
{"step":3}
{"request":{"method":"POST","url":"v","form":{}}})")),
            "");
}

}  // namespace
}  // namespace tulva::qa::riddle_lottery
