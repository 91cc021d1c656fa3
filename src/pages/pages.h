#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "foundation/page.h"
#include "platform/host.h"

namespace tulva {

// One row per page a host can load.
struct PageKind {
  std::string_view name;      // the short name: "overlay"
  std::string_view fileName;  // the name pages use in turn:// actions: "tulva_active_main"
  std::span<const std::string_view> entries;  // the entry functions callEntry takes
  std::unique_ptr<Page> (*open)(platform::Host& host);
};

std::span<const PageKind> pageKinds();

// The page called `name`, by its short name or its file name; null when
// this build has no such page.
const PageKind* findPageKind(std::string_view name);

// Loads a page by its short name ("overlay", "console", "lottery") or its
// file name, running its load-time code on `host`. Null for a name this
// build does not know.
std::unique_ptr<Page> openPage(const std::string& name, platform::Host& host);

}  // namespace tulva
