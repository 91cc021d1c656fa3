/*
 * Holds the text, look and editing state of an input field, and cuts text by UTF-8 code points.
 * Code sets the text silently through setText(), while typing runs through beginEditing(),
 * editText() and endEditing(), which update the state, mark it as changed and then call the
 * handler. Both paths apply the length limit before comparing with the current text.
 */
#include "ui/text_field.h"

namespace tulva::ui {

namespace {
bool isContinuation(unsigned char c) {
  // UTF-8 continuation bytes have the form 10xxxxxx.
  return (c & 0xC0) == 0x80;
}
}  // namespace

int utf8Length(const std::string& text) {
  int count = 0;
  for (unsigned char c : text) {
    if (!isContinuation(c)) ++count;
  }
  return count;
}

// Cuts at the first byte of the character past the limit, so no sequence is split. With maxChars
// 2, "aéb" (4 bytes) is cut at byte 3 and leaves "aé". Zero or less returns the text whole.
std::string truncateUtf8(const std::string& text, int maxChars) {
  if (maxChars <= 0) return text;
  int seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (isContinuation(static_cast<unsigned char>(text[i]))) continue;
    if (seen == maxChars) return text.substr(0, i);
    ++seen;
  }
  return text;
}

void TextField::setHint(std::string hint) {
  if (hint == hint_) return;
  hint_ = std::move(hint);
  changed(kHint);
}

void TextField::setText(std::string text) {
  std::string cut = truncateUtf8(text, maxLength_);
  if (cut == text_) return;
  text_ = std::move(cut);
  changed(kText);
}

void TextField::setMaxLength(int maxLength) {
  if (maxLength == maxLength_) return;
  maxLength_ = maxLength;
  changed(kMaxLength);
}

void TextField::setKeyboard(Keyboard keyboard) {
  if (keyboard == keyboard_) return;
  keyboard_ = keyboard;
  changed(kKeyboard);
}

void TextField::setFont(double fontSize) {
  if (fontSize == fontSize_) return;
  fontSize_ = fontSize;
  changed(kFontSize);
}

void TextField::setTextColor(Color color) {
  if (color == color_) return;
  color_ = color;
  changed(kColor);
}

void TextField::setAlign(TextAlign align) {
  if (align == align_) return;
  align_ = align;
  changed(kAlign);
}

void TextField::beginEditing() {
  if (editing_) return;
  editing_ = true;
  changed(kEditing);
  if (onBegin_) {
    // Called through a copy, as the handler may set a new onBegin_ while it runs. editing_ is
    // already true, so a nested beginEditing() returns at once.
    auto handler = onBegin_;
    handler();
  }
}

void TextField::editText(const std::string& text) {
  const std::string cut = truncateUtf8(text, maxLength_);
  if (cut == text_) return;
  text_ = cut;
  changed(kText);
  if (onChange_) {
    auto handler = onChange_;
    handler(text_);
  }
}

void TextField::endEditing() {
  if (!editing_) return;
  editing_ = false;
  changed(kEditing);
  if (onEnd_) {
    auto handler = onEnd_;
    handler(text_);
  }
}

// A text field takes taps even with no onTap handler, because perform() turns them into the start
// of an edit.
bool TextField::handles(Gesture gesture) const {
  return gesture == Gesture::tap || View::handles(gesture);
}

void TextField::perform(Gesture gesture) {
  if (gesture == Gesture::tap) {
    beginEditing();
    return;
  }
  View::perform(gesture);
}

void TextField::writeProps(Json& out, PropMask props) const {
  View::writeProps(out, props);
  if (props & kHint) out["hint"] = hint_;
  if (props & kText) out["text"] = text_;
  if (props & kMaxLength) out["maxLength"] = maxLength_;
  if (props & kKeyboard) out["keyboard"] = keyboard_ == Keyboard::number ? "number" : "text";
  if (props & kFontSize) out["fontSize"] = fontSize_;
  if (props & kColor) out["color"] = color_;
  if (props & kAlign) {
    out["align"] = align_ == TextAlign::center  ? "center"
                   : align_ == TextAlign::right ? "right"
                                                : "left";
  }
  if (props & kEditing) out["editing"] = editing_;
}

}  // namespace tulva::ui
