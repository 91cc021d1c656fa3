#pragma once

#include <string>
#include <vector>

#include "ui/view.h"

namespace tulva::ui {

// One run of text with its own look; a label draws its spans on one line
// unless it allows more.
struct Span {
  std::string text;
  double fontSize = 14;
  Color color = rgb(0x333333);
  bool bold = false;
  bool operator==(const Span&) const = default;
};

enum class TextAlign { left, center, right };

class Label : public View {
 public:
  Label() = default;
  explicit Label(std::string text, double fontSize = 14, Color color = rgb(0x333333));
  Kind kind() const override { return Kind::label; }

  // Replaces the text with one span in the label's default font and colour.
  void setText(std::string text);
  void setSpans(std::vector<Span> spans);
  const std::vector<Span>& spans() const { return spans_; }
  // The spans joined: what a person reads.
  std::string text() const;

  void setFont(double fontSize, bool bold = false);
  void setTextColor(Color color);
  void setAlign(TextAlign align);
  void setLines(int lines);  // 0 wraps without limit

  using View::writeProps;
  void writeProps(Json& out, PropMask props) const override;

 private:
  static constexpr PropMask kSpans = prop::own(0);
  static constexpr PropMask kAlign = prop::own(1);
  static constexpr PropMask kLines = prop::own(2);
  std::vector<Span> spans_;
  double fontSize_ = 14;
  bool bold_ = false;
  Color color_ = rgb(0x333333);
  TextAlign align_ = TextAlign::left;
  int lines_ = 1;
};

}  // namespace tulva::ui
