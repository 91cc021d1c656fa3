/*
 * Keeps text as a list of styled spans and writes it as JSON for the properties a caller asks for.
 * A default font and colour live beside the spans: setText builds one span from them, while
 * setSpans brings its own looks. Text, font and colour changes mark the same bit, so any of them
 * sends the whole span list again.
 */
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

// Font size and colour are set before the body because setText copies them into the span. An empty
// text still makes one span, so later font changes reach it.
Label::Label(std::string text, double fontSize, Color color) : fontSize_(fontSize), color_(color) {
  setText(std::move(text));
}

void Label::setText(std::string text) {
  // The common update (a count, a status line) keeps the one span's look:
  // compare in place rather than building a vector of spans.
  if (spans_.size() == 1 && spans_[0].text == text && spans_[0].fontSize == fontSize_ &&
      spans_[0].color == color_ && spans_[0].bold == bold_) {
    return;
  }
  setSpans({Span{std::move(text), fontSize_, color_, bold_}});
}

void Label::setSpans(std::vector<Span> spans) {
  if (spans == spans_) return;
  spans_ = std::move(spans);
  changed(kSpans);
}

std::string Label::text() const {
  std::string joined;
  for (const Span& span : spans_) joined += span.text;
  return joined;
}

void Label::setFont(double fontSize, bool bold) {
  // Stored even when no span changes, since the next setText reads them.
  fontSize_ = fontSize;
  bold_ = bold;
  // A single-span label follows its font; styled spans keep their own.
  if (spans_.size() == 1 && (spans_[0].fontSize != fontSize || spans_[0].bold != bold)) {
    spans_[0].fontSize = fontSize;
    spans_[0].bold = bold;
    changed(kSpans);
  }
}

void Label::setTextColor(Color color) {
  // With several spans this only changes the colour that the next setText will use.
  color_ = color;
  if (spans_.size() == 1 && spans_[0].color != color) {
    spans_[0].color = color;
    changed(kSpans);
  }
}

void Label::setAlign(TextAlign align) {
  if (align == align_) return;
  align_ = align;
  changed(kAlign);
}

void Label::setLines(int lines) {
  if (lines == lines_) return;
  lines_ = lines;
  changed(kLines);
}

void Label::writeProps(Json& out, PropMask props) const {
  View::writeProps(out, props);
  if (props & kSpans) {
    Json spans = Json::array();
    for (const Span& span : spans_) {
      Json entry = Json::object();
      entry["text"] = span.text;
      entry["fontSize"] = span.fontSize;
      entry["color"] = span.color;
      entry["bold"] = span.bold;
      spans.push_back(std::move(entry));
    }
    out["spans"] = std::move(spans);
  }
  if (props & kAlign) out["align"] = alignName(align_);
  if (props & kLines) out["lines"] = lines_;
}

}  // namespace tulva::ui
