// Whole-transcript checks of the overlay page: each scenario under
// scenarios/ runs through the script runner exactly as `./tulva script`
// runs it, and its transcript must equal the reviewed one beside it
// (NAME.transcript.jsonl), line for line. A difference prints the first
// line that differs with both versions.
//
// After a deliberate change of behaviour, rerun with
// TULVA_UPDATE_TRANSCRIPTS=1 to rewrite the transcripts, then review the
// diff before committing it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "headless/script_runner.h"

namespace tulva::overlay {
namespace {

namespace fs = std::filesystem;

fs::path scenarioDir() {
  return fs::path(TULVA_TEST_SOURCE_DIR) / "scenarios";
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class OverlayScenario : public ::testing::TestWithParam<std::string> {};

TEST_P(OverlayScenario, TranscriptIsTheReviewedOne) {
  const fs::path script = scenarioDir() / (GetParam() + ".jsonl");
  const fs::path expectedPath = scenarioDir() / (GetParam() + ".transcript.jsonl");
  std::ifstream in(script);
  ASSERT_TRUE(in) << script;
  std::ostringstream out;
  headless::ScriptRunner runner(out);
  const int status = runner.run(in);
  const std::string transcript = out.str();

  if (std::getenv("TULVA_UPDATE_TRANSCRIPTS") != nullptr) {
    std::ofstream(expectedPath) << transcript;
    GTEST_SKIP() << "rewrote " << expectedPath;
  }
  EXPECT_EQ(status, 0) << transcript;
  ASSERT_TRUE(fs::exists(expectedPath)) << "no reviewed transcript " << expectedPath;
  const auto got = linesOf(transcript);
  const auto want = linesOf(readFile(expectedPath));
  for (std::size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
    const std::string g = i < got.size() ? got[i] : "<end of transcript>";
    const std::string w = i < want.size() ? want[i] : "<end of transcript>";
    if (g != w) {
      ADD_FAILURE() << GetParam() << ": first difference at transcript line " << i + 1
                    << "\n  expected: " << w << "\n  actual:   " << g;
      return;
    }
  }
}

std::vector<std::string> scenarioNames() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(scenarioDir())) {
    const std::string file = entry.path().filename().string();
    if (file.ends_with(".jsonl") && !file.ends_with(".transcript.jsonl")) {
      names.push_back(file.substr(0, file.size() - std::string(".jsonl").size()));
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, OverlayScenario, ::testing::ValuesIn(scenarioNames()),
                         [](const auto& scenario) { return scenario.param; });

}  // namespace
}  // namespace tulva::overlay
