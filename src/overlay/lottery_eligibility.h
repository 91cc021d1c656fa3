#pragma once

// Whether a watcher may take part in a lottery, read from its description
// alone. The service checks again when the watcher is entered; this check
// spares a request the service would refuse and names the need first unmet.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tulva::overlay {

// "萤币/次": the price's unit, on the card and in the recharge refusal.
inline constexpr const char* kLotteryPricePerTurn = "萤币/次";

// The first refusal a watcher meets, in the order the steps run (logged in,
// level, fan-medal level, following the streamer, balance), or nothing when
// the watcher may take part.
std::optional<std::string> eligibilityRefusal(const nlohmann::json& description);

}  // namespace tulva::overlay
