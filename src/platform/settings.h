#pragma once

// Every address the plug-in leaves to its host lives here, with a default,
// so a host (the rig, a device build, a test) overrides exactly what differs.

#include <map>
#include <string>

namespace tulva::platform {

class Settings {
 public:
  // Defaults point at a reference service on loopback.
  Settings();

  // Service base addresses by environment level, each ending in "api/";
  // level 1 (pre-release) shares the production address.
  std::string serviceBase(int environmentLevel) const;
  // Lottery page hosts (`ServerHost`, `PreHost`, `TestHost`, `DevHost`),
  // host roots without "api/".
  std::string lotteryHost(int environmentLevel) const;
  // Statistics beacon addresses, each the full address of the beacon image.
  std::string beaconProduction() const { return get("beacon.production"); }
  std::string beaconTest() const { return get("beacon.test"); }

  // Image and animation addresses by constant name (`TULVA_ICON_VOTE_CROWN`,
  // `TULVA_LIKE_BACKGROUND_SVGA`, ...); an unknown name gives "".
  std::string asset(const std::string& constantName) const;

  // Overrides one entry. Keys: "service.production", "service.test",
  // "service.development", "lottery.production", "lottery.prerelease",
  // "lottery.test", "lottery.development",
  // "beacon.production", "beacon.test", "asset.base" (the address every
  // default asset is relative to) and "asset.<CONSTANT_NAME>".
  void set(const std::string& key, const std::string& value) { values_[key] = value; }
  // Whether set() knows `key`: one of the keys above, or "asset." and an
  // upper-case constant name.
  static bool isKey(const std::string& key);
  std::string get(const std::string& key) const;

  // Points every address at one service root such as "http://127.0.0.1:8300/".
  void pointAt(const std::string& root);

 private:
  static const char* levelName(int environmentLevel);
  std::map<std::string, std::string> values_;
};

}  // namespace tulva::platform
