#pragma once

// A host's cache kept in memory: text values under text keys, read one by
// one or every key under a prefix, deleted in batches. The hosts that keep
// their device's cache themselves (the headless host, the rig's and the
// crowd's phones, a C host without a cache of its own) share it.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tulva::platform {

class MemoryCache {
 public:
  void save(const std::string& key, const std::string& value) { entries_[key] = value; }

  std::optional<std::string> read(const std::string& key) const {
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }

  // Every entry whose key starts with `prefix`.
  std::map<std::string, std::string> readPrefix(const std::string& prefix) const {
    std::map<std::string, std::string> found;
    for (auto it = entries_.lower_bound(prefix);
         it != entries_.end() && it->first.starts_with(prefix); ++it) {
      found.insert(*it);
    }
    return found;
  }

  void erase(const std::string& key) { entries_.erase(key); }
  void erase(const std::vector<std::string>& keys) {
    for (const std::string& key : keys) entries_.erase(key);
  }

  const std::map<std::string, std::string>& entries() const { return entries_; }

 private:
  std::map<std::string, std::string> entries_;
};

}  // namespace tulva::platform
