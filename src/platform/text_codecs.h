#pragma once

// Small text services every host needs in the same form: base64 for the
// page actions, and an estimate of drawn text width for hosts that cannot
// measure.

#include <optional>
#include <string>

namespace tulva::platform {

std::string base64Encode(const std::string& bytes);
// Empty optional when `text` is not base64.
std::optional<std::string> base64Decode(const std::string& text);

// A CJK character is about one em wide, other text about half of one.
double estimateTextWidth(const std::string& text, double fontSize);

}  // namespace tulva::platform
