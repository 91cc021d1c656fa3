#include "foundation/tulva_common.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <utility>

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
  const std::int64_t seconds = ms / 1000;
  if (std::in_range<std::time_t>(seconds)) {
    const auto moment = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&moment, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &local);
    return buffer;
  }
  // A 32-bit time_t (32-bit Android and Linux) ends in January 2038 and
  // begins in December 1901, and a cast would wrap around. Beyond it the
  // moment takes the zone's offset at the clock's last (or first) second and
  // its date from the 64-bit count.
  const std::time_t nearest = seconds > 0 ? std::numeric_limits<std::time_t>::max()
                                          : std::numeric_limits<std::time_t>::min();
  std::tm zone{};
  localtime_r(&nearest, &zone);
  const std::int64_t local = seconds + zone.tm_gmtoff;
  const std::int64_t wholeDays = local / 86400 - (local % 86400 < 0 ? 1 : 0);
  const std::int64_t secondOfDay = local - wholeDays * 86400;
  // Some eight thousand years either side of 1970 is as far as a date is shown.
  const std::int64_t days = std::clamp<std::int64_t>(wholeDays, -3'000'000, 3'000'000);
  const std::chrono::year_month_day date{
      std::chrono::sys_days{std::chrono::days{static_cast<std::chrono::days::rep>(days)}}};
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay % 3600 / 60));
  return buffer;
}

}  // namespace tulva
