/*
 * Holds the state that views share: parent and child links, common properties and running
 * animations. A view owns its children, and attaching it to a scene attaches its subtree. Setters
 * store a value and mark its bit in the scene; without a scene nothing is recorded, and the create
 * sent after attaching carries the values instead. An animation moves the stored value to its
 * target at once, while the presented value is computed from the running entries and a given time.
 */
#include "ui/view.h"

#include <algorithm>
#include <atomic>
#include <cassert>

#include "ui/scene.h"

namespace tulva::ui {

namespace {
// Ids are unique in the process, so several pages (one scene each) can share
// one renderer without clashes. Only the UI thread creates views, but an
// atomic costs nothing and keeps the rule out of the reader's head.
std::atomic<NodeId> lastNodeId{0};

const char* propertyName(Animation::Property property) {
  switch (property) {
    case Animation::Property::alpha:
      return "alpha";
    case Animation::Property::scale:
      return "scale";
    case Animation::Property::translation:
      return "translation";
  }
  return "alpha";
}
}  // namespace

const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::view:
      return "view";
    case Kind::label:
      return "label";
    case Kind::image:
      return "image";
    case Kind::textField:
      return "textField";
    case Kind::list:
      return "list";
    case Kind::scroller:
      return "scroller";
    case Kind::gradient:
      return "gradient";
    case Kind::loading:
      return "loading";
    case Kind::svga:
      return "svga";
  }
  return "view";
}

// Incrementing before use makes 1 the first id, which leaves 0 to the scene root.
View::View() : id_(++lastNodeId) {}

View::~View() {
  // Children go first, so every descendant is forgotten before its parent.
  children_.clear();
  // The derived parts are already destroyed, so forget() may use only what View itself holds.
  if (scene_ != nullptr) scene_->forget(*this);
}

void View::adopt(std::unique_ptr<View> child) {
  assert(child && child->parent_ == nullptr && "a view has one parent");
  child->parent_ = this;
  View& added = *child;
  children_.push_back(std::move(child));
  if (scene_ != nullptr) added.attach(scene_);
  changed(prop::children);
}

void View::attach(Scene* scene) {
  scene_ = scene;
  scene->attached(*this);
  // Parents register before their children, so creates are queued in an order the renderer can
  // apply.
  for (auto& child : children_) child->attach(scene);
}

// Destroys this view and its subtree, so the caller's pointer is dead afterwards. Does nothing for
// a view with no parent, such as the scene root.
void View::removeFromParent() {
  if (parent_ == nullptr) return;
  // Must come before the destruction: forget() clears the pending create by which detachedRoot()
  // tells whether the renderer knows this view.
  if (scene_ != nullptr) scene_->detachedRoot(*this);
  View* parent = parent_;
  auto it = std::find_if(parent->children_.begin(), parent->children_.end(),
                         [this](const auto& c) { return c.get() == this; });
  assert(it != parent->children_.end());
  // Erasing destroys this view; nothing may touch `this` afterwards.
  std::unique_ptr<View> self = std::move(*it);
  // Only an emptied pointer is erased; the view lives on in `self` until the parent's list and
  // mark are in order.
  parent->children_.erase(it);
  parent->changed(prop::children);
  self.reset();
}

void View::bringToFront(View* child) {
  auto it = std::find_if(children_.begin(), children_.end(),
                         [child](const auto& c) { return c.get() == child; });
  if (it == children_.end() || it + 1 == children_.end()) return;
  // Moved out before the erase, which would destroy the child. Bringing a to the front of [a, b,
  // c] gives [b, c, a], and hit testing then tries a first.
  std::unique_ptr<View> moved = std::move(*it);
  children_.erase(it);
  children_.push_back(std::move(moved));
  changed(prop::children);  // the renderer re-reads the child order from `children`
}

void View::changed(PropMask props) {
  if (scene_ != nullptr) scene_->markChanged(*this, props);
}

std::int64_t View::now() const {
  return scene_ != nullptr ? scene_->nowMs() : 0;
}

void View::setFrame(Rect frame) {
  if (frame == frame_) return;
  frame_ = frame;
  changed(prop::frame);
  // Runs after frame_ is stored and only on a real change; ListView lays out its rows from here.
  frameChanged();
}

void View::setHidden(bool hidden) {
  if (hidden == hidden_) return;
  hidden_ = hidden;
  changed(prop::hidden);
}

