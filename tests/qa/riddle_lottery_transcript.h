#pragma once

// Runs a riddle or lottery scenario (qa/scenarios/{riddle,lottery}/NAME.jsonl)
// through the script runner in-process and compares its transcript with
// NAME.expected.jsonl, step by step, the way qa/check_riddle_lottery.py does:
// - values inside a request's "form" and "query" compare as text (2 == "2");
// - a "cacheDelete" list compares as a set;
// - an expected {"screen":{...}} is a matcher: "has" entries must be on the
//   screen, "lacks" entries must not, "contains" texts must occur in the
//   screen's entries joined without separator, and "count" maps an entry to
//   the exact number of times it is shown;
// - every other record compares exactly, in order, and a step that the
//   expected transcript does not list must produce no records.

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tulva::qa::riddle_lottery {

using Json = nlohmann::json;
using Steps = std::map<int, std::vector<Json>>;

struct ScenarioRun {
  int status = 0;
  Steps steps;
};

Steps parseSteps(const std::string& jsonLines);
ScenarioRun runScenario(const std::string& path);
// Empty when `actual` satisfies `expected`, else one line per difference.
std::string compare(const Steps& expected, const Steps& actual);
std::string readFile(const std::string& path);
// Scenario names (file stems without ".jsonl") in qa/scenarios/<area>.
std::vector<std::string> scenarioNames(const std::string& area);

}  // namespace tulva::qa::riddle_lottery
