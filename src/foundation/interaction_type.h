#pragma once

// The interaction types, as records and messages carry them (a number) and
// as forms and the type cache key carry them (the text "1" to "4").

#include <optional>
#include <string>

namespace tulva {

enum class InteractionType : int { vote = 1, lottery = 2, riddle = 3, like = 4 };

constexpr int number(InteractionType type) {
  return static_cast<int>(type);
}

// "1" to "4", for forms and the type cache key.
inline std::string typeText(InteractionType type) {
  return std::to_string(number(type));
}

// The type a number names; empty for any other number (fractions included).
constexpr std::optional<InteractionType> interactionType(double number) {
  if (number == 1) return InteractionType::vote;
  if (number == 2) return InteractionType::lottery;
  if (number == 3) return InteractionType::riddle;
  if (number == 4) return InteractionType::like;
  return std::nullopt;
}

}  // namespace tulva
