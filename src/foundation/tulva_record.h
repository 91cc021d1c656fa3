#pragma once

// Readers of records, replies and messages that come from the network. Each
// says exactly what "present", "a number" or "true" means, and none throws on
// a missing member or a wrong type: the caller gets an empty optional and
// falls back as its page says.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tulva::rec {

using Json = nlohmann::json;

// The member `key` of an object, or null when `v` is not an object or lacks it.
const Json* member(const Json& v, std::string_view key);
// Present: the member exists and is not JSON null.
bool has(const Json& v, std::string_view key);
// A JSON number (booleans are not numbers).
std::optional<double> number(const Json& v, std::string_view key);
// A number, or a text that is wholly a decimal number ("12", "0.5").
std::optional<double> numeric(const Json& v, std::string_view key);
double numberOr(const Json& v, std::string_view key, double fallback);
// A JSON string.
std::optional<std::string> text(const Json& v, std::string_view key);
// The member as text, the way the cache and forms store scalars: strings as
// they are, integers without a fraction, booleans "true"/"false"; empty for
// null or a missing member; containers as their JSON text.
std::optional<std::string> asText(const Json& v, std::string_view key);
std::string scalarText(const Json& value);
// The JSON boolean true (a text "true" is not).
bool isTrue(const Json& v, std::string_view key);
// An object or array member, else null.
const Json* object(const Json& v, std::string_view key);
const Json* list(const Json& v, std::string_view key);

// The status of a reply envelope: a number, or null when it has none.
std::optional<double> status(const Json& reply);
bool isSuccess(const Json& reply);  // an object whose status is 0

}  // namespace tulva::rec
