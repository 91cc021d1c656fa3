/*
 * Implements the state changes and property output of four small view kinds. A setter ignores an
 * equal value; otherwise it stores the new one and marks its property bit, and writeProps() later
 * emits the marked properties after those of the base class. The animation player also keeps a
 * clock timer for a counted play, which must be cancelled before the player dies.
 */
#include "ui/misc_views.h"

#include <algorithm>

#include "ui/scene.h"

namespace tulva::ui {

void Scroller::setContentWidth(double width) {
  if (width == contentWidth_) return;
  contentWidth_ = width;
  changed(kContentWidth);
}

void Scroller::setContentOffset(double offset) {
  // The offset stays between 0 and the overhang: 500 of content in a frame 375 wide allows up to
  // 125. The inner max keeps the upper bound from falling below 0, which std::clamp does not
  // allow.
  offset = std::clamp(offset, 0.0, std::max(0.0, contentWidth_ - frame().w));
  if (offset == offset_) return;
  offset_ = offset;
  changed(kContentOffset);
}

void Scroller::writeProps(Json& out, PropMask props) const {
  View::writeProps(out, props);
  if (props & kContentWidth) out["contentWidth"] = contentWidth_;
  if (props & kContentOffset) out["contentOffset"] = offset_;
}

void Gradient::setColors(std::vector<Color> colors, Direction direction) {
  if (colors != colors_) {
    colors_ = std::move(colors);
    changed(kColors);
  }
  if (direction != direction_) {
    direction_ = direction;
    changed(kDirection);
  }
}

void Gradient::writeProps(Json& out, PropMask props) const {
  View::writeProps(out, props);
  if (props & kColors) out["colors"] = colors_;
  if (props & kDirection)
    out["direction"] = direction_ == Direction::vertical ? "vertical" : "horizontal";
}

void LoadingIndicator::setSpinning(bool spinning) {
  if (spinning == spinning_) return;
  spinning_ = spinning;
  changed(kSpinning);
}

void LoadingIndicator::writeProps(Json& out, PropMask props) const {
  View::writeProps(out, props);
  if (props & kSpinning) out["spinning"] = spinning_;
}

SvgaPlayer::~SvgaPlayer() {
  // Runs before ~View(), which clears the scene pointer, so the clock can still be reached.
  stop();
}

void SvgaPlayer::setSource(Asset source) {
  if (source == source_) return;
  source_ = std::move(source);
  changed(kSource);
}

void SvgaPlayer::setDurationMs(std::int64_t durationMs) {
  if (durationMs == durationMs_) return;
  durationMs_ = durationMs;
  changed(kDuration);
}

void SvgaPlayer::play(int loops, std::function<void()> onFinished) {
  // Cancels the timer of an earlier play, whose onFinished then never runs.
  stop();
  playing_ = true;
  loops_ = loops;
  ++playCount_;
  changed(kPlaying | kLoops | kPlayCount);
  // Without a timer, playing_ stays true until stop() and onFinished is dropped.
  if (loops <= 0 || scene() == nullptr) return;
  // The timer dies with this player (stop() in the destructor), so `this`
  // is alive whenever it fires.
  timer_ = scene()->clock().startTimer(durationMs_ * loops, false,
                                       [this, onFinished = std::move(onFinished)] {
                                         // Cleared before the callback, so a stop() or play() made
                                         // from it does not cancel a timer that has already fired.
                                         timer_ = 0;
                                         playing_ = false;
                                         changed(kPlaying);
                                         if (onFinished) onFinished();
                                       });
}

void SvgaPlayer::stop() {
  if (timer_ != 0 && scene() != nullptr) scene()->clock().cancelTimer(timer_);
  timer_ = 0;
  if (!playing_) return;
  playing_ = false;
  changed(kPlaying);
}

void SvgaPlayer::writeProps(Json& out, PropMask props) const {
  View::writeProps(out, props);
  if (props & kSource) out["source"] = {{"name", source_.name}, {"url", source_.url}};
  if (props & kPlaying) out["playing"] = playing_;
  if (props & kLoops) out["loops"] = loops_;
  if (props & kPlayCount) out["playCount"] = playCount_;
  if (props & kDuration) out["duration"] = durationMs_;
}

}  // namespace tulva::ui
