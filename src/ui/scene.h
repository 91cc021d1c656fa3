#pragma once

// A page's whole view tree, with the clock that drives its animations and the
// stream of changes a renderer applies. One serialisation serves every host:
// the rig sends it to a browser, the C ABI hands it to a native host.
//
// Change stream: a JSON array of operations, in order:
//   {"op":"create","id":N,"parent":P,"index":I,"kind":"label","props":{...}}
//   {"op":"update","id":N,"props":{only the properties that changed}}
//   {"op":"remove","id":N}            (the view and its whole subtree)
//   {"op":"animate","id":N,"property":"alpha"|"scale"|"translation",
//    "from":[x,y],"to":[x,y],"delay":MS,"duration":MS}
// The scene root has id 0 and is never created or removed.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "platform/host.h"
#include "ui/view.h"

namespace tulva::ui {

class Scene {
 public:
  explicit Scene(platform::Clock& clock, double width = 375, double height = 667);
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  View& root() { return *root_; }
  const View& root() const { return *root_; }
  platform::Clock& clock() { return clock_; }
  std::int64_t nowMs() const { return clock_.nowMs(); }
  void setSize(double width, double height);

  // --- change stream ---
  // Everything that changed since the last call. Hosts call it once per turn
  // of their loop.
  Json takeChanges();
  // The whole tree as create operations (a renderer that joins late).
  Json snapshot() const;

  // --- queries ---
  View* find(NodeId id) const;
  // Frame in scene coordinates, translations included.
  Rect absoluteFrame(const View& view) const;
  // Shown, not fully transparent (at the clock's current time) and attached,
  // for the view and all its ancestors.
  bool isVisible(const View& view) const;

  // --- input, as a finger delivers it ---
  // Sends the gesture to the topmost visible view under the point that
  // handles it. Pass-through views let it through; a disabled view (or one
  // under a disabled ancestor) takes it and does nothing. Returns whether
  // some view took it (the handler may have destroyed that view).
  bool gestureAt(Gesture gesture, double x, double y);
  // The same gesture at the centre of a view, wherever that lands.
  bool gestureOn(Gesture gesture, const View& view);
  // The view a gesture at the point would go to, without sending it (a
  // developer tool shows which view the hit-testing picks).
  View* gestureTarget(Gesture gesture, double x, double y);

  // --- input by node id: the one door every host (rig, C ABI, headless) uses ---
  // The policy: a view that is hidden, fully transparent or detached, or has
  // such an ancestor, takes no input (`hidden`); nor does a disabled view or
  // one under a disabled ancestor (`disabled`). Kinds are checked first: text
  // goes to text fields, scrolls to lists and scrollers, pulls to lists that
  // pull to refresh (`wrongKind` otherwise). Ending an edit that is under way
  // is always delivered: it is the keyboard going away, not new input, and a
  // field hidden or disabled while it had the keyboard must not stay editing.
  // Taps and long presses land at the view's centre and go to the topmost
  // view there that takes them, as a finger's would.
  InputResult input(const Input& input);

 private:
  friend class View;
  void attached(View& view);
  void detachedRoot(View& view);
  void forget(View& view);
  void markChanged(View& view, PropMask props);
  void recordAnimation(Json op);
  View* hitTest(View& view, Gesture gesture, double x, double y, double originX, double originY);
  InputResult deliverGesture(Gesture gesture, double x, double y);
  InputResult deliver(View& view, const Input& input);

  platform::Clock& clock_;
  std::unique_ptr<View> root_;
  std::unordered_map<NodeId, View*> byId_;
  // Pending structural ops, in order; creates are filled in at flush time.
  struct Structural {
    enum class Type { create, remove } type;
    NodeId id;
  };
  std::vector<Structural> structural_;
  std::set<NodeId> pendingCreates_;
  // Views with marked properties, each once, in the order they were first
  // marked. The renderer holds what was sent before; a view's own values
  // and its mask are all the scene keeps of it, so no copy of sent
  // properties is needed. A view destroyed meanwhile is skipped by id.
  std::vector<NodeId> dirty_;
  std::vector<Json> animations_;
};

}  // namespace tulva::ui
