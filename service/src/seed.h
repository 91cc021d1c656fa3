#pragma once

#include <nlohmann/json.hpp>

#include "database.h"
#include "envelope.h"

namespace tulva::service {

struct SeedOptions {
  std::string assetBase;   // e.g. http://127.0.0.1:8300/cdn/assets
  int needAudit = 1;       // 1 saves resources directly, 2 sends them to review
  std::string publicBase;  // e.g. http://127.0.0.1:8300, where generated avatars are served
};

// Fills an empty database with a demo room: streamers, watchers with balances
// and levels, official resources of every type and one running lottery.
// Does nothing when users already exist; the reply's data lists the ids.
Envelope seedDemo(Database& db, const SeedOptions& options);

}  // namespace tulva::service
