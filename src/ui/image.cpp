/*
 * Holds a picture's source, placeholder, animation flag and scaling mode, and writes them as JSON.
 * Each setter stores a new value and marks its property bit through changed; writeProps then emits
 * the properties whose bits are in the mask it is given.
 */
#include "ui/image.h"

namespace tulva::ui {

namespace {
Json assetJson(const Asset& asset) {
  return {{"name", asset.name}, {"url", asset.url}};
}
const char* modeName(ContentMode mode) {
  switch (mode) {
    case ContentMode::fill:
      return "fill";
    case ContentMode::aspectFit:
      return "aspectFit";
    case ContentMode::aspectFill:
      return "aspectFill";
  }
  // Reached only by a value outside the enumerators.
  return "aspectFill";
}
}  // namespace

void Image::setSource(Asset source) {
  // An equal asset marks nothing; both name and url must match.
  if (source == source_) return;
  source_ = std::move(source);
  changed(kSource);
}

void Image::setPlaceholder(Asset placeholder) {
  if (placeholder == placeholder_) return;
  placeholder_ = std::move(placeholder);
  changed(kPlaceholder);
}

void Image::setAnimated(bool animated) {
  if (animated == animated_) return;
  animated_ = animated;
  changed(kAnimated);
}

void Image::setContentMode(ContentMode mode) {
  if (mode == mode_) return;
  mode_ = mode;
  changed(kContentMode);
}

void Image::writeProps(Json& out, PropMask props) const {
  View::writeProps(out, props);
  if (props & kSource) out["source"] = assetJson(source_);
  if (props & kPlaceholder) out["placeholder"] = assetJson(placeholder_);
  if (props & kAnimated) out["animated"] = animated_;
  if (props & kContentMode) out["contentMode"] = modeName(mode_);
}

}  // namespace tulva::ui