void View::setAlpha(double alpha) {
  // Dropped before the equality test: animate() has already set alpha_ to the target, so setting
  // that same value would otherwise leave presentedAlpha() interpolating. The scale and
  // translation setters follow the same order.
  std::erase_if(running_,
                [](const Running& r) { return r.property == Animation::Property::alpha; });
  if (alpha == alpha_) return;
  alpha_ = alpha;
  changed(prop::alpha);
}

void View::setScale(double scale) {
  std::erase_if(running_,
                [](const Running& r) { return r.property == Animation::Property::scale; });
  if (scale == scale_) return;
  scale_ = scale;
  changed(prop::scale);
}

void View::setTranslation(double tx, double ty) {
  std::erase_if(running_,
                [](const Running& r) { return r.property == Animation::Property::translation; });
  if (tx == translationX_ && ty == translationY_) return;
  translationX_ = tx;
  translationY_ = ty;
  changed(prop::translation);
}

void View::setBackgroundColor(Color color) {
  if (color == backgroundColor_) return;
  backgroundColor_ = color;
  changed(prop::background);
}

void View::setCornerRadius(double radius) {
  if (radius == cornerRadius_) return;
  cornerRadius_ = radius;
  changed(prop::cornerRadius);
}

void View::setBorder(double width, Color color) {
  if (width == borderWidth_ && color == borderColor_) return;
  borderWidth_ = width;
  borderColor_ = color;
  changed(prop::border);
}

void View::setClipsToBounds(bool clips) {
  if (clips == clipsToBounds_) return;
  clipsToBounds_ = clips;
  changed(prop::clips);
}

void View::setEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  changed(prop::enabled);
}

void View::setPassThrough(bool passThrough) {
  if (passThrough == passThrough_) return;
  passThrough_ = passThrough;
  changed(prop::passThrough);
}

void View::onTap(std::function<void()> handler) {
  const bool had = static_cast<bool>(onTap_);
  onTap_ = std::move(handler);
  // Only whether a handler exists is sent, so swapping one handler for another marks nothing.
  if (had != static_cast<bool>(onTap_)) changed(prop::tap);
}

void View::onLongPress(std::function<void()> handler) {
  const bool had = static_cast<bool>(onLongPress_);
  onLongPress_ = std::move(handler);
  if (had != static_cast<bool>(onLongPress_)) changed(prop::longPress);
}

bool View::handles(Gesture gesture) const {
  return gesture == Gesture::tap ? static_cast<bool>(onTap_) : static_cast<bool>(onLongPress_);
}

void View::perform(Gesture gesture) {
  // Copy first: a handler may replace itself or destroy this view.
  auto handler = gesture == Gesture::tap ? onTap_ : onLongPress_;
  if (handler) handler();
}

void View::setTag(std::string tag) {
  if (tag == tag_) return;
  tag_ = std::move(tag);
  changed(prop::tag);
}

// Starts from the value presented now, so an interruption does not jump: a linear fade from 0 to 1
// over 200 ms, replaced after 50 ms, goes on from 0.25. That value must be read before the old
// entry is erased, since presented() reads running_.
void View::animate(Animation animation) {
  const std::int64_t start = now() + animation.delayMs;
  Running running{animation.property,  0, 0, animation.toX, animation.toY, start,
                  animation.durationMs};
  const std::int64_t t = now();
  switch (animation.property) {
    case Animation::Property::alpha:
      running.fromX = presentedAlpha(t);
      break;
    case Animation::Property::scale:
      running.fromX = presentedScale(t);
      break;
    case Animation::Property::translation:
      std::tie(running.fromX, running.fromY) = presentedTranslation(t);
      break;
  }
  // Keeps one entry per property at most, as presented() uses the first match.
  std::erase_if(running_, [&](const Running& r) { return r.property == animation.property; });
  // The stored value becomes the target at once, so writeProps() sends the end state and a
  // finished animation needs no last write.
  switch (animation.property) {
    case Animation::Property::alpha:
      alpha_ = animation.toX;
      break;
    case Animation::Property::scale:
      scale_ = animation.toX;
      break;
    case Animation::Property::translation:
      translationX_ = animation.toX;
      translationY_ = animation.toY;
      break;
  }
  // No entry, operation or timer is made in this case, so onEnd does not run.
  if (scene_ == nullptr) return;  // not on screen: the value simply jumps
  running_.push_back(running);
  changed(animation.property == Animation::Property::alpha   ? prop::alpha
          : animation.property == Animation::Property::scale ? prop::scale
                                                             : prop::translation);
  scene_->recordAnimation(Json{{"op", "animate"},
                               {"id", id_},
                               {"property", propertyName(animation.property)},
                               {"from", {running.fromX, running.fromY}},
                               {"to", {running.toX, running.toY}},
                               {"delay", animation.delayMs},
                               {"duration", animation.durationMs}});
  if (animation.onEnd) {
    // The id is captured by value; forget() cancels the timer if this view
    // dies first, so the lambda never sees a dead view.
    auto timerSlot = std::make_shared<platform::TimerId>(0);
    *timerSlot = scene_->clock().startTimer(animation.delayMs + animation.durationMs, false,
                                            [this, timerSlot, onEnd = std::move(animation.onEnd)] {
                                              // The fired timer leaves the list first, so forget()
                                              // does not cancel it if onEnd destroys the view.
                                              std::erase(endTimers_, *timerSlot);
                                              const std::int64_t t2 = now();
                                              // Picked by time, not by property: a fade due at 300
                                              // ms may have been replaced at 100 ms by one that
                                              // runs to 400 ms, and that entry must stay.
                                              std::erase_if(running_, [t2](const Running& r) {
                                                return r.startMs + r.durationMs <= t2;
                                              });
                                              onEnd();
                                            });
    endTimers_.push_back(*timerSlot);
  }
}

