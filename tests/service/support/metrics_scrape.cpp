/*
 * Parses a metrics text line by line into samples and declared types, and collects what breaks the
 * format in problems instead of stopping. Types have to be known before the samples that use them,
 * so the order of lines matters.
 */
#include "metrics_scrape.h"

#include <algorithm>
#include <regex>
#include <sstream>

namespace tulva::test {

Scrape::Scrape(const std::string& text) {
  static const std::regex sampleLine(R"(^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{(.*)\})? (\S+)$)");
  // The quote after the group is escaped because a bare one there would end the raw string.
  // Escapes inside label values are kept as written.
  static const std::regex labelPair(R"(([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)\",?)");
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("# TYPE ", 0) == 0) {
      std::istringstream words(line.substr(7));
      std::string name, type;
      words >> name >> type;
      types[name] = type;
      continue;
    }
    if (line.rfind("# HELP ", 0) == 0) continue;
    std::smatch m;
    if (!std::regex_match(line, m, sampleLine)) {
      problems.push_back("not a sample: " + line);
      continue;
    }
    Sample sample{m[1], {}, std::stod(m[4])};
    std::string labels = m[3];
    for (std::sregex_iterator it(labels.begin(), labels.end(), labelPair), end; it != end; ++it) {
      sample.labels[(*it)[1]] = (*it)[2];
    }
    std::string family = sample.name;
    for (const char* suffix : {"_bucket", "_sum", "_count"}) {
      // A name with its own TYPE is kept whole. Otherwise a histogram part is cut to its family:
      // latency_bucket has 14 characters, less 7 leaves latency.
      if (!types.count(family) && family.ends_with(suffix)) {
        family.resize(family.size() - std::string(suffix).size());
      }
    }
    if (!types.count(family)) problems.push_back("no TYPE before " + line);
    samples.push_back(std::move(sample));
  }
}

double Scrape::value(const std::string& name,
                     const std::map<std::string, std::string>& labels) const {
  double total = 0;
  for (const auto& s : samples) {
    if (s.name != name) continue;
    // Empty labels match every sample of the name. No match gives 0, the same as samples that add
    // up to zero.
    bool matches = std::all_of(labels.begin(), labels.end(), [&](const auto& l) {
      auto it = s.labels.find(l.first);
      return it != s.labels.end() && it->second == l.second;
    });
    if (matches) total += s.value;
  }
  return total;
}

}  // namespace tulva::test
