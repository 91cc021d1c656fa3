/*
 * Keeps a tree of views in step with a renderer and routes input into it. Views report attachment,
 * removal and changed properties here; for these only ids and masks are queued, and takeChanges()
 * reads the values from the live views when it builds the batch. Input comes by point or by node
 * id. Input by id passes the kind, visibility and enabled checks, and taps then go through the
 * same hit test as points.
 */
#include "ui/scene.h"

#include <cassert>

#include "ui/list_view.h"
#include "ui/misc_views.h"
#include "ui/text_field.h"

namespace tulva::ui {

Scene::Scene(platform::Clock& clock, double width, double height)
    : clock_(clock), root_(std::make_unique<View>()) {
  // View ids count up from 1, so 0 is free for the root. The scene pointer is set after the
  // setters run, so they mark nothing as changed.
  root_->id_ = 0;
  root_->setFrame({0, 0, width, height});
  root_->setPassThrough(true);
  root_->scene_ = this;
  byId_[0] = root_.get();
}

Scene::~Scene() {
  // Views forget themselves while the maps still exist.
  root_.reset();
}

void Scene::setSize(double width, double height) {
  root_->setFrame({0, 0, width, height});
}

void Scene::attached(View& view) {
  byId_[view.id()] = &view;
  // Parent, index and properties are read when the batch is built, so later changes in the same
  // turn are included.
  structural_.push_back({Structural::Type::create, view.id()});
  pendingCreates_.insert(view.id());
}

void Scene::detachedRoot(View& view) {
  if (pendingCreates_.count(view.id()) != 0) {
    // Created and removed within one turn: the renderer never hears of it.
    std::erase_if(structural_, [&](const Structural& s) { return s.id == view.id(); });
    pendingCreates_.erase(view.id());
    return;
  }
  // One remove covers the subtree, so descendants the renderer knows get no entry of their own.
  structural_.push_back({Structural::Type::remove, view.id()});
}

// Called from the view's destructor. Cancelling the timers means its animation end callbacks never
// run. An id left in dirty_ is skipped later, as takeChanges() finds no view for it.
void Scene::forget(View& view) {
  for (platform::TimerId timer : view.endTimers_) clock_.cancelTimer(timer);
  view.endTimers_.clear();
  // True for a view created this turn under an ancestor that is now removed: detachedRoot()
  // handles just the top view.
  if (pendingCreates_.erase(view.id()) != 0) {
    std::erase_if(structural_, [&](const Structural& s) {
      return s.type == Structural::Type::create && s.id == view.id();
    });
  }
  byId_.erase(view.id());
  view.dirty_ = 0;
  view.scene_ = nullptr;
}

void Scene::markChanged(View& view, PropMask props) {
  // An empty mask means the id is not queued yet, so each view is listed once however many of its
  // properties change.
  if (view.dirty_ == 0) dirty_.push_back(view.id());
  view.dirty_ |= props;
}

void Scene::recordAnimation(Json op) {
  animations_.push_back(std::move(op));
}

View* Scene::find(NodeId id) const {
  auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : it->second;
}

namespace {
int indexInParent(const View& view) {
  const View* parent = view.parent();
  if (parent == nullptr) return 0;
  const auto& siblings = parent->children();
  for (size_t i = 0; i < siblings.size(); ++i) {
    if (siblings[i].get() == &view) return static_cast<int>(i);
  }
  return 0;
}
}  // namespace

// Builds the batch in three steps: structure, property updates, animations. An update may list new
// children by id, so their creates must come first, and an animation follows the update that holds
// its end value. Queues and masks are emptied for the next call.
Json Scene::takeChanges() {
  Json ops = Json::array();
  for (const Structural& s : structural_) {
    if (s.type == Structural::Type::remove) {
      Json op = Json::object();
      op["op"] = "remove";
      op["id"] = s.id;
      ops.push_back(std::move(op));
      continue;
    }
    View* view = find(s.id);
    if (view == nullptr) continue;
    Json op = Json::object();
    op["op"] = "create";
    op["id"] = s.id;
    op["parent"] = view->parent() != nullptr ? view->parent()->id() : 0;
    op["index"] = indexInParent(*view);
    op["kind"] = kindName(view->kind());
    view->writeProps(op["props"]);
    ops.push_back(std::move(op));
    view->dirty_ = 0;  // the create carries every property
  }
  for (NodeId id : dirty_) {
    View* view = find(id);
    // A zero mask here means a create in this batch already carried the properties.
    if (view == nullptr || view->dirty_ == 0) continue;
    Json op = Json::object();
    op["op"] = "update";
    op["id"] = id;
    view->writeProps(op["props"], view->dirty_);
    view->dirty_ = 0;
    ops.push_back(std::move(op));
  }
  for (Json& animation : animations_) ops.push_back(std::move(animation));
  structural_.clear();
  pendingCreates_.clear();
  dirty_.clear();
  animations_.clear();
  return ops;
}

// Visits parents before children, so each create names a parent already sent. The root comes as an
// update since it is never created. A running animation shows as its target value, and the pending
// queues stay as they are.
Json Scene::snapshot() const {
  Json ops = Json::array();
  Json rootProps = Json::object();
  root_->writeProps(rootProps);
  ops.push_back({{"op", "update"}, {"id", 0}, {"props", rootProps}});
  std::function<void(const View&)> visit = [&](const View& view) {
    for (const auto& child : view.children()) {
      Json props = Json::object();
      child->writeProps(props);
      ops.push_back({{"op", "create"},
                     {"id", child->id()},
                     {"parent", view.id()},
                     {"index", indexInParent(*child)},
                     {"kind", kindName(child->kind())},
                     {"props", std::move(props)}});
      visit(*child);
    }
  };
  visit(*root_);
  return ops;
}

// Adds up frame origins and current translations as far as the root; scale plays no part. A view
// at x 10, shifted by 5, in a parent at x 100 gives 115.
Rect Scene::absoluteFrame(const View& view) const {
  const std::int64_t t = nowMs();
  Rect r = view.frame();
  auto [tx, ty] = view.presentedTranslation(t);
  r.x += tx;
  r.y += ty;
  for (const View* p = view.parent(); p != nullptr; p = p->parent()) {
    auto [px, py] = p->presentedTranslation(t);
    r.x += p->frame().x + px;
    r.y += p->frame().y + py;
  }
  return r;
}

bool Scene::isVisible(const View& view) const {
  const std::int64_t t = nowMs();
  const View* v = &view;
  for (; v != nullptr; v = v->parent()) {
    if (v->scene() != this) return false;
    // This is the animated alpha: a view fading in from 0 is not visible until the fade has moved.
    if (v->hidden() || v->presentedAlpha(t) <= 0) return false;
    if (v == root_.get()) return true;
  }
  return false;
}

View* Scene::hitTest(View& view, Gesture gesture, double x, double y, double originX,
                     double originY) {
  const std::int64_t t = nowMs();
  if (view.hidden() || view.presentedAlpha(t) <= 0) return nullptr;
  auto [tx, ty] = view.presentedTranslation(t);
  const double left = originX + view.frame().x + tx;
  const double top = originY + view.frame().y + ty;
  const Rect own{left, top, view.frame().w, view.frame().h};
  const bool inside = own.contains(x, y);
  // Clipping ends the search for the whole subtree; without it, a child that sticks out of its
  // parent can still be hit.
  if (view.clipsToBounds_ && !inside) return nullptr;
  // Topmost child first: the last child is drawn on top.
  for (auto it = view.children_.rbegin(); it != view.children_.rend(); ++it) {
    if (View* hit = hitTest(**it, gesture, x, y, left, top)) return hit;
  }
  // Children were tried first, so they can be hit even inside a pass-through view. The enabled
  // flag is not asked here: deliverGesture() must see a disabled view to report it as taken.
  if (inside && !view.passThrough() && view.handles(gesture)) return &view;
  return nullptr;
}

InputResult Scene::deliverGesture(Gesture gesture, double x, double y) {
  View* hit = gestureTarget(gesture, x, y);
  if (hit == nullptr) return InputResult::missed;
  for (const View* v = hit; v != nullptr; v = v->parent()) {
    if (!v->enabled()) return InputResult::disabled;  // taken, and nothing happens
  }
  hit->perform(gesture);
  return InputResult::delivered;
}

View* Scene::gestureTarget(Gesture gesture, double x, double y) {
  // The negated origin cancels the root's own frame position inside hitTest().
  return hitTest(*root_, gesture, x, y, -root_->frame().x, -root_->frame().y);
}

bool Scene::gestureAt(Gesture gesture, double x, double y) {
  return deliverGesture(gesture, x, y) != InputResult::missed;
}

bool Scene::gestureOn(Gesture gesture, const View& view) {
  const Rect r = absoluteFrame(view);
  return gestureAt(gesture, r.x + r.w / 2, r.y + r.h / 2);
}

const char* inputResultName(InputResult result) {
  switch (result) {
    case InputResult::delivered:
      return "delivered";
    case InputResult::missed:
      return "missed";
    case InputResult::notFound:
      return "not found";
    case InputResult::wrongKind:
      return "wrong kind";
    case InputResult::hidden:
      return "hidden";
    case InputResult::disabled:
      return "disabled";
  }
  return "not found";
}

namespace {
// The static_casts in input() and deliver() rely on this check of the kind. Taps fit every kind,
// since the hit test picks the receiver.
bool takes(const View& view, Input::Action action) {
  switch (action) {
    case Input::Action::tap:
    case Input::Action::longPress:
      return true;
    case Input::Action::beginEditing:
    case Input::Action::changeText:
    case Input::Action::endEditing:
      return view.kind() == Kind::textField;
    case Input::Action::scroll:
      return view.kind() == Kind::list || view.kind() == Kind::scroller;
    case Input::Action::pullDown:
      return view.kind() == Kind::list && static_cast<const ListView&>(view).pullsToRefresh();
  }
  return false;
}

bool enabledWithAncestors(const View& view) {
  for (const View* v = &view; v != nullptr; v = v->parent()) {
    if (!v->enabled()) return false;
  }
  return true;
}
}  // namespace

InputResult Scene::input(const Input& input) {
  View* view = find(input.node);
  if (view == nullptr) return InputResult::notFound;
  if (!takes(*view, input.action)) return InputResult::wrongKind;
  // When no edit is under way, the normal checks below apply and endEditing() then does nothing.
  if (input.action == Input::Action::endEditing && static_cast<TextField&>(*view).editing()) {
    return deliver(*view, input);
  }
  if (!isVisible(*view)) return InputResult::hidden;
  if (!enabledWithAncestors(*view)) return InputResult::disabled;
  return deliver(*view, input);
}

InputResult Scene::deliver(View& view, const Input& input) {
  switch (input.action) {
    case Input::Action::tap:
    case Input::Action::longPress: {
      const Rect r = absoluteFrame(view);
      const Gesture gesture =
          input.action == Input::Action::tap ? Gesture::tap : Gesture::longPress;
      return deliverGesture(gesture, r.x + r.w / 2, r.y + r.h / 2);
    }
    case Input::Action::beginEditing:
      static_cast<TextField&>(view).beginEditing();
      break;
    case Input::Action::changeText: {
      // A host may report typing without the begin (a pasted value): the
      // field begins editing first, so its handlers run in their order. The
      // begin handler may rebuild the page, so look the field up again.
      const NodeId id = view.id();
      auto& field = static_cast<TextField&>(view);
      if (!field.editing()) field.beginEditing();
      // If the field is gone, find() gives null, the cast keeps it null and the text is dropped.
      if (auto* again = dynamic_cast<TextField*>(find(id))) again->editText(input.text);
      break;
    }
    case Input::Action::endEditing:
      static_cast<TextField&>(view).endEditing();
      break;
    case Input::Action::scroll:
      if (view.kind() == Kind::list) {
        static_cast<ListView&>(view).setContentOffset(input.offset);
      } else {
        static_cast<Scroller&>(view).setContentOffset(input.offset);
      }
      break;
    case Input::Action::pullDown:
      static_cast<ListView&>(view).pullDown();
      break;
  }
  return InputResult::delivered;
}

}  // namespace tulva::ui
