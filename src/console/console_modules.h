#pragma once

// The console's page objects by their module names, with the entries a host
// may call on each: "history_draw:show" opens the lottery record the way the
// history list would, but with the arguments the caller gives (none: the
// record is loaded by the id in the cache). Hosts and scenarios use this to
// reach a page without walking there through the pages before it.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tulva::console {

struct ConsolePages;

// Calls `entry` of `module` with `args` (a JSON array, read as leniently as
// a page's global entries read theirs). False when no page object has that
// module name or the module has no such entry.
bool callModuleEntry(ConsolePages& pages, std::string_view module, std::string_view entry,
                     const nlohmann::json& args);

// "module:entry" for every entry that callModuleEntry knows, for listings.
std::vector<std::string> moduleEntryNames();

}  // namespace tulva::console
