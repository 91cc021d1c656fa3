/*
 * Finds the scenarios of an area, runs one through the script runner, and compares its transcript
 * with the expected one. Both texts are parsed into a map from step number to records, and records
 * are then matched by position within each step. Screens, requests and cache deletions have
 * comparison rules of their own; other records must be equal. Each difference adds to the report,
 * so an empty report means a match.
 */
#include "riddle_lottery_transcript.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "headless/script_runner.h"

namespace tulva::qa::riddle_lottery {

namespace {

// Strings are used without quotes, so 3, 3.0 and "3" all give "3". Other values use their JSON
// text, which makes null equal to the text "null".
std::string scalarText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // The bound keeps the value well within the range of long long before the cast, and the finite
    // check keeps out infinities and NaN.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
      return std::to_string(static_cast<long long>(d));
  }
  return v.dump();
}

// Top-level fields all become text. A nested object or array is compared by its JSON text, so
// types inside it still matter.
Json loose(const Json& part) {
  if (!part.is_object()) return part;
  Json out = Json::object();
  for (const auto& [key, value] : part.items()) out[key] = scalarText(value);
  return out;
}

std::vector<std::string> screenProblems(const Json& matcher, const Json& screen) {
  std::vector<std::string> problems;
  std::vector<std::string> entries;
  std::string joined;
  for (const Json& e : screen) {
    entries.push_back(e.is_string() ? e.get<std::string>() : e.dump());
    // Entries are joined without a separator, so "contains" can match text split over neighbours:
    // "10" followed by "萤币" contains "10萤币". The other matchers look at whole entries.
    joined += entries.back();
  }
  auto shown = [&](const std::string& e) {
    return std::count(entries.begin(), entries.end(), e);
  };
  for (const Json& e : matcher.value("has", Json::array()))
    if (shown(e.get<std::string>()) == 0) problems.push_back("missing on screen: " + e.dump());
  for (const Json& e : matcher.value("lacks", Json::array()))
    if (shown(e.get<std::string>()) != 0) problems.push_back("unexpected on screen: " + e.dump());
  for (const Json& t : matcher.value("contains", Json::array()))
    if (joined.find(t.get<std::string>()) == std::string::npos)
      problems.push_back("screen text lacks: " + t.dump());
  // The object is held in a named variable because items() refers to it; looping over the items of
  // a temporary would leave them dangling.
  const Json counts = matcher.value("count", Json::object());
  for (const auto& [entry, n] : counts.items()) {
    if (shown(entry) != n.get<long>())
      problems.push_back(entry + " shown " + std::to_string(shown(entry)) + " times, expected " +
                         n.dump());
  }
  return problems;
}

// The more lenient rules are tried first, and the exact comparison is what remains. A screen given
// as a list falls through to it and must match entry for entry.
std::vector<std::string> recordProblems(const Json& expected, const Json& actual) {
  if (expected.contains("screen") && expected["screen"].is_object()) {
    if (!actual.contains("screen") || !actual["screen"].is_array())
      return {"expected a screen record"};
    return screenProblems(expected["screen"], actual["screen"]);
  }
  if (expected.contains("request") && actual.contains("request")) {
    // Copies are loosened, so the caller can still print the records as they were. Fields other
    // than form and query stay exact.
    Json e = expected["request"];
    Json a = actual["request"];
    for (const char* part : {"form", "query"}) {
      if (e.contains(part)) e[part] = loose(e[part]);
      if (a.contains(part)) a[part] = loose(a[part]);
    }
    return e == a ? std::vector<std::string>{} : std::vector<std::string>{"request differs"};
  }
  if (expected.contains("cacheDelete") && actual.contains("cacheDelete") &&
      expected["cacheDelete"].is_array() && actual["cacheDelete"].is_array()) {
    auto e = expected["cacheDelete"].get<std::vector<Json>>();
    auto a = actual["cacheDelete"].get<std::vector<Json>>();
    // Sorting makes the order of the keys irrelevant, while a repeated key still has to be
    // repeated on both sides.
    std::sort(e.begin(), e.end());
    std::sort(a.begin(), a.end());
    return e == a ? std::vector<std::string>{} : std::vector<std::string>{"cacheDelete differs"};
  }
  return expected == actual ? std::vector<std::string>{}
                            : std::vector<std::string>{"record differs"};
}

}  // namespace

Steps parseSteps(const std::string& jsonLines) {
  Steps steps;
  // Records ahead of the first step line are filed under step 0.
  int current = 0;
  std::istringstream in(jsonLines);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    Json record = Json::parse(line, nullptr, false);
    if (record.is_object() && record.size() == 1 && record.contains("step")) {
      current = record["step"].get<int>();
      // The bare index creates an empty entry, so a step that produced no records still counts as
      // reached.
      steps[current];
      continue;
    }
    steps[current].push_back(std::move(record));
  }
  return steps;
}

ScenarioRun runScenario(const std::string& path) {
  std::ostringstream out;
  headless::ScriptRunner runner(out);
  std::ifstream in(path);
  ScenarioRun run;
  // The status is passed on without being judged; the caller has to check it, since the steps may
  // match up to the point of failure.
  run.status = runner.run(in);
  run.steps = parseSteps(out.str());
  return run;
}

std::string compare(const Steps& expected, const Steps& actual) {
  std::ostringstream report;
  for (const auto& [step, records] : actual) {
    // An unlisted step that produced nothing is let through, so expected files may leave out
    // silent steps.
    if (!expected.contains(step) && !records.empty())
      report << "step " << step << ": not expected, gave " << Json(records).dump() << '\n';
  }
  for (const auto& [step, want] : expected) {
    auto it = actual.find(step);
    if (it == actual.end()) {
      report << "step " << step << ": not reached\n";
      continue;
    }
    const std::vector<Json>& got = it->second;
    // Going to the longer length reports leftovers on either side. Matching is by position, so one
    // extra record at the front shifts every later pair in that step.
    const size_t n = std::max(want.size(), got.size());
    for (size_t i = 0; i < n; ++i) {
      if (i >= want.size()) {
        report << "step " << step << ": extra " << got[i].dump() << '\n';
      } else if (i >= got.size()) {
        report << "step " << step << ": missing " << want[i].dump() << '\n';
      } else {
        for (const std::string& p : recordProblems(want[i], got[i]))
          report << "step " << step << ": " << p << "\n    expected " << want[i].dump()
                 << "\n    actual   " << got[i].dump() << '\n';
      }
    }
  }
  return report.str();
}

// A file that cannot be opened gives empty text and therefore no steps.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> scenarioNames(const std::string& area) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(TULVA_QA_SCENARIOS) / area;
  std::vector<std::string> names;
  // Checked first because the iterator would throw on a missing directory; callers get an empty
  // list instead.
  if (!fs::is_directory(dir)) return names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string file = entry.path().filename().string();
    // Expected files also end in ".jsonl", so they need the second test to keep them from being
    // run as scenarios.
    if (!file.ends_with(".jsonl") || file.ends_with(".expected.jsonl")) continue;
    // Cuts the six characters of ".jsonl", so "draw.jsonl" gives "draw".
    names.push_back(file.substr(0, file.size() - 6));
  }
  // Directory order is unspecified; sorting gives the tests a stable order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tulva::qa::riddle_lottery
