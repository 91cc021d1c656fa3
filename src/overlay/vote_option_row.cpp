/*
 * Builds one group of views per vote option and afterwards changes those views in place: tap
 * handlers, result text, crowns and frames. The item's index ties everything together, since it is
 * the position in the options list, the value handed to the tap callback and the place read in
 * `counts`. `build` must come before `layout`, which uses the row view it creates. `showResults`
 * and `crown` need a count for each item built, as they index `counts` without checking its
 * length.
 */
#include "overlay/vote_option_row.h"

#include <cmath>
#include <string>
#include <utility>

#include "foundation/tulva_colors.h"
#include "foundation/tulva_common.h"
#include "foundation/tulva_record.h"
#include "ui/build.h"

namespace tulva::overlay {

namespace {
// Design units.
constexpr double kRowTop = 50;
constexpr double kItemWidth = 72;
constexpr double kItemHeight = 101;
constexpr double kItemMinGap = 8;
constexpr double kStripHeight = 22;

constexpr ui::Color kPictureColor = ui::rgb(0xF2F2F2);
constexpr ui::Color kPictureBorderColor = ui::rgb(0xEAEAEA);

constexpr ui::TextStyle kOptionTitleStyle{12, ui::rgb(0x333333), false, ui::TextAlign::center};
constexpr ui::TextStyle kResultStyle{12, colors::TULVA_COLOR_ON_PICTURE, true,
                                     ui::TextAlign::center};
}  // namespace

void VoteOptionRow::build(PageContext& ctx, ui::View& panel, const nlohmann::json* options) {
  row_ = ui::view(panel);
  const std::size_t count = options != nullptr ? options->size() : 0;
  for (std::size_t i = 0; i < count; ++i) {
    const nlohmann::json& option = (*options)[i];
    Item& o = items_.emplace_back();
    o.item = ui::view(*row_).tag("vote_option_" + std::to_string(i + 1));
    o.picture = ui::image(*o.item, {"", rec::asText(option, "pic").value_or("")})
                    .background(kPictureColor)
                    .corner(ctx.dp(8))
                    .border(ctx.dp(1), kPictureBorderColor)
                    .clips()
                    .fill();
    // The strip is a child of the picture, which clips, so the picture's rounded corners also cut
    // the strip. The crown hangs on the item instead, because its negative offset puts it partly
    // outside the picture.
    o.strip = ui::view(*o.picture).background(colors::TULVA_COLOR_PICTURE_VEIL).hidden();
    o.result = ui::label(*o.strip, "", kResultStyle);
    o.title = ui::label(*o.item, rec::asText(option, "title").value_or(""), kOptionTitleStyle);
    // Last, so it lies over the picture's corner.
    o.crown = ui::image(*o.item, ctx.asset("TULVA_ICON_VOTE_CROWN"))
                  .at(ctx.dp({-8, -10, 24, 24}))
                  .fit()
                  .hidden();
  }
}

void VoteOptionRow::enableTaps(const CallbackGuard& guard,
                               const std::function<void(std::size_t)>& tapped) {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    items_[i].item->onTap(guard.wrap([tapped, i] { tapped(i); }));
  }
}

void VoteOptionRow::disableTaps() {
  for (Item& o : items_) o.item->onTap(nullptr);
}

void VoteOptionRow::showResults(const std::vector<double>& counts, bool percent) {
  double total = 0;
  for (double n : counts) total += n;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    std::string text;
    if (percent) {
      // The zero check avoids dividing by zero before the first vote. Each share is rounded by
      // itself, so the row need not add up to 100: counts 1, 1, 1 read 33% each.
      const double share = total == 0 ? 0 : keepTwoDecimalPlaces(counts[i] / total) * 100;
      // llround: 0.29 * 100 is 28.999... and must read 29.
      text = std::to_string(std::llround(share)) + "%";
    } else {
      text = rec::scalarText(shell(nlohmann::json(counts[i])));
    }
    items_[i].result->setText(text);
    items_[i].strip->setHidden(false);
  }
}

void VoteOptionRow::crown(const std::vector<double>& counts) {
  const double best = maximum(counts).second;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    // Sets both states, so a repeated call also takes crowns away. Counts 3, 3, 1 crown the first
    // two; all zeros crown none.
    items_[i].crown->setHidden(!(best > 0 && counts[i] == best));
  }
}

void VoteOptionRow::layout(const PageContext& ctx, double panelWidth) {
  row_->setFrame({0, ctx.dp(kRowTop), panelWidth, ctx.dp(kItemHeight)});
  const double n = static_cast<double>(items_.size());
  const double minGap = ctx.dp(kItemMinGap);
  double itemWidth = ctx.dp(kItemWidth);
  // With one pixel per design unit and a 300 wide panel, four items need 4 * 72 + 5 * 8 = 328, so
  // each shrinks to (300 - 40) / 4 = 65.
  if (n > 0 && n * itemWidth + (n + 1) * minGap > panelWidth) {
    itemWidth = (panelWidth - (n + 1) * minGap) / n;
  }
  // Equal gaps, outer edges included: three 72 wide items on 300 leave 84 / 4 = 21; shrunken items
  // get exactly the minimum gap.
  const double gap = n > 0 ? (panelWidth - n * itemWidth) / (n + 1) : 0;
  const double strip = ctx.dp(kStripHeight);
  for (std::size_t i = 0; i < items_.size(); ++i) {
    Item& o = items_[i];
    const double x = gap + static_cast<double>(i) * (itemWidth + gap);
    o.item->setFrame({x, 0, itemWidth, ctx.dp(kItemHeight)});
    // Square, so a narrower item also has a lower picture, and the strip and title move up with
    // it.
    o.picture->setFrame({0, 0, itemWidth, itemWidth});
    o.strip->setFrame({0, itemWidth - strip, itemWidth, strip});
    o.result->setFrame({0, 0, itemWidth, strip});
    o.title->setFrame({0, itemWidth + ctx.dp(6), itemWidth, ctx.dp(20)});
  }
}

}  // namespace tulva::overlay
