#include "overlay/tulva_active_riddle_anchor_draw.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>

#include "foundation/tulva_record.h"
#include "overlay/riddle_shared.h"
#include "ui/build.h"

namespace tulva::overlay {

namespace {

constexpr const char* kTitleText = "抽奖设置";
constexpr const char* kPrizeHint = "输入奖品名称";
constexpr const char* kNumberHint = "输入抽奖人数";
constexpr const char* kAmongGuessersText = "在猜中用户中抽奖";
constexpr const char* kNoPrizeText = "请填写奖品名称";
constexpr const char* kNoNumberText = "请填写抽奖人数";
constexpr const char* kZeroNumberText = "抽奖人数不能为0";
constexpr const char* kFieldTag = "riddle_anchor_draw";

constexpr int kPrizeMaxLength = 10;
constexpr int kNumberMaxLength = 2;  // at most 99 lucky watchers

// How far the panel rises in landscape while a field is edited, so that the
// keyboard leaves it in sight; the number field sits lower, so more.
constexpr double kPrizeLift = 40;
constexpr double kNumberLift = 80;
constexpr std::int64_t kLiftMs = 250;

const ui::TextStyle kTitleStyle{
    .size = 18, .color = riddle::kBrown, .bold = true, .align = ui::TextAlign::center};
const ui::TextStyle kFieldStyle{.size = 15, .color = riddle::kBrown};
const ui::TextStyle kNoteStyle{.size = 13, .color = riddle::kGrey};
const ui::TextStyle kButtonStyle{
    .size = 17, .color = riddle::kBlack, .bold = true, .align = ui::TextAlign::center};
constexpr double kHintFont = 14;

ui::Animation translationTo(double y) {
  ui::Animation a;
  a.property = ui::Animation::Property::translation;
  a.toY = y;
  a.durationMs = kLiftMs;
  return a;
}

// The number a text of digits spells; nothing for anything else ("", "-1",
// "1.5", "a"). Digits only, so the value always fits.
std::optional<int> digitsValue(const std::string& text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return std::stoi(text);
}

// A prize or number handed back after a failed draw, as the field shows it.
std::optional<std::string> fieldText(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  if (value.is_number() && std::isfinite(value.get<double>())) {
    return std::to_string(static_cast<long long>(value.get<double>()));
  }
  return std::nullopt;
}

}  // namespace

ActiveRiddleAnchorDraw::~ActiveRiddleAnchorDraw() {
  guard_.close();
  if (views_) views_->root->removeFromParent();
}

// --- open ---

ui::View* ActiveRiddleAnchorDraw::show(int _guessCount, const Json& _awardTitle,
                                       const Json& _awardCount, const Json& _errorInfo) {
  state_.guessCount = std::max(0, _guessCount);
  if (_errorInfo.is_string()) {
    state_.errorInfo = _errorInfo.get<std::string>();
    if (auto title = fieldText(_awardTitle)) state_.awardTitle = *title;
    if (auto count = fieldText(_awardCount)) state_.awardCount = *count;
  }
  if (!views_) views_.emplace(Views{}).root = ui::view(overlay_.page.scene.root()).passThrough();
  buildBoard();
  layout();
  if (state_.errorInfo.has_value()) {
    views_->prizeField->setText(state_.awardTitle.value_or(std::string()));
    views_->numberField->setText(state_.awardCount.value_or(std::string()));
    showHint(*state_.errorInfo);
  }
  return views_->root;
}

void ActiveRiddleAnchorDraw::buildBoard() {
  PageContext& ctx = overlay_.page;
  Views& v = *views_;
  // One board at a time: a second show replaces the first.
  if (v.container != nullptr) v.container->removeFromParent();
  if (v.editingLayer != nullptr) v.editingLayer->removeFromParent();
  v.editingLayer = nullptr;
  v.editingField = nullptr;

  const ui::Rect place = riddle::anchorBoardFrame(ctx, true);
  const double w = place.w;
  const double h = place.h;

  v.container = ui::view(*v.root).passThrough();
  // Under the hint bubble, which stays on top of every board.
  if (v.hint.showing()) v.root->bringToFront(v.hint.view());

  // The ended board underneath takes no taps through this one.
  v.board =
      ui::image(*v.container, ctx.asset("TULVA_ICON_RIDDLE_BACKGROUND_LARGE")).stretch().onTap([] {
      });
  ui::View& board = *v.board;
  ui::image(board, ctx.asset("TULVA_ICON_RIDDLE_ICON"))
      .at({w / 2 - ctx.dp(25), ctx.dp(8), ctx.dp(50), ctx.dp(50)});
  ui::image(board, ctx.asset("TULVA_ICON_RIDDLE_CLOSE"))
      .at({w - ctx.dp(40), ctx.dp(12), ctx.dp(28), ctx.dp(28)})
      .onTap(guard_.wrap([this] { onDestroy(); }));
  ui::label(board, kTitleText, kTitleStyle).at({0, ctx.dp(66), w, ctx.dp(26)});

  v.prizeField = addField(board, {ctx.dp(32), ctx.dp(112), w - ctx.dp(64), ctx.dp(44)},
                          "TULVA_ICON_RIDDLE_TEXT_LARGE", kPrizeHint, kPrizeMaxLength,
                          ui::Keyboard::text, kPrizeLift);
  v.numberField = addField(board, ctx.dp({32, 172, 130, 44}), "TULVA_ICON_RIDDLE_TEXT_SMALL",
                           kNumberHint, kNumberMaxLength, ui::Keyboard::number, kNumberLift);
  v.numberField->onEndEditing(guard_.wrap([this](const std::string&) {
    applyBound();
    onEndEditing();
  }));

  ui::label(board, kAmongGuessersText, kNoteStyle)
      .at({ctx.dp(34), ctx.dp(226), w - ctx.dp(68), ctx.dp(20)});

  auto drawButton = ui::image(board, ctx.asset("TULVA_ICON_RIDDLE_DRAW"))
                        .stretch()
                        .at({(w - ctx.dp(200)) / 2, h - ctx.dp(76), ctx.dp(200), ctx.dp(48)});
  ui::label(*drawButton, riddle::kDrawText, kButtonStyle).at(ctx.dp({0, 0, 200, 48}));
  drawButton.onTap(guard_.wrap([this] { onDrawTapped(); }));
}

ui::TextField* ActiveRiddleAnchorDraw::addField(ui::View& board, ui::Rect frame,
                                                const char* picture, const char* hint,
                                                int maxLength, ui::Keyboard keyboard,
                                                double liftDesignUnits) {
  PageContext& ctx = overlay_.page;
  ui::Image* frameImage = ui::image(board, ctx.asset(picture)).stretch().at(frame);
  ui::TextField* field = ui::field(*frameImage, kFieldStyle)
                             .at({ctx.dp(12), 0, frame.w - ctx.dp(24), frame.h})
                             .hint(hint)
                             .maxLength(maxLength)
                             .keyboard(keyboard)
                             .tag(kFieldTag);
  field->onBeginEditing(
      guard_.wrap([this, field, liftDesignUnits] { onBeginEditing(field, liftDesignUnits); }));
  field->onEndEditing(guard_.wrap([this](const std::string&) { onEndEditing(); }));
  return field;
}

// --- the inputs ---

void ActiveRiddleAnchorDraw::applyBound() {
  if (!views_) return;
  const auto number = digitsValue(views_->numberField->text());
  if (number.has_value() && *number > state_.guessCount) {
    views_->numberField->setText(std::to_string(state_.guessCount));
  }
}

void ActiveRiddleAnchorDraw::onDrawTapped() {
  if (!views_) return;
  // A tap that lands while the number is still being typed (no layer on
  // Android) gets the same bound as leaving the field.
  applyBound();
  const std::string prize = views_->prizeField->text();
  const std::string numberText = views_->numberField->text();
  if (prize.empty()) return showHint(kNoPrizeText);
  const auto number = digitsValue(numberText);
  // Anything that does not spell a number asks for one, like an empty field.
  if (!number.has_value()) return showHint(kNoNumberText);
  if (*number == 0) return showHint(kZeroNumberText);
  onDestroy();
  owner_.startDraw(prize, *number);
}

// --- keyboard ---

void ActiveRiddleAnchorDraw::onBeginEditing(ui::TextField* field, double liftDesignUnits) {
  if (!views_) return;
  PageContext& ctx = overlay_.page;
  views_->editingField = field;
  if (ctx.host.os() != platform::Os::ios) return;
  if (views_->editingLayer == nullptr) {
    // iOS keeps the keyboard up until something ends the editing: a tap
    // anywhere over the panel does.
    views_->editingLayer = ui::view(*views_->root)
                               .at({0, 0, ctx.metrics.screenWidth, ctx.metrics.screenHeight})
                               .tag("riddle_anchor_draw_keyboard_layer")
                               .onTap(guard_.wrap([this] { endEditingByLayer(); }));
  }
  if (!ctx.metrics.isPortrait) {
    views_->container->animate(translationTo(-ctx.dp(liftDesignUnits)));
  }
}

void ActiveRiddleAnchorDraw::onEndEditing() {
  if (!views_) return;
  views_->editingField = nullptr;
  if (views_->editingLayer != nullptr) {
    views_->editingLayer->removeFromParent();
    views_->editingLayer = nullptr;
  }
  if (views_->container->translationY() != 0) views_->container->animate(translationTo(0));
}

void ActiveRiddleAnchorDraw::endEditingByLayer() {
  overlay_.page.host.hideKeyboard();
  if (views_ && views_->editingField != nullptr) {
    views_->editingField->endEditing();  // runs onEndEditing, which removes the layer
  } else {
    onEndEditing();
  }
}

// --- hint bubble ---

void ActiveRiddleAnchorDraw::showHint(const std::string& text) {
  if (!views_ || views_->hint.showing()) return;
  PageContext& ctx = overlay_.page;
  const double w = ctx.textWidth(text, kHintFont) + ctx.dp(32);
  const double h = ctx.dp(34);
  const ui::Rect board = riddle::anchorBoardFrame(ctx, true);
  // Just above the board in portrait; near the top of the short landscape
  // screen, where the board leaves no room above it.
  const double y =
      ctx.metrics.isPortrait ? std::max(ctx.dp(8), board.y - h - ctx.dp(8)) : ctx.dp(8);
  views_->hint.show(*views_->root, text, kHintFont, {(ctx.metrics.screenWidth - w) / 2, y, w, h},
                    guard_);
}

// --- close ---

void ActiveRiddleAnchorDraw::onDestroy() {
  if (!views_) return;
  if (views_->editingField != nullptr) overlay_.page.host.hideKeyboard();
  guard_.close();
  views_->root->removeFromParent();
  views_.reset();
  state_ = {};
  // However the panel closes, the board it covered is seen again (unless a
  // draw has just taken it over, or the control panel itself is closing).
  owner_.onDrawPanelClosed();
}

// --- layout ---

void ActiveRiddleAnchorDraw::layout() {
  if (!views_) return;
  PageContext& ctx = overlay_.page;
  const ui::Rect screen{0, 0, ctx.metrics.screenWidth, ctx.metrics.screenHeight};
  views_->root->setFrame(screen);
  views_->container->setFrame(screen);
  if (views_->editingLayer != nullptr) views_->editingLayer->setFrame(screen);
  views_->board->setFrame(riddle::anchorBoardFrame(ctx, true));
}

void ActiveRiddleAnchorDraw::updateLayout(bool, bool, double, double) {
  layout();
}

}  // namespace tulva::overlay
