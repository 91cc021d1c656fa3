#pragma once

// Builders: a view is added to its parent with its frame, look and handlers
// in one expression, so a page's construction reads as a description of the
// screen rather than a list of setter calls:
//
//   views.close = ui::image(*views.panel, ctx.asset("TULVA_ICON_CLOSE"))
//                     .at(ctx.dp({16, 34, 22, 22}))
//                     .fit()
//                     .onTap(guard_.wrap([this] { onCloseTapped(); }));
//   views.title = ui::label(*views.panel, "投票", kTitleStyle).at(...);
//
// A builder converts to the raw pointer of the view it built (the parent owns
// the view), so the result goes straight into a page's struct of views.
// Styles are plain values defined once per page or widget and reused.

#include <concepts>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/image.h"
#include "ui/label.h"
#include "ui/list_view.h"
#include "ui/misc_views.h"
#include "ui/text_field.h"
#include "ui/view.h"

namespace tulva::ui {

// How a label or a text field draws its text.
struct TextStyle {
  double size = 14;
  Color color = rgb(0x333333);
  bool bold = false;
  TextAlign align = TextAlign::left;
  int lines = 1;  // labels only; 0 wraps without limit

  TextStyle withColor(Color c) const {
    TextStyle s = *this;
    s.color = c;
    return s;
  }
  TextStyle withAlign(TextAlign a) const {
    TextStyle s = *this;
    s.align = a;
    return s;
  }
  TextStyle withLines(int n) const {
    TextStyle s = *this;
    s.lines = n;
    return s;
  }
  TextStyle withSize(double points) const {
    TextStyle s = *this;
    s.size = points;
    return s;
  }
  // A span of `text` in this style (for labels with several runs).
  Span span(std::string text) const { return Span{std::move(text), size, color, bold}; }
};

inline void applyStyle(Label& label, const TextStyle& style) {
  label.setFont(style.size, style.bold);
  label.setTextColor(style.color);
  label.setAlign(style.align);
  label.setLines(style.lines);
}

inline void applyStyle(TextField& field, const TextStyle& style) {
  field.setFont(style.size);
  field.setTextColor(style.color);
  field.setAlign(style.align);
}

template <class T>
class Builder {
 public:
  explicit Builder(T* view) : view_(view) {}

  operator T*() const {
    return view_;
  }  // NOLINT(google-explicit-constructor): the point of a builder
  T* get() const { return view_; }
  T* operator->() const { return view_; }

  // --- every view ---
  Builder& at(Rect frame) {
    view_->setFrame(frame);
    return *this;
  }
  Builder& tag(std::string name) {
    view_->setTag(std::move(name));
    return *this;
  }
  Builder& background(Color color) {
    view_->setBackgroundColor(color);
    return *this;
  }
  Builder& corner(double radius) {
    view_->setCornerRadius(radius);
    return *this;
  }
  Builder& border(double width, Color color) {
    view_->setBorder(width, color);
    return *this;
  }
  Builder& clips() {
    view_->setClipsToBounds(true);
    return *this;
  }
  Builder& hidden(bool isHidden = true) {
    view_->setHidden(isHidden);
    return *this;
  }
  Builder& alpha(double value) {
    view_->setAlpha(value);
    return *this;
  }
  Builder& enabled(bool isEnabled) {
    view_->setEnabled(isEnabled);
    return *this;
  }
  // Touches fall through to what lies below (children still take theirs).
  Builder& passThrough(bool through = true) {
    view_->setPassThrough(through);
    return *this;
  }
  template <class F>
  Builder& onTap(F handler) {
    view_->onTap(std::move(handler));
    return *this;
  }
  template <class F>
  Builder& onLongPress(F handler) {
    view_->onLongPress(std::move(handler));
    return *this;
  }

