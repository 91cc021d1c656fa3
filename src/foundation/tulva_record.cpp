#include "foundation/tulva_record.h"

#include <cmath>
#include <string>

namespace tulva::rec {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// A decimal number written as text: an optional minus, digits with an
// optional point (at least one digit), an optional exponent. The text is
// rewritten in JSON's stricter form (no leading zeros, a digit on each side
// of the point) and read by the JSON reader, which reads it the same in any
// locale; floating-point from_chars, which would do this, is missing from
// the C++ libraries of the web and of older phones.
std::optional<double> decimal(std::string_view s) {
  std::string json;
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') json += s[i++];
  const std::size_t whole = i;
  while (i < s.size() && isDigit(s[i])) ++i;
  std::string_view integer = s.substr(whole, i - whole);
  while (integer.size() > 1 && integer.front() == '0') integer.remove_prefix(1);
  json += integer.empty() ? "0" : std::string(integer);
  std::size_t digits = i - whole;
  if (i < s.size() && s[i] == '.') {
    const std::size_t fraction = ++i;
    while (i < s.size() && isDigit(s[i])) ++i;
    digits += i - fraction;
    if (i > fraction) json += "." + std::string(s.substr(fraction, i - fraction));
  }
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    const std::size_t exponent = i++;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t first = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    if (i == first) return std::nullopt;
    json += s.substr(exponent, i - exponent);
  }
  if (i != s.size()) return std::nullopt;
  const Json value = Json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (!value.is_number()) return std::nullopt;
  const double number = value.get<double>();
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

}  // namespace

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
  return decimal(m->get_ref<const std::string&>());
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
