#include "ui/text_field.h"

namespace tulva::ui {

namespace {
bool isContinuation(unsigned char c) {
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
  hint_ = std::move(hint);
  changed();
}

void TextField::setText(std::string text) {
  text_ = truncateUtf8(text, maxLength_);
  changed();
}

void TextField::setMaxLength(int maxLength) {
  maxLength_ = maxLength;
  changed();
}

void TextField::setKeyboard(Keyboard keyboard) {
  keyboard_ = keyboard;
  changed();
}

void TextField::setFont(double fontSize) {
  fontSize_ = fontSize;
  changed();
}

void TextField::setTextColor(Color color) {
  color_ = color;
  changed();
}

void TextField::setAlign(TextAlign align) {
  align_ = align;
  changed();
}

void TextField::beginEditing() {
  if (editing_) return;
  editing_ = true;
  changed();
  if (onBegin_) {
    auto handler = onBegin_;
    handler();
  }
}

void TextField::editText(const std::string& text) {
  const std::string cut = truncateUtf8(text, maxLength_);
  if (cut == text_) return;
  text_ = cut;
  changed();
  if (onChange_) {
    auto handler = onChange_;
    handler(text_);
  }
}

void TextField::endEditing() {
  if (!editing_) return;
  editing_ = false;
  changed();
  if (onEnd_) {
    auto handler = onEnd_;
    handler(text_);
  }
}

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

void TextField::writeProps(Json& out) const {
  View::writeProps(out);
  out["hint"] = hint_;
  out["text"] = text_;
  out["maxLength"] = maxLength_;
  out["keyboard"] = keyboard_ == Keyboard::number ? "number" : "text";
  out["fontSize"] = fontSize_;
  out["color"] = color_;
  out["align"] = align_ == TextAlign::center  ? "center"
                 : align_ == TextAlign::right ? "right"
                                              : "left";
  out["editing"] = editing_;
}

}  // namespace tulva::ui
