#include "foundation/tulva_common.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace tulva {

std::size_t table_leng(const Json& t) {
  if (t.is_object() || t.is_array()) return t.size();
  return 0;
}

Json toTable(const Json& data) {
  if (!data.is_string()) return data;
  // allow_exceptions=false: invalid text yields a discarded value, never a throw.
  Json decoded = Json::parse(data.get_ref<const std::string&>(), nullptr, false);
  if (decoded.is_discarded()) return nullptr;
  return decoded;
}

double keepTwoDecimalPlaces(double x) {
  const double rounded = std::floor(x * 100 + 0.5) * 0.01;
  return std::isnan(rounded) ? 0 : rounded;
}

Json shell(const Json& n) {
  if (!n.is_number()) return 0;
  const double value = n.get<double>();
  if (value <= 99999) return n;
  // Printed from the double: a count from the network may be far beyond
  // what any integer type holds.
  char tenThousands[400];
  std::snprintf(tenThousands, sizeof tenThousands, "%.0f", std::floor(value / 10000));
  return std::string(tenThousands) + "万";
}

std::pair<int, double> maximum(const std::vector<double>& list) {
  if (list.empty()) return {0, 0};
  int position = 1;
  double best = list[0];
  for (std::size_t i = 1; i < list.size(); ++i) {
    if (list[i] > best) {
      best = list[i];
      position = static_cast<int>(i) + 1;
    }
  }
  return {position, best};
}

std::string timeFormat(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &local);
  return buffer;
}

}  // namespace tulva
