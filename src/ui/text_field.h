#pragma once

#include <functional>
#include <string>

#include "ui/label.h"
#include "ui/view.h"

namespace tulva::ui {

enum class Keyboard { text, number };

class TextField : public View {
 public:
  Kind kind() const override { return Kind::textField; }

  void setHint(std::string hint);
  const std::string& hint() const { return hint_; }
  // Sets the text from code; no editing callback runs.
  void setText(std::string text);
  const std::string& text() const { return text_; }
  // Counted in characters (code points), as a keyboard counts them; 0 means no limit.
  void setMaxLength(int maxLength);
  int maxLength() const { return maxLength_; }
  void setKeyboard(Keyboard keyboard);
  void setFont(double fontSize);
  void setTextColor(Color color);
  void setAlign(TextAlign align);

  void onBeginEditing(std::function<void()> handler) { onBegin_ = std::move(handler); }
  void onTextChanged(std::function<void(const std::string&)> handler) {
    onChange_ = std::move(handler);
  }
  void onEndEditing(std::function<void(const std::string&)> handler) {
    onEnd_ = std::move(handler);
  }

  // --- keyboard input, as a host delivers it ---
  void beginEditing();
  // Replaces the text as typing would; the length limit cuts what is too long.
  void editText(const std::string& text);
  void endEditing();
  bool editing() const { return editing_; }

  bool handles(Gesture gesture) const override;
  void perform(Gesture gesture) override;
  using View::writeProps;
  void writeProps(Json& out, PropMask props) const override;

 private:
  static constexpr PropMask kHint = prop::own(0);
  static constexpr PropMask kText = prop::own(1);
  static constexpr PropMask kMaxLength = prop::own(2);
  static constexpr PropMask kKeyboard = prop::own(3);
  static constexpr PropMask kFontSize = prop::own(4);
  static constexpr PropMask kColor = prop::own(5);
  static constexpr PropMask kAlign = prop::own(6);
  static constexpr PropMask kEditing = prop::own(7);
  std::string hint_;
  std::string text_;
  int maxLength_ = 0;
  Keyboard keyboard_ = Keyboard::text;
  double fontSize_ = 14;
  Color color_ = rgb(0x333333);
  TextAlign align_ = TextAlign::left;
  bool editing_ = false;
  std::function<void()> onBegin_;
  std::function<void(const std::string&)> onChange_;
  std::function<void(const std::string&)> onEnd_;
};

// Cuts `text` to at most `maxChars` UTF-8 code points.
std::string truncateUtf8(const std::string& text, int maxChars);
// Number of UTF-8 code points.
int utf8Length(const std::string& text);

}  // namespace tulva::ui
