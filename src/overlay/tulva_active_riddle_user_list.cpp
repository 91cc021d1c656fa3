#include "overlay/tulva_active_riddle_user_list.h"

#include <utility>

#include "foundation/tulva_common.h"
#include "foundation/tulva_record.h"
#include "overlay/riddle_shared.h"
#include "ui/build.h"

namespace tulva::overlay {

namespace {

constexpr const char* kGuessersTitle = "猜中观众";
constexpr const char* kLuckyTitle = "幸运观众";

const ui::TextStyle kNumberStyle{.size = 14, .color = riddle::kPrizeOrange};
const ui::TextStyle kSwitchStyle{
    .size = 14, .color = riddle::kWhite, .bold = true, .align = ui::TextAlign::center};
const ui::TextStyle kRowStyle{.size = 14, .color = riddle::kBrown};

// Design units of the list inside the card, by mode; the streamer's list is
// shorter after a lottery, to make room for the switch.
constexpr double kWatcherListTop = 64;
constexpr double kWatcherListHeight = 118;
constexpr double kAnchorListTop = 96;
constexpr double kAnchorListHeight = 220;
constexpr double kAnchorListHeightWithSwitch = 176;
constexpr double kRowHeight = 40;

// A list from the network: anything that is not a list counts as empty, so
// a wrong type never reaches the rows.
Json listOrEmpty(const Json& value) {
  return value.is_array() ? value : Json::array();
}

// A nickname as text: texts as they are, numbers as written, else nothing.
std::string shownText(const Json& v, const char* key) {
  const Json* m = rec::member(v, key);
  if (m == nullptr || !(m->is_string() || m->is_number())) return {};
  return rec::scalarText(*m);
}

// Swallows taps so that nothing under the card reacts to a finger on it.
void blockTaps() {}

}  // namespace

ActiveRiddleUserList::~ActiveRiddleUserList() {
  // The owner is going away with this list: only the views go, nobody is
  // told.
  if (views_) views_->root->removeFromParent();
}

// --- open ---

ui::View* ActiveRiddleUserList::show(bool _isAnchor, bool _hasDrawn, bool _needBackground,
                                     const Json& guessUserList, const Json& rewardUserList,
                                     const Json& _rewardTitle) {
  PageContext& ctx = overlay_.page;
  state_.isAnchor = _isAnchor;
  state_.hasDrawn = _hasDrawn;
  state_.needBackground = _needBackground;
  state_.isPortraitFullScreen = ctx.metrics.isPortrait && ctx.metrics.isFullScreen;
  state_.audienceWinnerSwitch = !_isAnchor && _hasDrawn;
  if (_rewardTitle.is_string()) state_.rewardTitle = _rewardTitle.get<std::string>();
  state_.guessUserList = listOrEmpty(guessUserList);
  state_.rewardUserList = listOrEmpty(rewardUserList);

  if (!views_) views_.emplace(Views{}).root = ui::view(ctx.scene.root()).passThrough();
  ui::View& root = *views_->root;
  root.setFrame({0, 0, ctx.metrics.screenWidth, ctx.metrics.screenHeight});
  // A dimmed screen is modal: the video behind takes no taps.
  root.setBackgroundColor(_needBackground ? ui::argb(0x4D000000) : ui::kClear);
  root.setPassThrough(!_needBackground);
  if (_needBackground) root.onTap(blockTaps);

  state_.shown = state_.audienceWinnerSwitch ? Shown::lucky : Shown::guessers;
  buildCard();
  if (_isAnchor && _hasDrawn) select(Shown::lucky);
  return views_->root;
}

void ActiveRiddleUserList::buildCard() {
  // A new card each time; the one before (if any) goes.
  Card& c = views_->card;
  if (c.container != nullptr) c.container->removeFromParent();
  c = Card{};
  c.container = ui::view(*views_->root).passThrough();
  if (state_.isAnchor) {
    buildAnchorCard(c);
  } else {
    buildWatcherCard(c);
  }
  layoutCard();
  drawShownList();
}

void ActiveRiddleUserList::buildWatcherCard(Card& c) {
  PageContext& ctx = overlay_.page;
  if (state_.isPortraitFullScreen) {
    // The bottom band: a yellow picture fills its lower part.
    c.backdrop = ui::image(*c.container, ctx.asset("TULVA_ICON_RIDDLE_BACKGROUND_YELLOW_SMALL"))
                     .stretch()
                     .onTap(blockTaps);
  } else {
    // The floating area: a rounded, framed panel behind the card's lower
    // part. Opaque, unlike the board's own panel: the count strip under it
    // must not show through while the list covers the board.
    c.backdrop = ui::view(*c.container)
                     .background(riddle::kListPanel)
                     .corner(ctx.dp(16))
                     .border(ctx.dp(1.5), riddle::kFrameYellow)
                     .onTap(blockTaps);
  }
  c.card = ui::image(*c.container, ctx.asset("TULVA_ICON_RIDDLE_BACKGROUND_EX_SMALL"))
               .stretch()
               .onTap(blockTaps);
  buildCardContent(c, ctx.dp(kWatcherListTop), ctx.dp(kWatcherListHeight));
  if (state_.hasDrawn) {
    c.prize =
        ui::label(*c.container, riddle::kPrizePrefix + state_.rewardTitle, riddle::kPrizeStyle);
  }
}

void ActiveRiddleUserList::buildAnchorCard(Card& c) {
  PageContext& ctx = overlay_.page;
  c.card = ui::image(*c.container, ctx.asset("TULVA_ICON_RIDDLE_BACKGROUND_LARGE"))
               .stretch()
               .onTap(blockTaps);
  const double listHeight = state_.hasDrawn ? kAnchorListHeightWithSwitch : kAnchorListHeight;
  buildCardContent(c, ctx.dp(kAnchorListTop), ctx.dp(listHeight));
  if (state_.hasDrawn) buildSwitch(c);
}

void ActiveRiddleUserList::buildCardContent(Card& c, double listTop, double listHeight) {
  PageContext& ctx = overlay_.page;
  ui::View& card = *c.card;
  const bool anchor = state_.isAnchor;
  const double w = anchor ? riddle::anchorBoardFrame(ctx, true).w : ctx.dp(riddle::kCardW);

  // Icon and close button where the board underneath has its own, so the
  // card reads as the same board with other content.
  ui::image(card, ctx.asset("TULVA_ICON_RIDDLE_ICON"))
      .at(anchor ? ui::Rect{w / 2 - ctx.dp(25), ctx.dp(8), ctx.dp(50), ctx.dp(50)}
                 : ui::Rect{w / 2 - ctx.dp(28), -ctx.dp(riddle::kIconOverhang), ctx.dp(56),
                            ctx.dp(56)})
      .fit();
  ui::image(card, ctx.asset("TULVA_ICON_RIDDLE_CLOSE"))
      .at(anchor ? ui::Rect{w - ctx.dp(40), ctx.dp(12), ctx.dp(28), ctx.dp(28)}
                 : ui::Rect{w - ctx.dp(32), ctx.dp(3), ctx.dp(24), ctx.dp(24)})
      .fit()
      .tag("riddle_user_list_close")
      .onTap([this] { onCloseTapped(); });

  const double titleTop = listTop - ctx.dp(32);
  c.title = ui::label(card, kGuessersTitle, riddle::kCardTitleStyle)
                .at({w / 2 - ctx.dp(60), titleTop, ctx.dp(120), ctx.dp(24)});
  ui::image(card, ctx.asset("TULVA_ICON_RIDDLE_PERSON"))
      .at({w / 2 + ctx.dp(50), titleTop + ctx.dp(4), ctx.dp(16), ctx.dp(16)});
  c.number =
      ui::label(card, "0", kNumberStyle).at({w / 2 + ctx.dp(70), titleTop, ctx.dp(60), ctx.dp(24)});

  const double listLeft = ctx.dp(anchor ? 20 : 16);
  c.list = ui::list(card).clips().at({listLeft, listTop, w - 2 * listLeft, listHeight});
  c.list->setDataSource({
      .sectionCount = [] { return 1; },
      .rowCount = [this](int) { return static_cast<int>(shownList().size()); },
      .rowHeight = [this](ui::ListView::Row) { return overlay_.page.dp(kRowHeight); },
      .cellKind = [](ui::ListView::Row) { return std::string("riddle_user_row"); },
      .buildCell = [this](ui::View& cell, ui::ListView::Row row) { buildRow(cell, row.row); },
  });

  c.noUsers =
      ui::image(card, ctx.asset("TULVA_ICON_RIDDLE_NO_USER_HINT"))
          .at({w / 2 - ctx.dp(55), listTop + listHeight / 2 - ctx.dp(45), ctx.dp(110), ctx.dp(90)})
          .fit()
          .hidden();
  ui::view(card)
      .background(riddle::kListBar)
      .corner(ctx.dp(1.5))
      .at({ctx.dp(30), listTop + listHeight + ctx.dp(6), w - ctx.dp(60), ctx.dp(3)});
}

void ActiveRiddleUserList::buildSwitch(Card& c) {
  PageContext& ctx = overlay_.page;
  ui::View& card = *c.card;
  const ui::Rect large = riddle::anchorBoardFrame(ctx, true);
  const double sw = ctx.dp(220);
  const double sh = ctx.dp(40);
  const ui::Rect frame{(large.w - sw) / 2, large.h - sh - ctx.dp(14), sw, sh};

  ui::image(card, ctx.asset("TULVA_ICON_RIDDLE_BACKGROUND_SWITCH")).stretch().at(frame);
  // The knob lies under the labels so the finger always lands on a label.
  c.knob = ui::image(card, ctx.asset("TULVA_ICON_RIDDLE_BUTTON_YELLOW_SMALL")).stretch();
  c.guessersLabel = ui::label(card, kGuessersTitle, kSwitchStyle)
                        .at({frame.x, frame.y, sw / 2, sh})
                        .onTap([this] { onSwitchTapped(Shown::guessers); });
  c.luckyLabel = ui::label(card, kLuckyTitle, kSwitchStyle)
                     .at({frame.x + sw / 2, frame.y, sw / 2, sh})
                     .onTap([this] { onSwitchTapped(Shown::lucky); });
}

void ActiveRiddleUserList::buildRow(ui::View& cell, int index) {
  PageContext& ctx = overlay_.page;
  const Json& list = shownList();
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return;
  const Json& entry = list[static_cast<size_t>(index)];
  const double w = cell.frame().w;
  const double h = cell.frame().h;
  const double side = ctx.dp(30);

  ui::label(cell, std::to_string(index + 1) + ".", kRowStyle.withAlign(ui::TextAlign::right))
      .at({0, 0, ctx.dp(34), h});
  ui::image(cell, ui::Asset{"", rec::text(entry, "avatar").value_or(std::string())})
      .at({ctx.dp(42), (h - side) / 2, side, side})
      .corner(side / 2)
      .clips()
      .background(riddle::kNoAvatar);
  ui::label(cell, shownText(entry, "nickname"), kRowStyle).at({ctx.dp(82), 0, w - ctx.dp(82), h});
}

void ActiveRiddleUserList::layoutCard() {
  if (!views_ || views_->card.container == nullptr) return;
  PageContext& ctx = overlay_.page;
  Card& c = views_->card;
  const ui::Rect screen{0, 0, ctx.metrics.screenWidth, ctx.metrics.screenHeight};
  views_->root->setFrame(screen);
  c.container->setFrame(screen);

  if (state_.isAnchor) {
    c.card->setFrame(riddle::anchorBoardFrame(ctx, true));
    return;
  }
  // Exactly where the riddle widget's board has its parts.
  const riddle::WatcherBoard board = riddle::watcherBoard(ctx, state_.isPortraitFullScreen);
  c.backdrop->setFrame(riddle::offsetBy(board.backdrop, board.area));
  c.card->setFrame(riddle::offsetBy(board.card, board.area));
  if (c.prize != nullptr) c.prize->setFrame(riddle::offsetBy(board.strip, board.area));
}

// --- the shown list ---

void ActiveRiddleUserList::onSwitchTapped(Shown which) {
  if (which == state_.shown) return;
  select(which);
}

void ActiveRiddleUserList::select(Shown which) {
  state_.shown = which;
  state_.audienceWinnerSwitch = which == Shown::lucky;
  Card& c = views_->card;
  if (c.knob != nullptr) {
    ui::Label* selected = which == Shown::lucky ? c.luckyLabel : c.guessersLabel;
    ui::Label* other = which == Shown::lucky ? c.guessersLabel : c.luckyLabel;
    const ui::Rect f = selected->frame();
    const double inset = overlay_.page.dp(3);
    c.knob->setFrame({f.x + inset, f.y + inset, f.w - 2 * inset, f.h - 2 * inset});
    selected->setTextColor(riddle::kBlack);
    other->setTextColor(riddle::kWhite);
  }
  drawShownList();
}

void ActiveRiddleUserList::drawShownList() {
  Card& c = views_->card;
  c.title->setText(state_.shown == Shown::lucky ? kLuckyTitle : kGuessersTitle);
  c.number->setText(std::to_string(shownList().size()));
  c.list->setContentOffset(0);
  c.list->reloadData();
  c.noUsers->setHidden(!shownList().empty());
}

void ActiveRiddleUserList::reload(const Json& guessUserList) {
  if (!views_) return;
  state_.guessUserList = listOrEmpty(guessUserList);
  // The new right guessers become the shown list whichever was selected;
  // the title follows so that it never names the other list.
  select(Shown::guessers);
}

// --- close ---

void ActiveRiddleUserList::onCloseTapped() {
  // The owner may close this list on the way (the riddle's own onDestroy
  // does); closing twice does nothing.
  owner_.onUserListCloseTapped(state_.hasDrawn);
  onDestroy();
}

void ActiveRiddleUserList::onDestroy() {
  if (!views_) return;
  views_->root->removeFromParent();
  views_.reset();
  state_ = {};
  owner_.onUserListClosed();
}

// --- layout ---

void ActiveRiddleUserList::updateLayout(bool, bool, double, double) {
  // The page has set the screen metrics already; portrait full screen stays
  // as it was noted at show.
  layoutCard();
}

}  // namespace tulva::overlay
