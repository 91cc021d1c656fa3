#pragma once

// A loaded page as its host sees it: a context (metrics, endpoints, scene)
// and global entry functions called by name with JSON arguments, the way a
// page engine calls them. Every host (headless, rig, C ABI) drives pages
// through this one interface.

#include <nlohmann/json.hpp>
#include <string>

#include "foundation/page_context.h"

namespace tulva {

class Page {
 public:
  virtual ~Page() = default;
  virtual PageContext& context() = 0;
  // Calls the entry function `name` with `args` (a JSON array; a text element
  // is handed on as text). Returns false when the page has no such function.
  virtual bool callEntry(const std::string& name, const nlohmann::json& args) = 0;
};

}  // namespace tulva
