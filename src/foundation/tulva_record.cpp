/*
 * Looks up members in JSON whose shape is not guaranteed, turning each missing member or wrong
 * type into null or an empty optional. The keyed readers all go through `member`, which checks for
 * an object first. `member`, `object` and `list` lend pointers into the caller's value, valid only
 * while that value lives unchanged; the other readers return copies.
 */
#include "foundation/tulva_record.h"

#include <charconv>
#include <cmath>

namespace tulva::rec {

const Json* member(const Json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

bool has(const Json& v, std::string_view key) {
  const Json* m = member(v, key);
  return m != nullptr && !m->is_null();
}

std::optional<double> number(const Json& v, std::string_view key) {
  const Json* m = member(v, key);
  if (m == nullptr || !m->is_number()) return std::nullopt;
  return m->get<double>();
}

std::optional<double> numeric(const Json& v, std::string_view key) {
  if (auto n = number(v, key)) return n;
  const Json* m = member(v, key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  const std::string& s = m->get_ref<const std::string&>();
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The whole text must be consumed: "12px" stops at "p" and is refused, as is " 12", since
  // `from_chars` skips no spaces. It does accept "inf" and "nan", hence the finite check.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

double numberOr(const Json& v, std::string_view key, double fallback) {
  return number(v, key).value_or(fallback);
}

std::optional<std::string> text(const Json& v, std::string_view key) {
  const Json* m = member(v, key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

std::string scalarText(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // 5.0 becomes "5", where `dump` would give "5.0"; 2.5 falls through to `dump`. The 1e15 bound
    // keeps the cast within `long long`.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) {
      return std::to_string(static_cast<long long>(d));
    }
  }
  return value.dump();
}

std::optional<std::string> asText(const Json& v, std::string_view key) {
  const Json* m = member(v, key);
  if (m == nullptr || m->is_null()) return std::nullopt;
  return scalarText(*m);
}

bool isTrue(const Json& v, std::string_view key) {
  const Json* m = member(v, key);
  return m != nullptr && m->is_boolean() && m->get<bool>();
}

const Json* object(const Json& v, std::string_view key) {
  const Json* m = member(v, key);
  return m != nullptr && m->is_object() ? m : nullptr;
}

const Json* list(const Json& v, std::string_view key) {
  const Json* m = member(v, key);
  return m != nullptr && m->is_array() ? m : nullptr;
}

std::optional<double> status(const Json& reply) {
  return number(reply, "status");
}

bool isSuccess(const Json& reply) {
  // An empty optional never equals 0.0, so a reply without a numeric status, even one with the
  // text "0", is no success.
  return status(reply) == 0.0;
}

}  // namespace tulva::rec
