#pragma once

// What the lottery page's two cards and its minimised button share: the
// card's size and frame, the way a description's value is printed, and the
// clock of the countdown.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "foundation/page_context.h"
#include "foundation/tulva_colors.h"
#include "ui/label.h"
#include "ui/view.h"

namespace tulva::overlay {

// Both cards share one size, which fits a 375-high landscape screen.
inline constexpr ui::Rect kLotteryCard{0, 0, 300, 350};
// Between the page's edge and the button or a card, in design units.
inline constexpr double kLotteryEdgeMargin = 12;
inline constexpr ui::Color kLotteryOnCardText = colors::TULVA_COLOR_ON_PICTURE;

// A card on `container`: `picture` over `color`, so a card whose picture is
// still loading already reads as a card, and the `cornerButton` that calls
// `onCorner`.
ui::View& buildLotteryCard(const PageContext& ctx, ui::View& container, ui::Color color,
                           const char* picture, const char* cornerButton,
                           std::function<void()> onCorner);

// A value a card prints as it came: text as it is, a number without a
// needless fraction; anything else (missing, a list, a boolean) prints as
// nothing rather than as JSON.
std::string shownValue(const nlohmann::json& record, std::string_view key);

// The time left as a clock, "hh:mm:ss" or, without hours, "mm:ss"; each part
// in two digits or more. Less than nothing shows as nothing left.
std::string lotteryClock(std::int64_t seconds, bool withHours);

}  // namespace tulva::overlay
