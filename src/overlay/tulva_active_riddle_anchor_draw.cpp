#include "overlay/tulva_active_riddle_anchor_draw.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>

#include "foundation/tulva_record.h"
#include "overlay/tulva_active_riddle_anchor.h"

namespace tulva::overlay {

namespace {

constexpr const char* kTitleText = "抽奖设置";
constexpr const char* kPrizeHint = "输入奖品名称";
constexpr const char* kNumberHint = "输入抽奖人数";
constexpr const char* kAmongGuessersText = "在猜中用户中抽奖";
constexpr const char* kDrawText = "开奖";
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

constexpr ui::Color kDark = ui::rgb(0x7A3B00);
constexpr ui::Color kGrey = ui::rgb(0x888888);

// The number a text of digits spells; nothing for anything else ("", "-1",
// "1.5", "a"). Digits only, so the value always fits.
ui::Animation translationTo(double y) {
  ui::Animation a;
  a.property = ui::Animation::Property::translation;
  a.toY = y;
  a.durationMs = kLiftMs;
  return a;
}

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
  if (root_ != nullptr) root_->removeFromParent();
}

// --- open ---

ui::View* ActiveRiddleAnchorDraw::show(int _guessCount, const Json& _awardTitle,
                                       const Json& _awardCount, const Json& _errorInfo) {
  PageContext& ctx = overlay_.page;
  guessCount_ = std::max(0, _guessCount);
  if (_errorInfo.is_string()) {
    errorInfo_ = _errorInfo.get<std::string>();
    if (auto title = fieldText(_awardTitle)) awardTitle_ = *title;
    if (auto count = fieldText(_awardCount)) awardCount_ = *count;
  }
  if (root_ == nullptr) {
    auto root = std::make_unique<ui::View>();
    root->setPassThrough(true);
    root_ = ctx.scene.root().add(std::move(root));
  }
  buildBoard();
  layout();
  if (errorInfo_.has_value()) {
    prizeField_->setText(awardTitle_.value_or(std::string()));
    numberField_->setText(awardCount_.value_or(std::string()));
    showHint(*errorInfo_);
  }
  return root_;
}

void ActiveRiddleAnchorDraw::buildBoard() {
  PageContext& ctx = overlay_.page;
  // One board at a time: a second show replaces the first.
  if (container_ != nullptr) container_->removeFromParent();
  if (editingLayer_ != nullptr) editingLayer_->removeFromParent();
  container_ = editingLayer_ = nullptr;
  board_ = nullptr;
  prizeField_ = numberField_ = editingField_ = nullptr;

  auto dp = [&](double v) {
    return ctx.dp(v);
  };
  const ui::Rect place = ActiveRiddleAnchor::boardFrame(ctx, true);
  const double w = place.w;
  const double h = place.h;

  auto container = std::make_unique<ui::View>();
  container->setPassThrough(true);
  container_ = root_->add(std::move(container));
  // Under the hint bubble, which stays on top of every board.
  if (hint_.showing()) root_->bringToFront(hint_.view());

  board_ =
      container_->add(std::make_unique<ui::Image>(ctx.asset("TULVA_ICON_RIDDLE_BACKGROUND_LARGE")));
  board_->setContentMode(ui::ContentMode::fill);
  board_->onTap([] {});  // the ended board underneath takes no taps through it

  auto* icon = board_->add(std::make_unique<ui::Image>(ctx.asset("TULVA_ICON_RIDDLE_ICON")));
  icon->setFrame({w / 2 - dp(25), dp(8), dp(50), dp(50)});

  auto* close = board_->add(std::make_unique<ui::Image>(ctx.asset("TULVA_ICON_RIDDLE_CLOSE")));
  close->setFrame({w - dp(40), dp(12), dp(28), dp(28)});
  close->onTap(guard_.wrap([this] { onDestroy(); }));

  auto* title = board_->add(std::make_unique<ui::Label>(kTitleText, 18, kDark));
  title->setFont(18, true);
  title->setAlign(ui::TextAlign::center);
  title->setFrame({0, dp(66), w, dp(26)});

  prizeField_ =
      addField(*board_, {dp(32), dp(112), w - dp(64), dp(44)}, "TULVA_ICON_RIDDLE_TEXT_LARGE",
               kPrizeHint, kPrizeMaxLength, ui::Keyboard::text, kPrizeLift);
  numberField_ =
      addField(*board_, {dp(32), dp(172), dp(130), dp(44)}, "TULVA_ICON_RIDDLE_TEXT_SMALL",
               kNumberHint, kNumberMaxLength, ui::Keyboard::number, kNumberLift);
  numberField_->onEndEditing(guard_.wrap([this](const std::string&) {
    applyBound();
    onEndEditing();
  }));

  auto* among = board_->add(std::make_unique<ui::Label>(kAmongGuessersText, 13, kGrey));
  among->setFrame({dp(34), dp(226), w - dp(68), dp(20)});

  auto* drawButton = board_->add(std::make_unique<ui::Image>(ctx.asset("TULVA_ICON_RIDDLE_DRAW")));
  drawButton->setContentMode(ui::ContentMode::fill);
  drawButton->setFrame({(w - dp(200)) / 2, h - dp(76), dp(200), dp(48)});
  auto* drawLabel = drawButton->add(std::make_unique<ui::Label>(kDrawText, 17, ui::rgb(0x000000)));
  drawLabel->setFont(17, true);
  drawLabel->setAlign(ui::TextAlign::center);
  drawLabel->setFrame({0, 0, dp(200), dp(48)});
  drawButton->onTap(guard_.wrap([this] { onDrawTapped(); }));
}

ui::TextField* ActiveRiddleAnchorDraw::addField(ui::View& board, ui::Rect frame,
                                                const char* picture, const char* hint,
                                                int maxLength, ui::Keyboard keyboard,
                                                double liftDesignUnits) {
  PageContext& ctx = overlay_.page;
  auto* frameImage = board.add(std::make_unique<ui::Image>(ctx.asset(picture)));
  frameImage->setContentMode(ui::ContentMode::fill);
  frameImage->setFrame(frame);
  auto* field = frameImage->add(std::make_unique<ui::TextField>());
  field->setFrame({ctx.dp(12), 0, frame.w - ctx.dp(24), frame.h});
  field->setHint(hint);
  field->setMaxLength(maxLength);
  field->setKeyboard(keyboard);
  field->setFont(15);
  field->setTextColor(kDark);
  field->setTag(kFieldTag);
  field->onBeginEditing(
      guard_.wrap([this, field, liftDesignUnits] { onBeginEditing(field, liftDesignUnits); }));
  field->onEndEditing(guard_.wrap([this](const std::string&) { onEndEditing(); }));
  return field;
}

// --- the inputs ---

void ActiveRiddleAnchorDraw::applyBound() {
  if (numberField_ == nullptr) return;
  const auto number = digitsValue(numberField_->text());
  if (number.has_value() && *number > guessCount_) {
    numberField_->setText(std::to_string(guessCount_));
  }
}

void ActiveRiddleAnchorDraw::onDrawTapped() {
  if (prizeField_ == nullptr || numberField_ == nullptr) return;
  // A tap that lands while the number is still being typed (no layer on
  // Android) gets the same bound as leaving the field.
  applyBound();
  const std::string prize = prizeField_->text();
  const std::string numberText = numberField_->text();
  if (prize.empty()) {
    showHint(kNoPrizeText);
    return;
  }
  const auto number = digitsValue(numberText);
  if (numberText.empty() || !number.has_value()) {
    // Anything that does not spell a number asks for one, like an empty field.
    showHint(kNoNumberText);
    return;
  }
  if (*number == 0) {
    showHint(kZeroNumberText);
    return;
  }
  ActiveRiddleAnchor* anchor = overlay_.active_riddle_anchor;
  onDestroy();
  if (anchor != nullptr) anchor->startDraw(prize, *number);
}

// --- keyboard ---

void ActiveRiddleAnchorDraw::onBeginEditing(ui::TextField* field, double liftDesignUnits) {
  if (root_ == nullptr) return;
  PageContext& ctx = overlay_.page;
  editingField_ = field;
  if (ctx.host.os() != platform::Os::ios) return;
  if (editingLayer_ == nullptr) {
    // iOS keeps the keyboard up until something ends the editing: a tap
    // anywhere over the panel does.
    auto layer = std::make_unique<ui::View>();
    layer->setFrame({0, 0, ctx.metrics.screenWidth, ctx.metrics.screenHeight});
    layer->setTag("riddle_anchor_draw_keyboard_layer");
    layer->onTap(guard_.wrap([this] { endEditingByLayer(); }));
    editingLayer_ = root_->add(std::move(layer));
  }
  if (!ctx.metrics.isPortrait) {
    container_->animate(translationTo(-ctx.dp(liftDesignUnits)));
  }
}

void ActiveRiddleAnchorDraw::onEndEditing() {
  if (root_ == nullptr) return;
  editingField_ = nullptr;
  if (editingLayer_ != nullptr) {
    editingLayer_->removeFromParent();
    editingLayer_ = nullptr;
  }
  if (container_->translationY() != 0) {
    container_->animate(translationTo(0));
  }
}

void ActiveRiddleAnchorDraw::endEditingByLayer() {
  overlay_.page.host.hideKeyboard();
  if (editingField_ != nullptr) {
    editingField_->endEditing();  // runs onEndEditing, which removes the layer
  } else {
    onEndEditing();
  }
}

// --- hint bubble ---

void ActiveRiddleAnchorDraw::showHint(const std::string& text) {
  if (root_ == nullptr || hint_.showing()) return;
  PageContext& ctx = overlay_.page;
  const double fontSize = 14;
  const double textWidth = ctx.host.measureTextWidth(text, fontSize)
                               .value_or(fontSize * static_cast<double>(ui::utf8Length(text)));
  const double w = textWidth + ctx.dp(32);
  const double h = ctx.dp(34);
  const ui::Rect board = ActiveRiddleAnchor::boardFrame(ctx, true);
  // Just above the board in portrait; near the top of the short landscape
  // screen, where the board leaves no room above it.
  const double y =
      ctx.metrics.isPortrait ? std::max(ctx.dp(8), board.y - h - ctx.dp(8)) : ctx.dp(8);
  hint_.show(*root_, text, fontSize, {(ctx.metrics.screenWidth - w) / 2, y, w, h}, guard_);
}

// --- close ---

void ActiveRiddleAnchorDraw::onDestroy() {
  if (root_ == nullptr) return;
  ui::View* root = root_;
  root_ = nullptr;
  if (editingField_ != nullptr) overlay_.page.host.hideKeyboard();
  guard_.close();
  root->removeFromParent();
  container_ = editingLayer_ = nullptr;
  board_ = nullptr;
  prizeField_ = numberField_ = editingField_ = nullptr;
  hint_.forget();
  guessCount_ = 0;
  awardTitle_.reset();
  awardCount_.reset();
  errorInfo_.reset();
  // However the panel closes, the board it covered is seen again (unless a
  // draw has just taken it over, or the control panel itself is closing).
  if (overlay_.active_riddle_anchor != nullptr) overlay_.active_riddle_anchor->onCoverClosed();
}

// --- layout ---

void ActiveRiddleAnchorDraw::layout() {
  if (root_ == nullptr) return;
  PageContext& ctx = overlay_.page;
  const ui::Rect screen{0, 0, ctx.metrics.screenWidth, ctx.metrics.screenHeight};
  root_->setFrame(screen);
  container_->setFrame(screen);
  if (editingLayer_ != nullptr) editingLayer_->setFrame(screen);
  board_->setFrame(ActiveRiddleAnchor::boardFrame(ctx, true));
}

void ActiveRiddleAnchorDraw::updateLayout(bool, bool, double, double) {
  layout();
}

}  // namespace tulva::overlay