// Axis 0 is x and also serves alpha and scale; axis 1 is y. During the delay the result is the
// start value, then it moves linearly: 0 to 1, starting at 100 ms for 200 ms, gives 0.25 at 150
// ms.
double View::presented(Animation::Property property, int axis, double model,
                       std::int64_t nowMs) const {
  for (const Running& r : running_) {
    if (r.property != property) continue;
    const double from = axis == 0 ? r.fromX : r.fromY;
    const double to = axis == 0 ? r.toX : r.toY;
    if (nowMs <= r.startMs) return from;
    // An entry without onEnd can stay listed after its end, so a past one must yield its target.
    if (r.durationMs <= 0 || nowMs >= r.startMs + r.durationMs) return to;
    const double progress =
        static_cast<double>(nowMs - r.startMs) / static_cast<double>(r.durationMs);
    return from + (to - from) * progress;
  }
  return model;
}

double View::presentedAlpha(std::int64_t nowMs) const {
  return presented(Animation::Property::alpha, 0, alpha_, nowMs);
}

double View::presentedScale(std::int64_t nowMs) const {
  return presented(Animation::Property::scale, 0, scale_, nowMs);
}

std::pair<double, double> View::presentedTranslation(std::int64_t nowMs) const {
  return {presented(Animation::Property::translation, 0, translationX_, nowMs),
          presented(Animation::Property::translation, 1, translationY_, nowMs)};
}

bool View::isAnimating(std::int64_t nowMs) const {
  // The delay counts as animating; entries past their end do not.
  return std::any_of(running_.begin(), running_.end(),
                     [nowMs](const Running& r) { return nowMs < r.startMs + r.durationMs; });
}

// Writes stored values, not presented ones. Overrides call this first and then add their own bits.
void View::writeProps(Json& out, PropMask props) const {
  if (props & prop::frame) out["frame"] = {frame_.x, frame_.y, frame_.w, frame_.h};
  if (props & prop::hidden) out["hidden"] = hidden_;
  if (props & prop::alpha) out["alpha"] = alpha_;
  if (props & prop::scale) out["scale"] = scale_;
  if (props & prop::translation) out["translation"] = {translationX_, translationY_};
  if (props & prop::background) out["background"] = backgroundColor_;
  if (props & prop::cornerRadius) out["cornerRadius"] = cornerRadius_;
  if (props & prop::border) out["border"] = {borderWidth_, borderColor_};
  if (props & prop::clips) out["clips"] = clipsToBounds_;
  if (props & prop::enabled) out["enabled"] = enabled_;
  if (props & prop::passThrough) out["passThrough"] = passThrough_;
  if (props & prop::tag) out["tag"] = tag_;
  // handles() is virtual, so a kind that takes taps without a handler, such as TextField, reports
  // true.
  if (props & prop::tap) out["tap"] = handles(Gesture::tap);
  if (props & prop::longPress) out["longPress"] = handles(Gesture::longPress);
  if (props & prop::children) {
    // Lists all child ids in drawing order, so a reorder needs no removes or creates.
    Json order = Json::array();
    order.get_ref<Json::array_t&>().reserve(children_.size());
    for (const auto& child : children_) order.push_back(child->id());
    out["children"] = std::move(order);
  }
}

}  // namespace tulva::ui
