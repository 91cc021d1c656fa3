// Overlay scenarios (qa/scenarios/overlay/NAME.jsonl): each one runs on a
// fresh headless host and its transcript must satisfy NAME.expected.jsonl.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "overlay_transcript.h"

namespace tulva::qa {
namespace {

namespace fs = std::filesystem;

const fs::path kDir = fs::path(TULVA_QA_SCENARIOS) / "overlay";

bool isExpected(const fs::path& p) {
  return p.filename().string().ends_with(".expected.jsonl");
}

std::vector<std::string> scenarioNames() {
  std::vector<std::string> names;
  if (!fs::is_directory(kDir)) return names;
  for (const auto& entry : fs::directory_iterator(kDir)) {
    const fs::path& p = entry.path();
    if (p.extension() != ".jsonl" || isExpected(p)) continue;
    // Scenarios whose outcome depends on a choice the page may make have no
    // expected transcript; their own tests check them.
    if (!fs::exists(kDir / (p.stem().string() + ".expected.jsonl"))) continue;
    names.push_back(p.stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class OverlayScenario : public testing::TestWithParam<std::string> {};

TEST_P(OverlayScenario, TranscriptMatchesExpected) {
  const fs::path scenario = kDir / (GetParam() + ".jsonl");
  const fs::path expectedFile = kDir / (GetParam() + ".expected.jsonl");
  const Transcript actual = runScenario(scenario.string());
  EXPECT_EQ(actual.status, 0) << "the runner could not carry out every event";
  const std::string report = compareTranscripts(parseTranscript(readFile(expectedFile.string())),
                                                actual.steps, readLines(scenario.string()));
  EXPECT_TRUE(report.empty()) << GetParam() << ":\n" << report;
}

INSTANTIATE_TEST_SUITE_P(Files, OverlayScenario, testing::ValuesIn(scenarioNames()),
                         [](const testing::TestParamInfo<std::string>& param) {
                           return param.param;
                         });

TEST(OverlayScenarioFiles, AreThere) {
  EXPECT_FALSE(scenarioNames().empty()) << "no scenarios in " << kDir;
}

// The comparison itself: a relaxed screen record is not a free pass.
TEST(OverlayTranscriptCompare, RelaxedScreenAndTextValues) {
  const auto expected = parseTranscript(
      R"({"step":1}
{"request":{"method":"POST","url":"u","form":{"count":"3"}}}
{"screen":{"has":[["A","B"],"C"],"lacks":["D"],"count":{"[X]":2}}})");
  const std::vector<std::string> lines = {"{}"};
  EXPECT_EQ(compareTranscripts(expected, parseTranscript(R"({"step":1}
{"request":{"method":"POST","url":"u","form":{"count":3}}}
{"screen":["A","[X]","B","C","[X]"]})"),
                               lines),
            "");
  // Wrong order inside a group, a forbidden entry, a wrong count, a changed value.
  EXPECT_NE(compareTranscripts(expected, parseTranscript(R"({"step":1}
{"request":{"method":"POST","url":"u","form":{"count":3}}}
{"screen":["B","A","C","[X]","[X]"]})"),
                               lines),
            "");
  EXPECT_NE(compareTranscripts(expected, parseTranscript(R"({"step":1}
{"request":{"method":"POST","url":"u","form":{"count":3}}}
{"screen":["A","B","C","D","[X]","[X]"]})"),
                               lines),
            "");
  EXPECT_NE(compareTranscripts(expected, parseTranscript(R"({"step":1}
{"request":{"method":"POST","url":"u","form":{"count":3}}}
{"screen":["A","B","C","[X]"]})"),
                               lines),
            "");
  EXPECT_NE(compareTranscripts(expected, parseTranscript(R"({"step":1}
{"request":{"method":"POST","url":"u","form":{"count":4}}}
{"screen":["A","B","C","[X]","[X]"]})"),
                               lines),
            "");
  // A step with records that were not expected.
  EXPECT_NE(compareTranscripts(parseTranscript(R"({"step":1})"), parseTranscript(R"({"step":1}
{"toast":"x"})"),
                               lines),
            "");
}

}  // namespace
}  // namespace tulva::qa
