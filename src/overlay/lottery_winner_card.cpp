/*
 * Brings winners from two sources into one shape and shows them as a scrolling list under a line
 * with the outcome. The caller passes the list through pageWinners first, then gives the result to
 * build, which copies the entries for the row callbacks. The card does not update itself: to show
 * other winners or a known result, remove it and build again.
 */
#include "overlay/lottery_winner_card.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/tulva_record.h"
#include "overlay/lottery_card.h"
#include "ui/build.h"

namespace tulva::overlay {

namespace {
using Json = nlohmann::json;

constexpr const char* kDrawing = "正在开奖...";
constexpr const char* kApology = "抱歉!你与奖品擦肩而过~";
constexpr const char* kCongratulation = "恭喜!你中奖了~";
constexpr const char* kWinnerSuffix = " 获奖";

constexpr ui::Color kWinnerListColor =
    ui::rgb(0xFFF6E0);  // under the rows, which let its rules show
constexpr ui::Color kWinnerText = ui::rgb(0x7A4A1E);
constexpr ui::Color kAvatarFallback = ui::rgb(0xFFE8A3);
constexpr ui::TextStyle kApologyStyle{15, kWinnerText, true, ui::TextAlign::center};
constexpr ui::TextStyle kWinnerNameStyle{14, ui::rgb(0xF0483E), true};
constexpr ui::TextStyle kWinnerSuffixStyle{14, kWinnerText};

// Design units. The card's cream area holds the line and the rows, one row
// between each pair of its ruled lines.
constexpr ui::Rect kApologyLine{20, 70, 260, 50};
// At 50 a row, 210 shows four rows and the top of a fifth.
constexpr ui::Rect kWinnerList{20, 120, 260, 210};  // down to the cream area's rounded foot
constexpr double kWinnerListRadius = 12;
constexpr double kWinnerRowHeight = 50;
constexpr double kAvatarSide = 36;
constexpr double kAvatarLeft = 14;
constexpr double kNameGap = 12;
}  // namespace

Json pageWinners(const Json& list) {
  Json winners = Json::array();
  // Anything but an array counts as an empty list. The conditional makes a temporary copy, which
  // lives until the loop ends.
  for (const Json& w : list.is_array() ? list : Json::array()) {
    if (!w.is_object()) continue;
    // An entry with a name already has the card's shape and is kept whole, extra fields included.
    if (rec::has(w, "name")) {
      winners.push_back(w);
    } else {
      // The service's field names are mapped here: avatar becomes image and nickname becomes name.
      // A field that is absent turns into null, which later prints as nothing.
      winners.push_back({{"image", w.value("avatar", Json())},
                         {"name", w.value("nickname", Json())},
                         {"uid", w.value("uid", Json())}});
    }
  }
  return winners;
}

void LotteryWinnerCard::build(const PageContext& ctx, ui::View& container, const Json& list,
                              bool resultKnown, const std::string& viewerUid,
                              std::function<void()> onClose) {
  card_ = &buildLotteryCard(ctx, container, kWinnerListColor, "TULVA_DRAW_WINNERS_LIST",
                            "TULVA_DRAW_CLOSE", std::move(onClose));
  // The rows read their own copy of the winners, so the list needs nothing
  // of the page while it lays rows out.
  auto winners = std::make_shared<std::vector<Json>>();
  // Entries that are not objects are dropped, so the row count and the row index refer to the same
  // filtered vector.
  for (const Json& entry : list.is_array() ? list : Json::array()) {
    if (entry.is_object()) winners->push_back(entry);
  }
  // An empty viewerUid means nobody is logged in and must not match, whatever uid an entry holds.
  const bool won = std::any_of(winners->begin(), winners->end(), [&](const Json& w) {
    return !viewerUid.empty() && rec::asText(w, "uid") == viewerUid;
  });
  // The unknown result is tested first, so even a watcher found in the list sees the drawing text
  // until the result is known.
  ui::label(*card_,
            !resultKnown ? kDrawing
            : won        ? kCongratulation
                         : kApology,
            kApologyStyle)
      .at(ctx.dp(kApologyLine));
  // The row builder can run after build has returned, so it captures the scale and the shared
  // pointer by value rather than a reference to ctx.
  const double scale = ctx.metrics.scale;
  const auto buildRow = [winners, scale](ui::View& cell, int index) {
    const Json& winner = (*winners)[static_cast<std::size_t>(index)];
    const double side = kAvatarSide * scale;
    const double left = kAvatarLeft * scale;
    // An entry without an image text gets an empty source, leaving the fallback colour as its
    // avatar.
    ui::image(cell, {"", rec::text(winner, "image").value_or("")})
        .at({left, (cell.frame().h - side) / 2, side, side})
        .background(kAvatarFallback)
        .corner(side / 2)
        .clips();
    // In a cell 260 wide at scale 1 the name starts at 14 + 36 + 12 = 62 and gets 260 - 62 - 14 =
    // 184; the max keeps the width from going negative in a narrow cell.
    const double nameLeft = left + side + kNameGap * scale;
    ui::label(cell, "", kWinnerSuffixStyle)
        .at({nameLeft, 0, std::max(0.0, cell.frame().w - nameLeft - left), cell.frame().h})
        .spans({kWinnerNameStyle.span(shownValue(winner, "name")),
                kWinnerSuffixStyle.span(kWinnerSuffix)});
  };
  ui::list(*card_)
      .at(ctx.dp(kWinnerList))
      .corner(ctx.dp(kWinnerListRadius))
      .clips()
      .rows(
          "winner", kWinnerRowHeight * scale,
          [winners] { return static_cast<int>(winners->size()); }, buildRow);
}

void LotteryWinnerCard::setHidden(bool hidden) {
  card_->setHidden(hidden);
}

void LotteryWinnerCard::remove() {
  // Does nothing when no card is built, and clearing the pointer lets it be called twice.
  if (card_ != nullptr) card_->removeFromParent();
  card_ = nullptr;
}

}  // namespace tulva::overlay
