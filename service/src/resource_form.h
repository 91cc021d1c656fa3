#pragma once

// The content of a resource as the editors send it, checked field by field.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "form.h"

namespace tulva::service {

// Longest text the service stores in one field.
inline constexpr size_t kMaxTextBytes = 512;

// Validates the content fields of a saved resource of type `t`; fills
// `content` or, when the form is not acceptable, `error`.
bool buildContent(int t, const Form& form, nlohmann::json& content, std::string& error);
// The interaction type field `t`, 1 to 4.
std::optional<int> typeField(const Form& form);
// Trims ASCII white space, the no-break space and the ideographic space, which
// phone keyboards put around typed answers.
std::string trimAnswer(std::string_view text);
// JSON from a form, refused (discarded) when it nests more than a few levels.
nlohmann::json parseShallowJson(std::string_view text, int maxDepth = 8);

}  // namespace tulva::service
