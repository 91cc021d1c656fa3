#pragma once

// What every type editor's cells share: the row geometry (design units), the
// cell look and the text styles, and the "a text was given" check their save
// checks use. One place, so the four editors' rows line up.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "foundation/tulva_colors.h"
#include "foundation/tulva_dimens.h"
#include "foundation/tulva_record.h"
#include "ui/build.h"

namespace tulva::console::editor_cells {

constexpr double kRowSpacing = 1;  // plain points
constexpr double kInset = 15;
constexpr double kFieldLeft = 91;
constexpr double kTrailingArea = 50;
constexpr double kIconSize = 18;
constexpr double kPictureSize = 50;
constexpr double kAddIconSize = 16;

constexpr ui::Color kCellColor = ui::rgb(0xFFFFFF);
constexpr ui::Color kPictureColor = ui::rgb(0xE6E6E6);

inline const ui::TextStyle kLabelStyle{.size = dimens::TULVA_GANE_TEXT_SIZE_14,
                                       .color = colors::TULVA_COLOR_GAME_TITLE};
inline const ui::TextStyle kFieldStyle = kLabelStyle;

// The member is present as text (or a number written as text) and not empty.
inline bool textPresent(const nlohmann::json& data, const char* key) {
  const std::optional<std::string> value = rec::asText(data, key);
  return value && !value->empty();
}

}  // namespace tulva::console::editor_cells
