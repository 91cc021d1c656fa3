#include "console/tulva_head.h"

#include "foundation/tulva_colors.h"
#include "foundation/tulva_dimens.h"
#include "ui/build.h"

namespace tulva::console {

namespace {
// The title every header shows until its page sets its own.
constexpr const char* TULVA_INTERACTION_TEXT = "互动";

// Item geometry inside the bar, in design units.
constexpr double kBarItemHeight = 44;
constexpr double kButtonWidth = 44;
constexpr double kIconSize = 20;
constexpr double kRightLabelWidth = 80;
constexpr double kRightLabelInset = 15;
constexpr double kFullScreenListDrop = 10;

// The bar's look in one layout.
struct HeadLook {
  ui::Color background;
  // Colours the title and the right label alike.
  ui::Color text;
  const char* backIcon;
  const char* guideIcon;
  const char* newIcon;
};

constexpr HeadLook kFullScreenLook{
    colors::TULVA_COLOR_GAME_HEAD_BG, colors::TULVA_COLOR_GAME_HEAD_TEXT,
    "TULVA_ICON_WHITE_LEFT_ARROW", "TULVA_ICON_WHITE_LEFT_GUIDE", "TULVA_ICON_WHITE_LEFT_ADD"};
constexpr HeadLook kPanelLook{
    colors::TULVA_COLOR_GAME_SMALL_HEAD_BG, colors::TULVA_COLOR_GAME_SMALL_HEAD_TEXT,
    "TULVA_ICON_BLACK_LEFT_ARROW", "TULVA_ICON_BLACK_LEFT_GUIDE", "TULVA_ICON_BLACK_LEFT_ADD"};

const ui::TextStyle kTitleStyle{
    .size = dimens::TULVA_GANE_TEXT_SIZE_16, .bold = true, .align = ui::TextAlign::center};
const ui::TextStyle kRightStyle{.size = dimens::TULVA_GANE_TEXT_SIZE_14,
                                .align = ui::TextAlign::right};
}  // namespace

Head::Head(ConsoleContext& ctx) : ctx_(ctx) {
  const PageContext& page = ctx_.page;
  const bool iosFullScreen =
      page.host.os() == platform::Os::ios && page.metrics.isPortraitFullScreen;
  // At most one of the two offsets is non-zero: `headY_` pushes the whole bar down, `appendY_`
  // makes the bar taller and pushes its items down inside it. Neither goes through `dp`. With one
  // point per design unit, the content height is 88 with the inset, 64 on other iOS full screens
  // and 44 elsewhere.
  headY_ = iosFullScreen && page.metrics.is_iPhoneX ? 44 : 0;
  appendY_ = iosFullScreen && !page.metrics.is_iPhoneX ? 20 : 0;
  headContentHeight_ = page.dp(kBarItemHeight) + appendY_ + headY_;
}

// The result is relative to the panel, so the panel's own x and y are not used. For a panel 375 by
// 600 with a header of 64 and a drop of 10, the list starts at 74 and is 526 high. The panel must
// be taller than that top.
ui::Rect Head::listFrame(const ui::Rect& panel) const {
  const PageContext& page = ctx_.page;
  const bool fullScreen = consoleLayout(page.metrics) == ConsoleLayout::portraitFullScreen;
  const double top = headContentHeight_ + (fullScreen ? page.dp(kFullScreenListDrop) : 0);
  return {0, top, panel.w, panel.h - top};
}

HeadObj Head::show(ui::View& panel, double localWidth, int createType) {
  const PageContext& page = ctx_.page;
  const HeadLook& look = consoleLayout(page.metrics) == ConsoleLayout::portraitFullScreen
                             ? kFullScreenLook
                             : kPanelLook;
  const double itemHeight = page.dp(kBarItemHeight);
  // Centres the icon in its button: (44 - 20) / 2 leaves 12 design units on each side.
  const double iconInset = (page.dp(kButtonWidth) - page.dp(kIconSize)) / 2;
  const ui::Rect iconFrame{iconInset, (itemHeight - page.dp(kIconSize)) / 2, page.dp(kIconSize),
                           page.dp(kIconSize)};

  HeadObj obj;
  obj.bar = ui::view(panel).background(look.background).tag("head");

  // The title goes in first so that the back button, drawn above it, takes
  // the taps on its own area.
  obj.centerLabel = ui::label(*obj.bar, TULVA_INTERACTION_TEXT, kTitleStyle.withColor(look.text))
                        .tag("head_title");

  // Returns the tappable area and stores its icon through `image`. The icon's frame is relative to
  // the area, so `layout` only has to move the area.
  const auto button = [&](const char* icon, const char* tag, ui::Image*& image) {
    ui::View* area = ui::view(*obj.bar).tag(tag);
    image = ui::image(*area, page.asset(icon)).at(iconFrame).fit();
    return area;
  };
  obj.leftBackView = button(look.backIcon, "head_back", obj.leftBackImage);

  if (createType == kRightLabel) {
    obj.rightLabel = ui::label(*obj.bar, "", kRightStyle.withColor(look.text)).tag("head_right");
  } else if (createType == kGuideAndNew) {
    obj.newView = button(look.newIcon, "head_new", obj.newImage);
    obj.guideView = button(look.guideIcon, "head_guide", obj.guideImage);
  }
  // The bar, title and button areas have had no frame set until this call.
  layout(obj, localWidth);
  return obj;
}

void Head::layout(HeadObj& obj, double localWidth) {
  // A null bar means the header was never built or is already closed. Past this check the title
  // and back button need no test of their own, since `show` creates them with every bar.
  if (obj.bar == nullptr) return;
  const PageContext& page = ctx_.page;
  const double itemHeight = page.dp(kBarItemHeight);
  const double buttonWidth = page.dp(kButtonWidth);
  obj.localWidth = localWidth;
  // Taking `headY_` off the height keeps the bar's lower edge at `headContentHeight_`, where page
  // content starts.
  obj.bar->setFrame({0, headY_, localWidth, headContentHeight_ - headY_});
  // The title spans the full width, so it stays centred on the panel whatever buttons stand beside
  // it.
  obj.centerLabel->setFrame({0, appendY_, localWidth, itemHeight});
  obj.leftBackView->setFrame({0, appendY_, buttonWidth, itemHeight});
  if (obj.rightLabel != nullptr) {
    const double width = page.dp(kRightLabelWidth);
    // With a width of 375 and one point per design unit, the label starts at 280 and ends at 360,
    // 15 short of the edge.
    obj.rightLabel->setFrame(
        {localWidth - width - page.dp(kRightLabelInset), appendY_, width, itemHeight});
  }
  if (obj.newView != nullptr) {
    obj.newView->setFrame({localWidth - buttonWidth, appendY_, buttonWidth, itemHeight});
  }
  if (obj.guideView != nullptr) {
    // Sits directly left of the new button: at width 375 the new button starts at 331 and this one
    // at 287.
    obj.guideView->setFrame({localWidth - 2 * buttonWidth, appendY_, buttonWidth, itemHeight});
  }
}

void Head::textCenter(const std::optional<std::string>& text, HeadObj& headObj) {
  // No text leaves the current title standing, whereas an empty string would replace it.
  if (headObj.centerLabel == nullptr || !text) return;
  headObj.centerLabel->setText(*text);
}

void Head::textRight(const std::optional<std::string>& text, HeadObj& headObj) {
  if (headObj.rightLabel == nullptr || !text) return;
  headObj.rightLabel->setText(*text);
}

namespace {
// The part itself, or a stand-in kept on the header object.
template <class Part, class Stored>
Part& partOrDetached(Part* part, std::unique_ptr<Stored>& standIn) {
  if (part != nullptr) return *part;
  if (!standIn) standIn = std::make_unique<Stored>();
  return *standIn;
}
}  // namespace

ui::View& Head::backView(HeadObj& headObj) {
  return partOrDetached<ui::View>(headObj.leftBackView, headObj.detached.backView);
}

ui::Label& Head::centerLabel(HeadObj& headObj) {
  return partOrDetached(headObj.centerLabel, headObj.detached.centerLabel);
}

ui::Label& Head::rightLabel(HeadObj& headObj) {
  return partOrDetached(headObj.rightLabel, headObj.detached.rightLabel);
}

ui::View& Head::guideView(HeadObj& headObj) {
  return partOrDetached<ui::View>(headObj.guideView, headObj.detached.guideView);
}

ui::View& Head::newView(HeadObj& headObj) {
  return partOrDetached<ui::View>(headObj.newView, headObj.detached.newView);
}

void Head::onDestroy(HeadObj& headObj) {
  // The parent test covers a bar already taken out of its panel, but the bar itself must still
  // exist, hence the call before the panel goes.
  if (headObj.bar != nullptr && headObj.bar->parent() != nullptr) headObj.bar->removeFromParent();
  headObj = HeadObj{};
}

}  // namespace tulva::console
