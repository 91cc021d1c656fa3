#pragma once

#include <string>

#include "ui/view.h"

namespace tulva::ui {

// A picture known by the constant that names it (for transcripts and tests)
// and by the address a renderer loads.
struct Asset {
  std::string name;  // "TULVA_ICON_VOTE_CROWN", or empty for a plain address
  std::string url;
  bool operator==(const Asset&) const = default;
};

enum class ContentMode { fill, aspectFit, aspectFill };

class Image : public View {
 public:
  Image() = default;
  explicit Image(Asset source) : source_(std::move(source)) {}
  Kind kind() const override { return Kind::image; }

  void setSource(Asset source);
  const Asset& source() const { return source_; }
  // Shown until the source has loaded (or when it fails).
  void setPlaceholder(Asset placeholder);
  const Asset& placeholder() const { return placeholder_; }
  // Animated GIFs play in a loop when true.
  void setAnimated(bool animated);
  void setContentMode(ContentMode mode);

  using View::writeProps;
  void writeProps(Json& out, PropMask props) const override;

 private:
  static constexpr PropMask kSource = prop::own(0);
  static constexpr PropMask kPlaceholder = prop::own(1);
  static constexpr PropMask kAnimated = prop::own(2);
  static constexpr PropMask kContentMode = prop::own(3);
  Asset source_;
  Asset placeholder_;
  bool animated_ = false;
  ContentMode mode_ = ContentMode::aspectFill;
};

}  // namespace tulva::ui
