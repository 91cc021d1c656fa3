#pragma once

#include <map>
#include <string>
#include <vector>

namespace tulva::test {

// One scrape, parsed as Prometheus reads the text format: every sample's
// family is declared by a TYPE line before it.
struct Scrape {
  struct Sample {
    std::string name;
    std::map<std::string, std::string> labels;
    double value;
  };
  std::vector<Sample> samples;
  std::map<std::string, std::string> types;
  std::vector<std::string> problems;

  explicit Scrape(const std::string& text);

  // The sum over the samples of `name` whose labels include `labels`.
  double value(const std::string& name,
               const std::map<std::string, std::string>& labels = {}) const;
};

}  // namespace tulva::test
