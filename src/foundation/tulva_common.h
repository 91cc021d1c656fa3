#pragma once

// Value helpers every page shares. Values are JSON: a JSON string that a
// host hands over as a reply or message is raw text still to be decoded.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace tulva {

using Json = nlohmann::json;

// Number of members of an object, elements of an array; 0 for null and for
// anything that is not a container.
std::size_t table_leng(const Json& t);

// Text is decoded as JSON (null when it is not valid JSON); anything else is
// returned unchanged.
Json toTable(const Json& data);
// toTable without the copy: a value that is already decoded is lent as it is,
// text is decoded into `storage`. For handlers that run on every live-count
// message.
inline const Json& toTableRef(const Json& data, Json& storage) {
  if (!data.is_string()) return data;
  storage = toTable(data);
  return storage;
}

// floor(x * 100 + 0.5) / 100, and 0 for NaN.
double keepTwoDecimalPlaces(double x);

// 0 for anything that is not a number; the number itself up to 99999;
// otherwise the text of the whole ten-thousands followed by "万".
Json shell(const Json& n);

// Position (from 1) and value of the first largest element; {0, 0} for an
// empty list.
std::pair<int, double> maximum(const std::vector<double>& list);

// Local date and time "%Y-%m-%d %H:%M" of milliseconds since the epoch.
std::string timeFormat(std::int64_t ms);

// A JSON value is a tree owned by value, so a copy is already deep and there
// is no sharing or cycle to preserve.
inline Json deepcopy(const Json& v) {
  return v;
}

}  // namespace tulva
