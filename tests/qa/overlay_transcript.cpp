/*
 * Runs a scenario through the script runner and checks the transcript it writes against an
 * expected one. The text is split into numbered steps, and the steps of both sides are paired by
 * number. Within a pair, records are first brought to a common form that removes the permitted
 * differences, then compared by position, with a looser rule for screens stated as an object. The
 * result is a report that stays empty when everything matches.
 */
#include "overlay_transcript.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "headless/script_runner.h"

namespace tulva::qa {

namespace {

// 3, 3.0 and "3" all become "3", while 2.5 becomes "2.5". Null, arrays and objects pass through
// unchanged, so null does not equal the text "null".
Json scalarAsText(const Json& v) {
  if (v.is_string()) return v;
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  if (v.is_number()) {
    const double d = v.get<double>();
    // A whole double loses its fraction here because dump() would write 3.0 as "3.0", which would
    // not match the integer 3.
    if (d == static_cast<double>(static_cast<long long>(d)))
      return std::to_string(static_cast<long long>(d));
    return v.dump();
  }
  return v;
}

// Converts the top level only; values inside a nested object or array keep their types and must
// match exactly.
Json textValues(const Json& fields) {
  if (!fields.is_object()) return fields;
  Json out = Json::object();
  for (const auto& [key, value] : fields.items()) out[key] = scalarAsText(value);
  return out;
}

// Works on a copy, and leaves the other request fields, such as the method and the url, to be
// compared exactly. Deleted keys are sorted but not merged, so a key listed twice must be listed
// twice on both sides.
Json normalised(const Json& record) {
  Json r = record;
  if (r.contains("request") && r["request"].is_object()) {
    Json& request = r["request"];
    for (const char* part : {"form", "query"}) {
      if (request.contains(part)) request[part] = textValues(request[part]);
    }
  }
  if (r.contains("cacheDelete") && r["cacheDelete"].is_array()) {
    std::vector<Json> keys(r["cacheDelete"].begin(), r["cacheDelete"].end());
    std::sort(keys.begin(), keys.end());
    r["cacheDelete"] = keys;
  }
  return r;
}

bool isSave(const Json& r) {
  return r.is_object() && r.contains("cacheSave");
}

// Normalises every record and sorts each run of consecutive cache saves.
std::vector<Json> canonical(const std::vector<Json>& records) {
  std::vector<Json> out;
  for (const Json& r : records) out.push_back(normalised(r));
  // A record of another kind ends a run, so a save cannot trade places with a request: saves b, a,
  // then a request, then save c become a, b, request, c.
  for (size_t i = 0; i < out.size();) {
    if (!isSave(out[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < out.size() && isSave(out[j])) ++j;
    std::sort(out.begin() + static_cast<long>(i), out.begin() + static_cast<long>(j),
              [](const Json& a, const Json& b) { return a.dump() < b.dump(); });
    i = j;
  }
  return out;
}

bool isScreen(const Json& r) {
  return r.is_object() && r.size() == 1 && r.contains("screen");
}

// Why `actual` (a list of screen entries) fails the relaxed `expected`
// object; empty when it passes.
std::string screenMismatch(const Json& expected, const Json& actual) {
  // Problems are gathered rather than returned at the first one, so a single report names each
  // missing, forbidden or miscounted entry.
  if (!actual.is_array()) return "the screen record is not a list";
  std::vector<std::string> seen;
  for (const Json& e : actual) seen.push_back(e.is_string() ? e.get<std::string>() : e.dump());
  std::ostringstream why;
  if (expected.contains("has")) {
    for (const Json& entry : expected["has"]) {
      std::vector<std::string> group;
      if (entry.is_array()) {
        for (const Json& e : entry) group.push_back(e.get<std::string>());
      } else {
        group.push_back(entry.get<std::string>());
      }
      // The search resumes just past the last match, so ["A","B"] is found in A, X, B but not in
      // B, A, and ["A","A"] needs two entries. Each group starts again from the top, so groups set
      // no order among themselves.
      size_t at = 0;
      bool found = true;
      for (const std::string& want : group) {
        auto it = std::find(seen.begin() + static_cast<long>(at), seen.end(), want);
        if (it == seen.end()) {
          found = false;
          break;
        }
        at = static_cast<size_t>(it - seen.begin()) + 1;
      }
      if (!found) why << "missing " << entry.dump() << "; ";
    }
  }
  if (expected.contains("lacks")) {
    for (const Json& entry : expected["lacks"]) {
      if (std::find(seen.begin(), seen.end(), entry.get<std::string>()) != seen.end())
        why << "shows " << entry.dump() << "; ";
    }
  }
  if (expected.contains("count")) {
    for (const auto& [text, n] : expected["count"].items()) {
      // Entries are compared whole, so a text that is merely part of a longer entry does not
      // count.
      const auto times = std::count(seen.begin(), seen.end(), text);
      if (times != n.get<long>())
        why << "\"" << text << "\" " << times << " times, not " << n.get<long>() << "; ";
    }
  }
  return why.str();
}

// The relaxed rules apply when the expected screen is an object. An expected list must equal the
// actual list entry for entry.
std::string recordMismatch(const Json& expected, const Json& actual) {
  if (isScreen(expected) && expected["screen"].is_object()) {
    if (!isScreen(actual)) return "expected a screen record";
    return screenMismatch(expected["screen"], actual["screen"]);
  }
  return expected == actual ? std::string() : std::string("differs");
}

std::string listRecords(const char* title, const std::vector<Json>& records) {
  std::ostringstream out;
  out << "  " << title << ":\n";
  if (records.empty()) out << "    (nothing)\n";
  for (const Json& r : records) out << "    " << r.dump() << "\n";
  return out.str();
}

}  // namespace

std::vector<Step> parseTranscript(const std::string& text) {
  std::vector<Step> steps;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    // With exceptions turned off, a bad line gives a discarded value. Wrapping its text in a
    // record keeps it in the comparison and readable in the report.
    Json record = Json::parse(line, nullptr, false);
    if (record.is_discarded()) {
      record = Json{{"unparsable", line}};
    }
    if (record.is_object() && record.size() == 1 && record.contains("step")) {
      steps.push_back({record["step"].get<int>(), {}});
      continue;
    }
    // Records ahead of the first step line are kept under step 0 instead of being lost.
    if (steps.empty()) steps.push_back({0, {}});
    steps.back().records.push_back(record);
  }
  return steps;
}

// A file that cannot be opened reads as empty text, which parses to no steps.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Blank and comment lines are kept, because a step's number is used as a line number to look up
// its event.
std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

Transcript runScenario(const std::string& path) {
  std::ostringstream out;
  std::ifstream in(path);
  int status = 0;
  {
    // The inner block ends the runner's life before the output is read, so whatever it writes on
    // destruction is included.
    headless::ScriptRunner runner(out);
    status = runner.run(in);
  }
  return {status, parseTranscript(out.str())};
}

std::string compareTranscripts(const std::vector<Step>& expected, const std::vector<Step>& actual,
                               const std::vector<std::string>& scenarioLines) {
  std::ostringstream report;
  std::map<int, const Step*> byNumber;
  // If a step number occurs twice, the later step replaces the earlier one here.
  for (const Step& s : actual) byNumber[s.number] = &s;
  for (const Step& want : expected) {
    auto found = byNumber.find(want.number);
    // Step numbers count from 1, so step 3 shows the line at index 2. Step 0 and numbers past the
    // end show "?".
    const std::string event =
        want.number >= 1 && static_cast<size_t>(want.number) <= scenarioLines.size()
            ? scenarioLines[static_cast<size_t>(want.number) - 1]
            : std::string("?");
    if (found == byNumber.end()) {
      report << "step " << want.number << " " << event << ": never reached\n";
      continue;
    }
    const std::vector<Json> e = canonical(want.records);
    const std::vector<Json> a = canonical(found->second->records);
    std::string why;
    // Different sizes are reported as such, since pairing by position would then blame records
    // that are merely shifted. With equal sizes, the first mismatch ends the check of the step.
    if (e.size() != a.size()) {
      why = "expected " + std::to_string(e.size()) + " records, got " + std::to_string(a.size());
    } else {
      for (size_t i = 0; i < e.size() && why.empty(); ++i) {
        const std::string m = recordMismatch(e[i], a[i]);
        if (!m.empty()) why = "record " + std::to_string(i + 1) + ": " + m;
      }
    }
    if (!why.empty()) {
      // The records are listed as parsed, not in their sorted form, so the report shows the real
      // order.
      report << "step " << want.number << " " << event << ": " << why << "\n"
             << listRecords("expected", want.records)
             << listRecords("actual", found->second->records);
    }
  }
  // The first loop walks the expected steps, so surplus actual steps need this second pass. A
  // surplus step is reported even when it has no records.
  for (const Step& got : actual) {
    const bool known = std::any_of(expected.begin(), expected.end(),
                                   [&](const Step& s) { return s.number == got.number; });
    if (!known) report << "step " << got.number << " is not in the expected transcript\n";
  }
  return report.str();
}

}  // namespace tulva::qa
