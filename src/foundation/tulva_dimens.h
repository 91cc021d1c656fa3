#pragma once

// Font sizes of the console pages, in font points (never scaled).
namespace tulva::dimens {
inline constexpr double TULVA_GANE_TEXT_SIZE_10 = 10;
inline constexpr double TULVA_GANE_TEXT_SIZE_11 = 11;
inline constexpr double TULVA_GANE_TEXT_SIZE_12 = 12;
inline constexpr double TULVA_GANE_TEXT_SIZE_13 = 13;
inline constexpr double TULVA_GANE_TEXT_SIZE_14 = 14;
inline constexpr double TULVA_GANE_TEXT_SIZE_16 = 16;
inline constexpr double TULVA_GANE_TEXT_SIZE_18 = 18;
}  // namespace tulva::dimens
