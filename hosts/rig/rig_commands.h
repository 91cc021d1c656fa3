#pragma once

// The rig's input boundary: every message a browser tab sends is checked
// here, field by field, before any of it reaches a phone. A tab is outside
// input like any other: a field of the wrong type, out of range or missing
// gets an error back to that tab and changes nothing.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tulva::rig {

// Why `command` is not a well-formed browser message (PROTOCOL.md lists
// them), or nothing when every field it carries is of the right type and
// range and every field its kind needs is there. Fields a kind does not
// use are ignored.
std::optional<std::string> commandProblem(const nlohmann::json& command);

}  // namespace tulva::rig
