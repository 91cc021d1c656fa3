/*
 * Keeps the addresses in one text map that pointAt fills from a root and get reads, turning a
 * missing key into an empty string. The environment level picks the key's suffix. Storing a value
 * does not check its key; isKey is a separate test that never looks at the map.
 */
#include "platform/settings.h"

#include <cctype>
#include <string_view>

namespace tulva::platform {

namespace {
constexpr const char* kDefaultRoot = "http://127.0.0.1:8300/";
constexpr const char* kLevels[] = {"production", "prerelease", "test", "development"};
constexpr std::string_view kAssetPrefix = "asset.";
}  // namespace

Settings::Settings() {
  pointAt(kDefaultRoot);
}

void Settings::pointAt(const std::string& root) {
  for (const char* level : kLevels) {
    values_[std::string("service.") + level] = root + "api/";
    values_[std::string("lottery.") + level] = root;
  }
  values_["beacon.production"] = root + "track/v4/va.gif";
  values_["beacon.test"] = root + "track/v4/va.gif";
  values_["asset.base"] = root + "cdn/assets/";
}

const char* Settings::levelName(int environmentLevel) {
  switch (environmentLevel) {
    case 0:
      return "production";
    case 1:
      return "prerelease";
    case 2:
      return "test";
    default:
      return "development";
  }
}

std::string Settings::serviceBase(int environmentLevel) const {
  // Pre-release runs against the production service by definition.
  if (environmentLevel == 1) return get("service.production");
  return get(std::string("service.") + levelName(environmentLevel));
}

// Unlike serviceBase, level 1 reads an entry of its own, "lottery.prerelease".
std::string Settings::lotteryHost(int environmentLevel) const {
  return get(std::string("lottery.") + levelName(environmentLevel));
}

bool Settings::isKey(const std::string& key) {
  for (const char* level : kLevels) {
    if (key == std::string("lottery.") + level) return true;
    // Pre-release reads the production service, so no key of its own.
    if (key == std::string("service.") + level && level != std::string_view("prerelease"))
      return true;
  }
  // "asset.base" has to be accepted here, because its lower-case letters fail the loop below.
  if (key == "beacon.production" || key == "beacon.test" || key == "asset.base") return true;
  if (!key.starts_with(kAssetPrefix) || key.size() == kAssetPrefix.size()) return false;
  for (char c : std::string_view(key).substr(kAssetPrefix.size())) {
    if (!std::isupper(static_cast<unsigned char>(c)) &&
        !std::isdigit(static_cast<unsigned char>(c)) && c != '_')
      return false;
  }
  return true;
}

std::string Settings::get(const std::string& key) const {
  auto it = values_.find(key);
  return it == values_.end() ? std::string() : it->second;
}

std::string Settings::asset(const std::string& constantName) const {
  // A stored override wins, even an empty one.
  if (auto it = values_.find("asset." + constantName); it != values_.end()) return it->second;
  if (constantName.empty()) return {};
  // Our own pictures are files named after their constants: simple shapes
  // drawn as SVG, animated where the constant names an animation.
  std::string file;
  for (char c : constantName)
    file += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The base is read on each call, so changing it moves every asset without an override. With the
  // defaults, "TULVA_ICON_CLOSE" ends in "cdn/assets/tulva_icon_close.svg".
  return get("asset.base") + file + ".svg";
}

}  // namespace tulva::platform
