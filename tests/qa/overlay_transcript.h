#pragma once

// Runs a scenario file through the script runner in-process and compares its
// transcript with an expected one, step by step.
//
// Expected files are transcripts in the runner's own format, with three
// allowances for what a page may legitimately choose:
// - form and query values compare by their text (a count sent as 3 or "3");
// - a cacheDelete list compares as a set, and a run of consecutive cacheSave
//   records compares regardless of order;
// - a screen record whose value is an object instead of a list states only
//   what must be there: {"has":[...], "lacks":[...], "count":{...}}. An entry
//   of "has" is a text that must appear, or a list of texts that must appear
//   in this order (tree order); "lacks" entries must not appear at all;
//   "count" gives the exact number of times an entry appears.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tulva::qa {

using Json = nlohmann::json;

struct Step {
  int number = 0;
  std::vector<Json> records;
};

struct Transcript {
  int status = 0;
  std::vector<Step> steps;
};

// Reads JSON Lines: every {"step":N} opens a step; records follow it.
std::vector<Step> parseTranscript(const std::string& text);

// Runs the scenario at `path` on a fresh headless host.
Transcript runScenario(const std::string& path);

// Empty when `actual` satisfies `expected`; otherwise a readable account of
// every step that differs.
std::string compareTranscripts(const std::vector<Step>& expected, const std::vector<Step>& actual,
                               const std::vector<std::string>& scenarioLines);

std::string readFile(const std::string& path);
std::vector<std::string> readLines(const std::string& path);

}  // namespace tulva::qa
