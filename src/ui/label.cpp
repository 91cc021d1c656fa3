#include "ui/label.h"

namespace tulva::ui {

namespace {
const char* alignName(TextAlign align) {
  switch (align) {
    case TextAlign::left:
      return "left";
    case TextAlign::center:
      return "center";
    case TextAlign::right:
      return "right";
  }
  return "left";
}
}  // namespace

Label::Label(std::string text, double fontSize, Color color) : fontSize_(fontSize), color_(color) {
  setText(std::move(text));
}

void Label::setText(std::string text) {
  setSpans({Span{std::move(text), fontSize_, color_, bold_}});
}

void Label::setSpans(std::vector<Span> spans) {
  if (spans == spans_) return;
  spans_ = std::move(spans);
  changed();
}

std::string Label::text() const {
  std::string joined;
  for (const Span& span : spans_) joined += span.text;
  return joined;
}

void Label::setFont(double fontSize, bool bold) {
  fontSize_ = fontSize;
  bold_ = bold;
  // A single-span label follows its font; styled spans keep their own.
  if (spans_.size() == 1) {
    spans_[0].fontSize = fontSize;
    spans_[0].bold = bold;
  }
  changed();
}

void Label::setTextColor(Color color) {
  color_ = color;
  if (spans_.size() == 1) spans_[0].color = color;
  changed();
}

void Label::setAlign(TextAlign align) {
  align_ = align;
  changed();
}

void Label::setLines(int lines) {
  lines_ = lines;
  changed();
}

void Label::writeProps(Json& out) const {
  View::writeProps(out);
  Json spans = Json::array();
  for (const Span& span : spans_) {
    spans.push_back({{"text", span.text},
                     {"fontSize", span.fontSize},
                     {"color", span.color},
                     {"bold", span.bold}});
  }
  out["spans"] = std::move(spans);
  out["align"] = alignName(align_);
  out["lines"] = lines_;
}

}  // namespace tulva::ui
