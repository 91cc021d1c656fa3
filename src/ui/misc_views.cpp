#include "ui/misc_views.h"

#include <algorithm>

#include "ui/scene.h"

namespace tulva::ui {

void Scroller::setContentWidth(double width) {
  contentWidth_ = width;
  changed();
}

void Scroller::setContentOffset(double offset) {
  offset_ = std::clamp(offset, 0.0, std::max(0.0, contentWidth_ - frame().w));
  changed();
}

void Scroller::writeProps(Json& out) const {
  View::writeProps(out);
  out["contentWidth"] = contentWidth_;
  out["contentOffset"] = offset_;
}

void Gradient::setColors(std::vector<Color> colors, Direction direction) {
  colors_ = std::move(colors);
  direction_ = direction;
  changed();
}

void Gradient::writeProps(Json& out) const {
  View::writeProps(out);
  out["colors"] = colors_;
  out["direction"] = direction_ == Direction::vertical ? "vertical" : "horizontal";
}

void LoadingIndicator::setSpinning(bool spinning) {
  spinning_ = spinning;
  changed();
}

void LoadingIndicator::writeProps(Json& out) const {
  View::writeProps(out);
  out["spinning"] = spinning_;
}

SvgaPlayer::~SvgaPlayer() {
  stop();
}

void SvgaPlayer::setSource(Asset source) {
  source_ = std::move(source);
  changed();
}

void SvgaPlayer::play(int loops, std::function<void()> onFinished) {
  stop();
  playing_ = true;
  loops_ = loops;
  ++playCount_;
  changed();
  if (loops <= 0 || scene() == nullptr) return;
  // The timer dies with this player (stop() in the destructor), so `this`
  // is alive whenever it fires.
  timer_ = scene()->clock().startTimer(durationMs_ * loops, false,
                                       [this, onFinished = std::move(onFinished)] {
                                         timer_ = 0;
                                         playing_ = false;
                                         changed();
                                         if (onFinished) onFinished();
                                       });
}

void SvgaPlayer::stop() {
  if (timer_ != 0 && scene() != nullptr) scene()->clock().cancelTimer(timer_);
  timer_ = 0;
  if (!playing_) return;
  playing_ = false;
  changed();
}

void SvgaPlayer::writeProps(Json& out) const {
  View::writeProps(out);
  out["source"] = {{"name", source_.name}, {"url", source_.url}};
  out["playing"] = playing_;
  out["loops"] = loops_;
  out["playCount"] = playCount_;
  out["duration"] = durationMs_;
}

}  // namespace tulva::ui
