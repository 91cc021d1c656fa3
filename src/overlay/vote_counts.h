#pragma once

// The vote counts a vote record holds, one per entry of its `options`, and
// how counts from a reply or a push message join them. What comes from
// outside may be of any shape; a record never loses an option or a count
// to it.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <vector>

namespace tulva::overlay {

// Copies each option's `count` of `source` into `record`, when both have
// options lists of the same length. A count of the wrong type says
// nothing, and the old one stays.
void takeOptionCounts(nlohmann::json& record, const nlohmann::json& source);

// The counts of the record's first `options` options, 0 where one has none.
std::vector<double> optionCounts(const nlohmann::json& record, std::size_t options);

}  // namespace tulva::overlay