  // --- images ---
  Builder& fit() requires std::derived_from<T, Image> {
    view_->setContentMode(ContentMode::aspectFit);
    return *this;
  }
  Builder& fill() requires std::derived_from<T, Image> {
    view_->setContentMode(ContentMode::aspectFill);
    return *this;
  }
  Builder& stretch() requires std::derived_from<T, Image> {
    view_->setContentMode(ContentMode::fill);
    return *this;
  }
  Builder& placeholder(Asset asset) requires std::derived_from<T, Image> {
    view_->setPlaceholder(std::move(asset));
    return *this;
  }
  Builder& animated() requires std::derived_from<T, Image> {
    view_->setAnimated(true);
    return *this;
  }

  // --- lists ---
  // One section of `count()` rows of one kind, each `height` tall, filled
  // by `build(cell, index)`.
  template <class Count, class Build>
  Builder& rows(std::string kind, double height, Count count,
                Build build) requires std::derived_from<T, ListView> {
    view_->setDataSource({
        .sectionCount = [] { return 1; },
        .rowCount = [count](int) { return count(); },
        .rowHeight = [height](ListView::Row) { return height; },
        .cellKind = [kind](ListView::Row) { return kind; },
        .buildCell = [build](View& cell, ListView::Row row) { build(cell, row.row); },
    });
    return *this;
  }

  // --- labels and text fields ---
  Builder& style(const TextStyle& textStyle) requires(std::derived_from<T, Label> ||
                                                      std::derived_from<T, TextField>) {
    applyStyle(*view_, textStyle);
    return *this;
  }
  Builder& lines(int count) requires std::derived_from<T, Label> {
    view_->setLines(count);
    return *this;
  }
  Builder& spans(std::vector<Span> runs) requires std::derived_from<T, Label> {
    view_->setSpans(std::move(runs));
    return *this;
  }
  Builder& hint(std::string text) requires std::derived_from<T, TextField> {
    view_->setHint(std::move(text));
    return *this;
  }
  Builder& text(std::string value) requires std::derived_from<T, TextField> {
    view_->setText(std::move(value));
    return *this;
  }
  Builder& maxLength(int characters) requires std::derived_from<T, TextField> {
    view_->setMaxLength(characters);
    return *this;
  }
  Builder& keyboard(Keyboard kind) requires std::derived_from<T, TextField> {
    view_->setKeyboard(kind);
    return *this;
  }

 private:
  T* view_;
};

// Adds a default-constructed `T` to `parent`.
template <class T = View>
Builder<T> add(View& parent) {
  return Builder<T>(parent.add(std::make_unique<T>()));
}

inline Builder<View> view(View& parent) {
  return add<View>(parent);
}

inline Builder<Image> image(View& parent, Asset source) {
  return Builder<Image>(parent.add(std::make_unique<Image>(std::move(source))));
}

inline Builder<Label> label(View& parent, std::string text, const TextStyle& style) {
  auto* made = parent.add(std::make_unique<Label>(std::move(text), style.size, style.color));
  applyStyle(*made, style);
  return Builder<Label>(made);
}

inline Builder<TextField> field(View& parent, const TextStyle& style) {
  auto* made = parent.add(std::make_unique<TextField>());
  applyStyle(*made, style);
  return Builder<TextField>(made);
}

inline Builder<ListView> list(View& parent) {
  return add<ListView>(parent);
}

inline Builder<Scroller> scroller(View& parent) {
  return add<Scroller>(parent);
}

inline Builder<Gradient> gradient(View& parent, std::vector<Color> colors,
                                  Gradient::Direction direction = Gradient::Direction::vertical) {
  auto* made = parent.add(std::make_unique<Gradient>());
  made->setColors(std::move(colors), direction);
  return Builder<Gradient>(made);
}

inline Builder<LoadingIndicator> spinner(View& parent) {
  return add<LoadingIndicator>(parent);
}

inline Builder<SvgaPlayer> svga(View& parent, Asset source, std::int64_t durationMs) {
  auto* made = parent.add(std::make_unique<SvgaPlayer>());
  made->setSource(std::move(source));
  made->setDurationMs(durationMs);
  return Builder<SvgaPlayer>(made);
}

}  // namespace tulva::ui
