#pragma once

#include <string>
#include <string_view>

namespace tulva::service {

// Accounts made by the seed, by `add_watcher` and by the history seeder get
// a face even when nobody uploaded one: a small SVG drawn from the account's
// name, the same picture for the same name on every start.
std::string generatedAvatarSvg(std::string_view name);

// Where the service serves the picture for `uid` (under `publicBase`). Names
// that are not safe in a path are replaced by a digest of themselves.
std::string generatedAvatarAddress(const std::string& publicBase, const std::string& uid);

}  // namespace tulva::service
