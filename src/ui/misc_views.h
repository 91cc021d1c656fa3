#pragma once

// The small view kinds that carry one or two properties of their own.

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/host.h"
#include "ui/image.h"
#include "ui/view.h"

namespace tulva::ui {

// A horizontal scroller: children are laid out by the page on a content
// strip `contentWidth` wide; the offset moves the strip.
class Scroller : public View {
 public:
  Kind kind() const override { return Kind::scroller; }
  void setContentWidth(double width);
  double contentWidth() const { return contentWidth_; }
  void setContentOffset(double offset);
  double contentOffset() const { return offset_; }
  using View::writeProps;
  void writeProps(Json& out, PropMask props) const override;

 private:
  static constexpr PropMask kContentWidth = prop::own(0);
  static constexpr PropMask kContentOffset = prop::own(1);
  double contentWidth_ = 0;
  double offset_ = 0;
};

class Gradient : public View {
 public:
  enum class Direction { vertical, horizontal };
  Kind kind() const override { return Kind::gradient; }
  void setColors(std::vector<Color> colors, Direction direction = Direction::vertical);
  using View::writeProps;
  void writeProps(Json& out, PropMask props) const override;

 private:
  static constexpr PropMask kColors = prop::own(0);
  static constexpr PropMask kDirection = prop::own(1);
  std::vector<Color> colors_;
  Direction direction_ = Direction::vertical;
};

class LoadingIndicator : public View {
 public:
  Kind kind() const override { return Kind::loading; }
  void setSpinning(bool spinning);
  bool spinning() const { return spinning_; }
  using View::writeProps;
  void writeProps(Json& out, PropMask props) const override;

 private:
  static constexpr PropMask kSpinning = prop::own(0);
  bool spinning_ = false;
};

// Plays a vector animation file. Its length comes from the page (the file
// itself is opaque to the core), so that "is it still playing" has an answer
// on every host, including the headless one.
class SvgaPlayer : public View {
 public:
  Kind kind() const override { return Kind::svga; }
  ~SvgaPlayer() override;
  void setSource(Asset source);
  const Asset& source() const { return source_; }
  void setDurationMs(std::int64_t durationMs);
  // loops 0 plays until stop(); otherwise `loops` times, then `onFinished`.
  void play(int loops, std::function<void()> onFinished = {});
  void stop();
  bool playing() const { return playing_; }
  using View::writeProps;
  void writeProps(Json& out, PropMask props) const override;

 private:
  static constexpr PropMask kSource = prop::own(0);
  static constexpr PropMask kPlaying = prop::own(1);
  static constexpr PropMask kLoops = prop::own(2);
  static constexpr PropMask kPlayCount = prop::own(3);
  static constexpr PropMask kDuration = prop::own(4);
  Asset source_;
  std::int64_t durationMs_ = 1000;
  bool playing_ = false;
  int loops_ = 0;
  std::uint64_t playCount_ = 0;  // bumps on every play so props change
  platform::TimerId timer_ = 0;
};

}  // namespace tulva::ui
