#pragma once

// The retained view tree that every page draws into. A page builds views and
// keeps raw pointers to the ones it updates; the parent owns its children and
// the scene owns the root. Hosts never see these objects directly: they read
// the scene's change stream (created / updated / removed, by node id) and send
// input back by node id or by screen point.

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tulva::ui {

using Json = nlohmann::json;
using NodeId = std::uint64_t;

// AARRGGBB; use rgb() for an opaque colour.
using Color = std::uint32_t;
constexpr Color rgb(std::uint32_t rrggbb) {
  return 0xFF000000u | (rrggbb & 0xFFFFFFu);
}
constexpr Color argb(std::uint32_t aarrggbb) {
  return aarrggbb;
}
constexpr Color kClear = 0x00000000u;

struct Rect {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  bool contains(double px, double py) const {
    return px >= x && py >= y && px < x + w && py < y + h;
  }
  bool operator==(const Rect&) const = default;
};

enum class Kind { view, label, image, textField, list, scroller, gradient, loading, svga };

// One bit per property a renderer reads, so a change costs what changed: a
// setter that keeps its value marks nothing, and the change stream writes
// only the marked properties of a view.
using PropMask = std::uint32_t;
namespace prop {
constexpr PropMask frame = 1u << 0;
constexpr PropMask hidden = 1u << 1;
constexpr PropMask alpha = 1u << 2;
constexpr PropMask scale = 1u << 3;
constexpr PropMask translation = 1u << 4;
constexpr PropMask background = 1u << 5;
constexpr PropMask cornerRadius = 1u << 6;
constexpr PropMask border = 1u << 7;
constexpr PropMask clips = 1u << 8;
constexpr PropMask enabled = 1u << 9;
constexpr PropMask passThrough = 1u << 10;
constexpr PropMask tag = 1u << 11;
constexpr PropMask tap = 1u << 12;
constexpr PropMask longPress = 1u << 13;
constexpr PropMask children = 1u << 14;
// The properties of a view's own kind take bits from 16 up: own(0), own(1)...
constexpr PropMask own(int n) {
  return 1u << (16 + n);
}
constexpr PropMask all = ~0u;
}  // namespace prop
const char* kindName(Kind kind);

enum class Gesture { tap, longPress };

// Input a host reports against a node id (see Scene::input).
struct Input {
  enum class Action { tap, longPress, beginEditing, changeText, endEditing, scroll, pullDown };
  Input(Action action_, NodeId node_ = 0, std::string text_ = {}, double offset_ = 0)
      : action(action_), node(node_), text(std::move(text_)), offset(offset_) {}
  Action action = Action::tap;
  NodeId node = 0;
  std::string text;   // changeText: the field's whole new text
  double offset = 0;  // scroll: the content offset, in layout units
};

enum class InputResult {
  delivered,  // the view (for a gesture, the view under the finger) took it
  missed,     // the gesture landed where no view takes it; nothing happened
  notFound,   // no view with that id in this scene
  wrongKind,  // that view cannot take this input
  hidden,     // the view or an ancestor is hidden, transparent or detached
  disabled,   // the view or an ancestor (for a gesture, under the finger) is disabled
};
// "delivered", "missed", "not found", "wrong kind", "hidden", "disabled".
const char* inputResultName(InputResult result);

// An animation moves the presented value of one property from where it is now
// to `to`, linearly, starting `delayMs` from now. The model value jumps to the
// target at once (so later reads see where the view is going), and `onEnd`
// fires when the animation has run, unless the view was destroyed first.
struct Animation {
  enum class Property { alpha, scale, translation };
  Property property = Property::alpha;
  double toX = 0;  // alpha, scale, or the x translation
  double toY = 0;  // the y translation
  std::int64_t durationMs = 0;
  std::int64_t delayMs = 0;
  std::function<void()> onEnd;
};

class Scene;

class View {
 public:
  View();
  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  NodeId id() const { return id_; }
  virtual Kind kind() const { return Kind::view; }

  // --- tree ---
  template <class T>
  T* add(std::unique_ptr<T> child) {
    T* raw = child.get();
    adopt(std::move(child));
    return raw;
  }
  // Detaches this view from its parent and destroys it with its subtree.
  void removeFromParent();
  View* parent() const { return parent_; }
  const std::vector<std::unique_ptr<View>>& children() const { return children_; }
  Scene* scene() const { return scene_; }
  // Moves a child to the top of its siblings (drawn last, hit first).
  void bringToFront(View* child);

  // --- geometry and look ---
  void setFrame(Rect frame);
  const Rect& frame() const { return frame_; }
  void setHidden(bool hidden);
  bool hidden() const { return hidden_; }
  void setAlpha(double alpha);
  double alpha() const { return alpha_; }
  void setScale(double scale);
  double scale() const { return scale_; }
  void setTranslation(double tx, double ty);
  double translationX() const { return translationX_; }
  double translationY() const { return translationY_; }
  void setBackgroundColor(Color color);
  Color backgroundColor() const { return backgroundColor_; }
  void setCornerRadius(double radius);
  void setBorder(double width, Color color);
  void setClipsToBounds(bool clips);

  // --- input ---
  void setEnabled(bool enabled);
  bool enabled() const { return enabled_; }
  // A pass-through view never takes a gesture itself; its children still can.
  void setPassThrough(bool passThrough);
  bool passThrough() const { return passThrough_; }
  void onTap(std::function<void()> handler);
  void onLongPress(std::function<void()> handler);
  virtual bool handles(Gesture gesture) const;
  // Runs the handler as if a finger had landed here (hosts call this through
  // Scene, which does the hit-testing).
  virtual void perform(Gesture gesture);

  void setTag(std::string tag);
  const std::string& tag() const { return tag_; }

  // --- animation ---
  void animate(Animation animation);
  // The value a person sees at `nowMs`, animations included.
  double presentedAlpha(std::int64_t nowMs) const;
  double presentedScale(std::int64_t nowMs) const;
  std::pair<double, double> presentedTranslation(std::int64_t nowMs) const;
  bool isAnimating(std::int64_t nowMs) const;

  // Every property a renderer needs, as one JSON object.
  void writeProps(Json& out) const { writeProps(out, prop::all); }
  // Only the properties in `props`.
  virtual void writeProps(Json& out, PropMask props) const;

 protected:
  // Subclasses call this after changing a property writeProps reports; the
  // scene sends the marked properties at its next takeChanges.
  void changed(PropMask props);
  void changed() { changed(prop::all); }
  // Runs after the frame changed (lists lay their rows out again).
  virtual void frameChanged() {}
  std::int64_t now() const;

 private:
  friend class Scene;
  struct Running {
    Animation::Property property;
    double fromX, fromY, toX, toY;
    std::int64_t startMs, durationMs;
  };
  void adopt(std::unique_ptr<View> child);
  void attach(Scene* scene);
  void detach();
  double presented(Animation::Property property, int axis, double model, std::int64_t nowMs) const;

  NodeId id_;
  PropMask dirty_ = 0;  // marked since the scene last took the changes
  Scene* scene_ = nullptr;
  View* parent_ = nullptr;
  std::vector<std::unique_ptr<View>> children_;
  Rect frame_;
  bool hidden_ = false;
  double alpha_ = 1;
  double scale_ = 1;
  double translationX_ = 0;
  double translationY_ = 0;
  Color backgroundColor_ = kClear;
  double cornerRadius_ = 0;
  double borderWidth_ = 0;
  Color borderColor_ = kClear;
  bool clipsToBounds_ = false;
  bool enabled_ = true;
  bool passThrough_ = false;
  std::string tag_;
  std::function<void()> onTap_;
  std::function<void()> onLongPress_;
  std::vector<Running> running_;
  std::vector<std::uint64_t> endTimers_;
};

}  // namespace tulva::ui
