#pragma once

// The change stream checked against its published JSON Schema
// (share/tulva/change-stream.schema.json, built in). The validator knows the
// keywords that schema uses and refuses a schema with any other, so a new
// keyword cannot slip past unchecked.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tulva::headless {

// Why `batch` breaks the published schema (the first fault, with its JSON
// pointer), or nothing when it conforms.
std::optional<std::string> changeStreamFault(const nlohmann::json& batch);

// The same against another schema document (tests of the validator).
std::optional<std::string> schemaFault(const nlohmann::json& schema, const nlohmann::json& value);

}  // namespace tulva::headless
