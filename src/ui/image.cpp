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
  return "aspectFill";
}
}  // namespace

void Image::setSource(Asset source) {
  if (source == source_) return;
  source_ = std::move(source);
  changed();
}

void Image::setPlaceholder(Asset placeholder) {
  placeholder_ = std::move(placeholder);
  changed();
}

void Image::setAnimated(bool animated) {
  animated_ = animated;
  changed();
}

void Image::setContentMode(ContentMode mode) {
  mode_ = mode;
  changed();
}

void Image::writeProps(Json& out) const {
  View::writeProps(out);
  out["source"] = assetJson(source_);
  out["placeholder"] = assetJson(placeholder_);
  out["animated"] = animated_;
  out["contentMode"] = modeName(mode_);
}

}  // namespace tulva::ui
