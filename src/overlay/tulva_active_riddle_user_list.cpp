#include "overlay/tulva_active_riddle_user_list.h"

#include <memory>
#include <utility>

#include "foundation/tulva_common.h"
#include "foundation/tulva_record.h"
#include "overlay/tulva_active_riddle_anchor.h"
#include "overlay/tulva_active_riddle_client.h"

namespace tulva::overlay {

namespace {

constexpr const char* kGuessersTitle = "猜中观众";
constexpr const char* kLuckyTitle = "幸运观众";
constexpr const char* kPrizePrefix = "奖品 ";

constexpr ui::Color kTitleColor = ui::rgb(0x7A3B00);
constexpr ui::Color kOrange = ui::rgb(0xFF8A00);
constexpr ui::Color kSelectedLabel = ui::rgb(0x000000);
constexpr ui::Color kOtherLabel = ui::rgb(0xFFFFFF);

// Design units. The watcher card stands exactly where the riddle widget's
// card stands (band or floating area, with the icon above the card and the
// prize line where the widget's count strip is); the streamer card is the
// control panel's large board.
constexpr double kCardWidth = 320;
constexpr double kCardHeight = 210;
constexpr double kIconOverhang = 30;
constexpr double kBandHeight = 282;
constexpr double kBandPictureHeight = 150;
constexpr double kFloatingWidth = 330;
constexpr double kFloatingHeight = 282;
constexpr double kFloatingCardX = 5;
constexpr double kFloatingPanelTop = 130;
constexpr double kStripTop = kIconOverhang + kCardHeight + 6;
constexpr double kStripHeight = 24;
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
void blockTaps(ui::View& view) {
  view.onTap([] {});
}

}  // namespace

ActiveRiddleUserList::~ActiveRiddleUserList() {
  // The page destroys its objects in reverse order, so the control panel
  // may already be gone: only this list's own views go, nobody is told.
  if (root_ != nullptr) root_->removeFromParent();
}

// --- open ---

ui::View* ActiveRiddleUserList::show(bool _isAnchor, bool _hasDrawn, bool _needBackground,
                                     const Json& guessUserList, const Json& rewardUserList,
                                     const Json& _rewardTitle) {
  PageContext& ctx = overlay_.page;
  isAnchor_ = _isAnchor;
  hasDrawn_ = _hasDrawn;
  needBackground_ = _needBackground;
  isPortraitFullScreen_ = ctx.metrics.isPortrait && ctx.metrics.isFullScreen;
  audienceWinnerSwitch_ = !isAnchor_ && hasDrawn_;
  if (_rewardTitle.is_string()) rewardTitle_ = _rewardTitle.get<std::string>();
  guessUserList_ = listOrEmpty(guessUserList);
  rewardUserList_ = listOrEmpty(rewardUserList);

  if (root_ == nullptr) {
    auto root = std::make_unique<ui::View>();
    root->setPassThrough(true);
    root_ = ctx.scene.root().add(std::move(root));
  }
  root_->setFrame({0, 0, ctx.metrics.screenWidth, ctx.metrics.screenHeight});
  // A dimmed screen is modal: the video behind takes no taps.
  root_->setBackgroundColor(needBackground_ ? ui::argb(0x4D000000) : ui::kClear);
  root_->setPassThrough(!needBackground_);
  if (needBackground_) blockTaps(*root_);

  shown_ = audienceWinnerSwitch_ ? Shown::lucky : Shown::guessers;
  buildCard();
  if (isAnchor_ && hasDrawn_) select(Shown::lucky);
  return root_;
}

void ActiveRiddleUserList::buildCard() {
  // A new card each time; the one before (if any) goes.
  if (container_ != nullptr) container_->removeFromParent();
  container_ = background_ = nullptr;
  card_ = nullptr;
  prize_ = nullptr;
  title_ = number_ = guessersLabel_ = luckyLabel_ = nullptr;
  list_ = nullptr;
  noUsers_ = knob_ = nullptr;

  auto container = std::make_unique<ui::View>();
  container->setPassThrough(true);
  container_ = root_->add(std::move(container));
  if (isAnchor_) {
    buildAnchorCard();
  } else {
    buildWatcherCard();
  }
  layoutCard();
  drawShownList();
}

void ActiveRiddleUserList::buildWatcherCard() {
  PageContext& ctx = overlay_.page;
  if (isPortraitFullScreen_) {
    // The bottom band: a yellow picture fills its lower part, the card
    // stands in it.
    auto yellow =
        std::make_unique<ui::Image>(ctx.asset("TULVA_ICON_RIDDLE_BACKGROUND_YELLOW_SMALL"));
    yellow->setContentMode(ui::ContentMode::fill);
    background_ = container_->add(std::move(yellow));
  } else {
    // The floating area: a rounded, framed panel behind the card's lower part.
    auto panel = std::make_unique<ui::View>();
    // Opaque, unlike the board's own panel: the count strip under it must not
    // show through while the list covers the board.
    panel->setBackgroundColor(ui::rgb(0x2A2342));
    panel->setCornerRadius(ctx.dp(16));
    panel->setBorder(ctx.dp(1.5), ui::rgb(0xFFD24A));
    background_ = container_->add(std::move(panel));
  }
  blockTaps(*background_);
  auto card = std::make_unique<ui::Image>(ctx.asset("TULVA_ICON_RIDDLE_BACKGROUND_EX_SMALL"));
  card->setContentMode(ui::ContentMode::fill);
  card_ = container_->add(std::move(card));
  blockTaps(*card_);
  buildCardContent(*card_, ctx.dp(kWatcherListTop), ctx.dp(kWatcherListHeight));

  if (hasDrawn_) {
    auto prize = std::make_unique<ui::Label>(kPrizePrefix + rewardTitle_, 15, kOrange);
    prize->setFont(15, true);
    prize->setAlign(ui::TextAlign::center);
    prize_ = container_->add(std::move(prize));
  }
}

void ActiveRiddleUserList::buildAnchorCard() {
  PageContext& ctx = overlay_.page;
  auto card = std::make_unique<ui::Image>(ctx.asset("TULVA_ICON_RIDDLE_BACKGROUND_LARGE"));
  card->setContentMode(ui::ContentMode::fill);
  card_ = container_->add(std::move(card));
  blockTaps(*card_);
  buildCardContent(*card_, ctx.dp(kAnchorListTop),
                   ctx.dp(hasDrawn_ ? kAnchorListHeightWithSwitch : kAnchorListHeight));
  if (hasDrawn_) buildSwitch(*card_);
}

void ActiveRiddleUserList::buildCardContent(ui::View& card, double listTop, double listHeight) {
  PageContext& ctx = overlay_.page;
  const double w = isAnchor_ ? ActiveRiddleAnchor::boardFrame(ctx, true).w : ctx.dp(kCardWidth);

  // Icon and close button where the board underneath has its own, so the
  // card reads as the same board with other content.
  auto* icon = card.add(std::make_unique<ui::Image>(ctx.asset("TULVA_ICON_RIDDLE_ICON")));
  icon->setContentMode(ui::ContentMode::aspectFit);
  auto* close = card.add(std::make_unique<ui::Image>(ctx.asset("TULVA_ICON_RIDDLE_CLOSE")));
  close->setContentMode(ui::ContentMode::aspectFit);
  if (isAnchor_) {
    icon->setFrame({w / 2 - ctx.dp(25), ctx.dp(8), ctx.dp(50), ctx.dp(50)});
    close->setFrame({w - ctx.dp(40), ctx.dp(12), ctx.dp(28), ctx.dp(28)});
  } else {
    icon->setFrame({w / 2 - ctx.dp(28), -ctx.dp(kIconOverhang), ctx.dp(56), ctx.dp(56)});
    close->setFrame({w - ctx.dp(32), ctx.dp(3), ctx.dp(24), ctx.dp(24)});
  }
  close->setTag("riddle_user_list_close");
  close->onTap([this] { onCloseTapped(); });

  const double titleTop = listTop - ctx.dp(32);
  title_ = card.add(std::make_unique<ui::Label>(kGuessersTitle, 17, kTitleColor));
  title_->setFont(17, true);
  title_->setAlign(ui::TextAlign::center);
  title_->setFrame({w / 2 - ctx.dp(60), titleTop, ctx.dp(120), ctx.dp(24)});

  auto* person = card.add(std::make_unique<ui::Image>(ctx.asset("TULVA_ICON_RIDDLE_PERSON")));
  person->setFrame({w / 2 + ctx.dp(50), titleTop + ctx.dp(4), ctx.dp(16), ctx.dp(16)});
  number_ = card.add(std::make_unique<ui::Label>("0", 14, kOrange));
  number_->setFrame({w / 2 + ctx.dp(70), titleTop, ctx.dp(60), ctx.dp(24)});

  const double listLeft = ctx.dp(isAnchor_ ? 20 : 16);
  const double listWidth = w - 2 * listLeft;
  list_ = card.add(std::make_unique<ui::ListView>());
  list_->setClipsToBounds(true);
  list_->setFrame({listLeft, listTop, listWidth, listHeight});
  list_->setDataSource({
      .sectionCount = [] { return 1; },
      .rowCount = [this](int) { return static_cast<int>(shownList().size()); },
      .rowHeight = [this](ui::ListView::Row) { return overlay_.page.dp(kRowHeight); },
      .cellKind = [](ui::ListView::Row) { return std::string("riddle_user_row"); },
      .buildCell = [this](ui::View& cell, ui::ListView::Row row) { buildRow(cell, row.row); },
  });

  noUsers_ = card.add(std::make_unique<ui::Image>(ctx.asset("TULVA_ICON_RIDDLE_NO_USER_HINT")));
  noUsers_->setContentMode(ui::ContentMode::aspectFit);
  noUsers_->setFrame(
      {w / 2 - ctx.dp(55), listTop + listHeight / 2 - ctx.dp(45), ctx.dp(110), ctx.dp(90)});
  noUsers_->setHidden(true);

  auto bar = std::make_unique<ui::View>();
  bar->setBackgroundColor(ui::rgb(0xFFE08A));
  bar->setCornerRadius(ctx.dp(1.5));
  bar->setFrame({ctx.dp(30), listTop + listHeight + ctx.dp(6), w - ctx.dp(60), ctx.dp(3)});
  card.add(std::move(bar));
}

void ActiveRiddleUserList::buildSwitch(ui::View& card) {
  PageContext& ctx = overlay_.page;
  const ui::Rect large = ActiveRiddleAnchor::boardFrame(ctx, true);
  const double sw = ctx.dp(220);
  const double sh = ctx.dp(40);
  const ui::Rect frame{(large.w - sw) / 2, large.h - sh - ctx.dp(14), sw, sh};

  auto* back =
      card.add(std::make_unique<ui::Image>(ctx.asset("TULVA_ICON_RIDDLE_BACKGROUND_SWITCH")));
  back->setContentMode(ui::ContentMode::fill);
  back->setFrame(frame);
  // The knob lies under the labels so the finger always lands on a label.
  knob_ = card.add(std::make_unique<ui::Image>(ctx.asset("TULVA_ICON_RIDDLE_BUTTON_YELLOW_SMALL")));
  knob_->setContentMode(ui::ContentMode::fill);

  auto makeLabel = [&](const char* text, double x, Shown which) {
    auto* label = card.add(std::make_unique<ui::Label>(text, 14, kOtherLabel));
    label->setFont(14, true);
    label->setAlign(ui::TextAlign::center);
    label->setFrame({x, frame.y, sw / 2, sh});
    label->onTap([this, which] { onSwitchTapped(which); });
    return label;
  };
  guessersLabel_ = makeLabel(kGuessersTitle, frame.x, Shown::guessers);
  luckyLabel_ = makeLabel(kLuckyTitle, frame.x + sw / 2, Shown::lucky);
}

void ActiveRiddleUserList::buildRow(ui::View& cell, int index) {
  PageContext& ctx = overlay_.page;
  const Json& list = shownList();
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return;
  const Json& entry = list[static_cast<size_t>(index)];
  const double w = cell.frame().w;
  const double h = cell.frame().h;

  auto* position =
      cell.add(std::make_unique<ui::Label>(std::to_string(index + 1) + ".", 14, kTitleColor));
  position->setAlign(ui::TextAlign::right);
  position->setFrame({0, 0, ctx.dp(34), h});

  const double side = ctx.dp(30);
  auto* avatar = cell.add(std::make_unique<ui::Image>(
      ui::Asset{"", rec::text(entry, "avatar").value_or(std::string())}));
  avatar->setFrame({ctx.dp(42), (h - side) / 2, side, side});
  avatar->setCornerRadius(side / 2);
  avatar->setClipsToBounds(true);
  avatar->setBackgroundColor(ui::rgb(0xEEEEEE));

  auto* name = cell.add(std::make_unique<ui::Label>(shownText(entry, "nickname"), 14, kTitleColor));
  name->setFrame({ctx.dp(82), 0, w - ctx.dp(82), h});
}

void ActiveRiddleUserList::layoutCard() {
  if (root_ == nullptr || container_ == nullptr) return;
  PageContext& ctx = overlay_.page;
  const double sw = ctx.metrics.screenWidth;
  const double sh = ctx.metrics.screenHeight;
  root_->setFrame({0, 0, sw, sh});
  container_->setFrame({0, 0, sw, sh});

  if (isAnchor_) {
    card_->setFrame(ActiveRiddleAnchor::boardFrame(ctx, true));
    return;
  }
  const double cardW = ctx.dp(kCardWidth);
  const double cardH = ctx.dp(kCardHeight);
  const ui::Rect area = isPortraitFullScreen_ ? watcherBandFrame(ctx) : watcherFloatingFrame(ctx);
  double cardX = area.x + ctx.dp(kFloatingCardX);
  if (isPortraitFullScreen_) {
    cardX = area.x + (area.w - cardW) / 2;
    if (background_ != nullptr) {
      background_->setFrame({area.x, area.y + area.h - ctx.dp(kBandPictureHeight), area.w,
                             ctx.dp(kBandPictureHeight)});
    }
  } else if (background_ != nullptr) {
    background_->setFrame(
        {area.x, area.y + ctx.dp(kFloatingPanelTop), area.w, area.h - ctx.dp(kFloatingPanelTop)});
  }
  card_->setFrame({cardX, area.y + ctx.dp(kIconOverhang), cardW, cardH});
  if (prize_ != nullptr) {
    prize_->setFrame({cardX, area.y + ctx.dp(kStripTop), cardW, ctx.dp(kStripHeight)});
  }
}

ui::Rect ActiveRiddleUserList::watcherBandFrame(const PageContext& ctx) {
  const double h = ctx.dp(kBandHeight);
  return {0, ctx.metrics.screenHeight - h, ctx.metrics.screenWidth, h};
}

ui::Rect ActiveRiddleUserList::watcherFloatingFrame(const PageContext& ctx) {
  const double w = ctx.dp(kFloatingWidth);
  const double h = ctx.dp(kFloatingHeight);
  return {(ctx.metrics.screenWidth - w) / 2, (ctx.metrics.screenHeight - h) / 2, w, h};
}

// --- the shown list ---

void ActiveRiddleUserList::onSwitchTapped(Shown which) {
  if (which == shown_) return;
  select(which);
}

void ActiveRiddleUserList::select(Shown which) {
  shown_ = which;
  audienceWinnerSwitch_ = which == Shown::lucky;
  if (knob_ != nullptr && guessersLabel_ != nullptr && luckyLabel_ != nullptr) {
    ui::Label* selected = which == Shown::lucky ? luckyLabel_ : guessersLabel_;
    ui::Label* other = which == Shown::lucky ? guessersLabel_ : luckyLabel_;
    const ui::Rect f = selected->frame();
    const double inset = overlay_.page.dp(3);
    knob_->setFrame({f.x + inset, f.y + inset, f.w - 2 * inset, f.h - 2 * inset});
    selected->setTextColor(kSelectedLabel);
    other->setTextColor(kOtherLabel);
  }
  drawShownList();
}

void ActiveRiddleUserList::drawShownList() {
  if (title_ == nullptr) return;
  title_->setText(shown_ == Shown::lucky ? kLuckyTitle : kGuessersTitle);
  number_->setText(std::to_string(shownList().size()));
  list_->setContentOffset(0);
  list_->reloadData();
  noUsers_->setHidden(!shownList().empty());
}

void ActiveRiddleUserList::reload(const Json& guessUserList) {
  if (root_ == nullptr) return;
  guessUserList_ = listOrEmpty(guessUserList);
  // The new right guessers become the shown list whichever was selected;
  // the title follows so that it never names the other list.
  select(Shown::guessers);
}

// --- close ---

void ActiveRiddleUserList::onCloseTapped() {
  // Handing control back may close this list (the riddle's own onDestroy
  // does); read what decides the hand-back first.
  const bool anchor = isAnchor_;
  const bool drawn = hasDrawn_;
  if (drawn) {
    if (anchor) {
      if (overlay_.active_riddle_anchor != nullptr) overlay_.active_riddle_anchor->onDestroy();
    } else if (overlay_.active_riddle_client != nullptr) {
      overlay_.active_riddle_client->onDestroy();
    }
  }
  if (!anchor && overlay_.active_riddle_client != nullptr) {
    overlay_.active_riddle_client->onHideUserList();
  }
  onDestroy();
}

void ActiveRiddleUserList::onDestroy() {
  if (root_ == nullptr) return;
  ui::View* root = root_;
  root_ = container_ = background_ = nullptr;
  card_ = nullptr;
  prize_ = nullptr;
  title_ = number_ = guessersLabel_ = luckyLabel_ = nullptr;
  list_ = nullptr;
  noUsers_ = knob_ = nullptr;
  root->removeFromParent();

  isAnchor_ = hasDrawn_ = needBackground_ = isPortraitFullScreen_ = false;
  audienceWinnerSwitch_ = false;
  shown_ = Shown::guessers;
  guessUserList_ = Json::array();
  rewardUserList_ = Json::array();
  rewardTitle_.clear();
  // The control panel hides its board under the streamer card; it shows it
  // again (it ignores this while it is not shown or is closing itself).
  if (overlay_.active_riddle_anchor != nullptr) overlay_.active_riddle_anchor->onCoverClosed();
}

// --- layout ---

void ActiveRiddleUserList::updateLayout(bool, bool, double, double) {
  // The page has set the screen metrics already; portrait full screen stays
  // as it was noted at show.
  if (root_ == nullptr) return;
  layoutCard();
}

}  // namespace tulva::overlay
