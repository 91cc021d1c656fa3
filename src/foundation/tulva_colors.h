#pragma once

// Named colours, AARRGGBB (the top byte is the opacity).
#include "ui/view.h"

namespace tulva::colors {
using ui::Color;
inline constexpr Color TULVA_COLOR_GAME_BACKGROUND = 0xFFFFFFFF;
inline constexpr Color TULVA_COLOR_GAME_TITLE = 0xFF222222;
inline constexpr Color TULVA_COLOR_GAME_SUBTITLE = 0xFF999999;
// Console header bar: the coloured bar of portrait full screen and the white
// bar of the half-screen and landscape panels.
inline constexpr Color TULVA_COLOR_GAME_HEAD_BG = 0xFF2A2F45;
inline constexpr Color TULVA_COLOR_GAME_HEAD_TEXT = 0xFFFFFFFF;
inline constexpr Color TULVA_COLOR_GAME_SMALL_HEAD_BG = 0xFFFFFFFF;
inline constexpr Color TULVA_COLOR_GAME_SMALL_HEAD_TEXT = 0xFF222222;
inline constexpr Color TULVA_COLOR_INTERACTION_DIVIDER = 0xFFEEEEEE;
inline constexpr Color TULVA_COLOR_INTERACTION_RECORD = 0xFF666666;
// Review states in the resource list: grey under review, blue approved, red
// refused.
inline constexpr Color TULVA_COLOR_EXIST_AUDIT_REVIEW_TEXT = 0xFF999999;
inline constexpr Color TULVA_COLOR_EXIST_AUDIT_THROUGH_TEXT = 0xFF3B7CFF;
inline constexpr Color TULVA_COLOR_EXIST_AUDIT_REFUSED_TEXT = 0xFFF0453A;
inline constexpr Color TULVA_COLOR_EXIST_OFFICIAL = 0xFF3B7CFF;
inline constexpr Color TULVA_COLOR_VOTE_ACCENT = 0xFFFF7A1A;
inline constexpr Color TULVA_COLOR_RIDDLE_ACCENT = 0xFFFFC933;
inline constexpr Color TULVA_COLOR_LIKE_ACCENT = 0xFFFF4D6A;
inline constexpr Color TULVA_COLOR_DRAW_ACCENT = 0xFFFF5B45;
// Text and icons over a picture or an accent, and the veil (black at 0.6)
// that keeps such text readable over any picture.
inline constexpr Color TULVA_COLOR_ON_PICTURE = 0xFFFFFFFF;
inline constexpr Color TULVA_COLOR_PICTURE_VEIL = 0x99000000;
inline constexpr Color TULVA_COLOR_START_AD_BACKGROUND = 0xFFFF7A1A;
inline constexpr Color TULVA_COLOR_START_AD_TEXT = 0xFFFFFFFF;
}  // namespace tulva::colors
