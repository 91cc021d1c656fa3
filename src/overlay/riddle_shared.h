#pragma once

// What the four riddle widgets share: where their boards stand, their warm
// palette, and the texts and text styles more than one of them shows. The
// winners list covers the watcher's board and the streamer's large board
// exactly, and the lottery settings panel stands where the streamer's board
// does, so these places are defined here once rather than copied.

#include <string>

#include "foundation/page_context.h"
#include "ui/build.h"

namespace tulva::overlay::riddle {

// --- palette ---
inline constexpr ui::Color kBrown = ui::rgb(0x7A3B00);             // titles and body text on a card
inline constexpr ui::Color kSoftBrown = ui::rgb(0x9A6A3A);         // the watcher's tips and rules
inline constexpr ui::Color kMutedBrown = ui::rgb(0xA08060);        // the streamer's tips, "ended"
inline constexpr ui::Color kGrey = ui::rgb(0x888888);              // notes on the settings panel
inline constexpr ui::Color kOrange = ui::rgb(0xFF6A00);            // counts, the answer, links
inline constexpr ui::Color kPrizeOrange = ui::rgb(0xFF8A00);       // the prize line, list numbers
inline constexpr ui::Color kRed = ui::rgb(0xF0483E);               // a wrong answer
inline constexpr ui::Color kGold = ui::rgb(0xFFB020);              // numbers on the dark panel
inline constexpr ui::Color kLightText = ui::rgb(0xFFF3D6);         // text on the dark panel
inline constexpr ui::Color kFloatingPanel = ui::argb(0xCC1F1A33);  // behind the floating card
inline constexpr ui::Color kListPanel = ui::rgb(0x2A2342);    // the same, opaque, under the list
inline constexpr ui::Color kFrameYellow = ui::rgb(0xFFD24A);  // the floating panels' border
inline constexpr ui::Color kRulesPanel = ui::argb(0xCCFFFFFF);
inline constexpr ui::Color kRulesFrame = ui::rgb(0xFFC24A);
inline constexpr ui::Color kListBar = ui::rgb(0xFFE08A);
inline constexpr ui::Color kNoAvatar = ui::rgb(0xEEEEEE);
inline constexpr ui::Color kBlack = ui::rgb(0x000000);
inline constexpr ui::Color kWhite = ui::rgb(0xFFFFFF);

// --- text styles more than one widget uses ---
inline const ui::TextStyle kCardTitleStyle{
    .size = 17, .color = kBrown, .bold = true, .align = ui::TextAlign::center};
inline const ui::TextStyle kPrizeStyle{
    .size = 15, .color = kPrizeOrange, .bold = true, .align = ui::TextAlign::center};

// --- texts ---
inline constexpr const char* kGuessTotal = "已猜总数";
inline constexpr const char* kGuessRight = "猜对次数";
inline constexpr const char* kPrizePrefix = "奖品 ";
inline constexpr const char* kDrawText = "开奖";

inline std::string tipLine(const std::string& tip) {
  return "提示:(" + tip + ")";
}

// --- the watcher's board (design units) ---
// A band across the bottom of the screen in portrait full screen, else a
// floating area in the middle. The card stands in it with the riddle icon
// reaching above its top edge; the count strip (after a lottery, the prize
// line) runs under the card.
inline constexpr double kCardW = 320;
inline constexpr double kCardH = 210;
inline constexpr double kIconOverhang = 30;
inline constexpr double kStripH = 24;
inline constexpr double kHotSpotSize = 56;

// The places of one watcher board: the area in scene coordinates, the rest
// relative to the area.
struct WatcherBoard {
  ui::Rect area;
  ui::Rect backdrop;  // the band's yellow picture, or the floating panel
  ui::Rect card;
  ui::Rect strip;
};

inline ui::Rect watcherBandFrame(const PageContext& ctx) {
  const double h = ctx.dp(282);
  return {0, ctx.metrics.screenHeight - h, ctx.metrics.screenWidth, h};
}

inline ui::Rect watcherFloatingFrame(const PageContext& ctx) {
  const double w = ctx.dp(330);
  const double h = ctx.dp(282);
  return {(ctx.metrics.screenWidth - w) / 2, (ctx.metrics.screenHeight - h) / 2, w, h};
}

inline WatcherBoard watcherBoard(const PageContext& ctx, bool band) {
  constexpr double kBandPictureH = 150;
  constexpr double kFloatCardX = 5;
  constexpr double kFloatPanelTop = 130;
  constexpr double kStripTop = kIconOverhang + kCardH + 6;
  WatcherBoard b;
  b.area = band ? watcherBandFrame(ctx) : watcherFloatingFrame(ctx);
  const double cardW = ctx.dp(kCardW);
  const double cardX = band ? (b.area.w - cardW) / 2 : ctx.dp(kFloatCardX);
  b.backdrop =
      band ? ui::Rect{0, b.area.h - ctx.dp(kBandPictureH), b.area.w, ctx.dp(kBandPictureH)}
           : ui::Rect{0, ctx.dp(kFloatPanelTop), b.area.w, b.area.h - ctx.dp(kFloatPanelTop)};
  b.card = {cardX, ctx.dp(kIconOverhang), cardW, ctx.dp(kCardH)};
  b.strip = {cardX, ctx.dp(kStripTop), cardW, ctx.dp(kStripH)};
  return b;
}

// `inner`, given relative to `outer`, in the coordinates `outer` is in.
inline ui::Rect offsetBy(ui::Rect inner, ui::Rect outer) {
  return {outer.x + inner.x, outer.y + inner.y, inner.w, inner.h};
}

// --- the streamer's board ---
// Small while the riddle runs and after its end, large while drawing; the
// winners list and the lottery settings panel cover it in the large place.
inline ui::Rect anchorBoardFrame(const PageContext& ctx, bool large) {
  const double w = ctx.dp(315);
  const double h = ctx.dp(large ? 360 : 250);
  const double x = (ctx.metrics.screenWidth - w) / 2;
  const double y = ctx.metrics.isPortrait ? ctx.dp(110) : (ctx.metrics.screenHeight - h) / 2;
  return {x, y, w, h};
}

}  // namespace tulva::overlay::riddle
