/*
 * Builds the frame the lottery cards are drawn on and turns raw values and seconds into the texts
 * they show. It keeps no state: the caller owns the result and adds its own content to the
 * returned card.
 */
#include "overlay/lottery_card.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <utility>

#include "foundation/tulva_record.h"
#include "ui/build.h"

namespace tulva::overlay {

namespace {
constexpr double kCardRadius = 20;
constexpr ui::Rect kCornerButton{262, 10, 28, 28};  // shrink and close

std::string clockText(std::initializer_list<long long> parts) {
  std::string text;
  for (const long long part : parts) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%s%02lld", text.empty() ? "" : ":", part);
    text += buffer;
  }
  return text;
}
}  // namespace

ui::View& buildLotteryCard(const PageContext& ctx, ui::View& container, ui::Color color,
                           const char* picture, const char* cornerButton,
                           std::function<void()> onCorner) {
  // The rect starts at 0,0, so it serves both as the card's frame in the container and as the
  // picture's frame inside the card; another origin would shift the picture twice.
  const ui::Rect whole = ctx.dp(kLotteryCard);
  ui::View& card =
      *ui::view(container).at(whole).background(color).corner(ctx.dp(kCardRadius)).clips();
  ui::image(card, ctx.asset(picture)).at(whole).stretch();
  ui::image(card, ctx.asset(cornerButton)).at(ctx.dp(kCornerButton)).onTap(std::move(onCorner));
  return card;
}

std::string shownValue(const nlohmann::json& record, std::string_view key) {
  const nlohmann::json* v = rec::member(record, key);
  if (v == nullptr || !(v->is_string() || v->is_number())) return {};
  return rec::scalarText(*v);
}

std::string lotteryClock(std::int64_t seconds, bool withHours) {
  const long long s = std::max<std::int64_t>(seconds, 0);
  // Negative input is already 0 here. 3725 s gives 1, then 3725 % 3600 / 60 = 2, then 5:
  // "01:02:05".
  return withHours ? clockText({s / 3600, s % 3600 / 60, s % 60})
                   : clockText({s % 3600 / 60, s % 60});
}

}  // namespace tulva::overlay
