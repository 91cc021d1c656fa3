#pragma once

// The statistics beacon: one GET of a tracking image per reported event.
// Nothing waits for its answer and nothing depends on it, so a lost beacon
// never changes what a page shows.

#include <nlohmann/json.hpp>

#include "platform/host.h"

namespace tulva::overlay {

// The event category for "an interaction is being shown to a watcher".
inline constexpr const char* kTrackCategoryShown = "12";

// Sends one beacon. Each argument may be null (absent) and then travels as an
// empty value; texts go as they are, numbers as their text.
void tulvaTrack(platform::Host& host, const nlohmann::json& cat, const nlohmann::json& cid,
                const nlohmann::json& ptid);

// The beacon address for this host: the test address on iOS above
// environment level 1, the production address everywhere else (Android
// always reports to production).
std::string beaconAddress(const platform::Host& host);

}  // namespace tulva::overlay
