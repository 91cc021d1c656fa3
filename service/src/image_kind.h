#pragma once

#include <optional>
#include <string_view>

namespace tulva::service {

// The kinds of picture the service takes, known by their first bytes.
struct ImageKind {
  std::string_view extension;  // of the stored file, dot included
  std::string_view contentType;
};

// The kind of picture `bytes` begin as; nothing for anything else.
std::optional<ImageKind> imageKindOf(std::string_view bytes);

}  // namespace tulva::service
