#pragma once

// A loaded page as its host sees it: a context (metrics, endpoints, scene)
// and global entry functions called by name with JSON arguments, the way a
// page engine calls them. Every host (headless, rig, C ABI) drives pages
// through this one interface.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "foundation/page_context.h"

namespace tulva {

// Argument `index` of an entry call, or null when the call has fewer.
inline const nlohmann::json& entryArg(const nlohmann::json& args, std::size_t index) {
  static const nlohmann::json kAbsent = nullptr;
  if (!args.is_array() || index >= args.size()) return kAbsent;
  return args[index];
}

// A flag argument as page engines hand them over: a boolean, a number (not
// 0) or the text "true" / "1"; anything else is false.
inline bool entryFlag(const nlohmann::json& args, std::size_t index) {
  const nlohmann::json& v = entryArg(args, index);
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) {
    const auto& text = v.get_ref<const std::string&>();
    return text == "true" || text == "1";
  }
  return false;
}

class Page {
 public:
  virtual ~Page() = default;
  virtual PageContext& context() = 0;
  // Calls the entry function `name` with `args` (a JSON array; a text element
  // is handed on as text). Returns false when the page has no such function.
  virtual bool callEntry(const std::string& name, const nlohmann::json& args) = 0;
};

}  // namespace tulva
