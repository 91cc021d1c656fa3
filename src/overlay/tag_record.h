#pragma once

// Reading the tag records the overlay widgets show.

#include <nlohmann/json.hpp>

#include "foundation/tulva_record.h"

namespace tulva::overlay {

// A record's content as the streamer set it up (its "ads"); an empty object
// when the record has none, so every field read from it is simply absent.
inline const nlohmann::json& adsOf(const nlohmann::json& record) {
  static const nlohmann::json kNone = nlohmann::json::object();
  const nlohmann::json* ads = rec::object(record, "ads");
  return ads != nullptr ? *ads : kNone;
}

}  // namespace tulva::overlay
