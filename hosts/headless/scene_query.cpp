/*
 * Finds views in a scene by what they show or how they are tagged, sends input to them and reports
 * what is visible. Every lookup walks the tree from the root, parents before children, and that
 * order decides what nth selects and how screen() and layout() are sorted. Nothing is remembered
 * between calls, and input is addressed by node id, because an input may rebuild the page and
 * leave earlier view pointers stale.
 */
#include "headless/scene_query.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>

#include "ui/label.h"
#include "ui/list_view.h"

namespace tulva::headless {

namespace {
void walk(ui::View& view, const std::function<void(ui::View&)>& visit) {
  visit(view);
  for (const auto& child : view.children()) walk(*child, visit);
}

// The constant a documented picture file stands for: "tulva_draw_shrink@3x.png"
// names TULVA_DRAW_SHRINK (extension and density suffix dropped, upper-cased),
// so a scenario can pick a picture by the file name its page documents.
std::string constantOfFileName(const std::string& file) {
  const auto dot = file.rfind('.');
  // An empty result means the value is not a plain file name: it has no dot, only a leading one,
  // or a slash.
  if (dot == std::string::npos || dot == 0 || file.find('/') != std::string::npos) return {};
  std::string stem = file.substr(0, dot);
  for (const char* density : {"@2x", "@3x"}) {
    // The length check keeps a stem that is nothing but the density suffix.
    if (stem.size() > 3 && stem.ends_with(density)) stem.resize(stem.size() - 3);
  }
  // toupper is undefined for negative values, which a plain char can hold for non-ASCII bytes,
  // hence the cast to unsigned char.
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return stem;
}

std::string imageName(const ui::Image& image) {
  const ui::Asset& source = image.source();
  if (!source.name.empty()) return source.name;
  return source.url;
}
}  // namespace

std::string Selector::describe() const {
  const char* kind = by == By::text    ? "text"
                     : by == By::image ? "image"
                     : by == By::tag   ? "tag"
                                       : "hint";
  return std::string(kind) + " \"" + value + "\"" + (nth != 0 ? " nth " + std::to_string(nth) : "");
}

// Judges one view by itself; findAll() adds the visibility test and find() applies nth. Text, tag
// and hint must be equal in full.
bool SceneQuery::matches(const ui::View& view, const Selector& selector) const {
  switch (selector.by) {
    case Selector::By::text:
      if (view.kind() == ui::Kind::label) {
        return static_cast<const ui::Label&>(view).text() == selector.value;
      }
      if (view.kind() == ui::Kind::textField) {
        return static_cast<const ui::TextField&>(view).text() == selector.value;
      }
      return false;
    case Selector::By::image: {
      if (view.kind() != ui::Kind::image) return false;
      const ui::Asset& source = static_cast<const ui::Image&>(view).source();
      if (source.name == selector.value) return true;
      // A value such as "star" yields an empty constant, which would match each unnamed image
      // without the first test.
      if (!source.name.empty() && source.name == constantOfFileName(selector.value)) return true;
      // An empty value is a suffix of every address, so it is ruled out here.
      return !selector.value.empty() && source.url.size() >= selector.value.size() &&
             source.url.compare(source.url.size() - selector.value.size(), selector.value.size(),
                                selector.value) == 0;
    }
    case Selector::By::tag:
      return !selector.value.empty() && view.tag() == selector.value;
    case Selector::By::hint:
      return view.kind() == ui::Kind::textField &&
             static_cast<const ui::TextField&>(view).hint() == selector.value;
  }
  return false;
}

std::vector<ui::View*> SceneQuery::findAll(const Selector& selector) const {
  std::vector<ui::View*> found;
  walk(scene_.root(), [&](ui::View& view) {
    if (matches(view, selector) && scene_.isVisible(view)) found.push_back(&view);
  });
  return found;
}

ui::View* SceneQuery::find(const Selector& selector) const {
  const auto found = findAll(selector);
  if (found.empty()) return nullptr;
  const int n = static_cast<int>(found.size());
  // A negative nth counts from the end: with three matches, -1 gives index 2, -3 gives 0, and -4
  // gives -1, which is out of range.
  const int index = selector.nth < 0 ? n + selector.nth : selector.nth;
  if (index < 0 || index >= n) return nullptr;
  return found[static_cast<size_t>(index)];
}

ui::InputResult SceneQuery::send(const Selector& selector, ui::Input input) {
  ui::View* view = find(selector);
  if (view == nullptr) return ui::InputResult::notFound;
  input.node = view->id();
  return scene_.input(input);
}

// True means that a view was found and the scene still knew it; a result other than notFound
// counts as true even if the tap was not delivered.
bool SceneQuery::tap(const Selector& selector) {
  return send(selector, {ui::Input::Action::tap}) != ui::InputResult::notFound;
}

bool SceneQuery::longPress(const Selector& selector) {
  return send(selector, {ui::Input::Action::longPress}) != ui::InputResult::notFound;
}

ui::InputResult SceneQuery::enterText(const Selector& field, const std::string& text) {
  // A tag may sit on a field's container as well: only text fields count.
  std::vector<ui::View*> fields = findAll(field);
  // Filtering comes before nth is applied: when a container and the field inside it share a tag,
  // nth 0 is the field, where find() would return the container.
  std::erase_if(fields, [](const ui::View* v) { return v->kind() != ui::Kind::textField; });
  const int n = static_cast<int>(fields.size());
  const int index = field.nth < 0 ? n + field.nth : field.nth;
  if (index < 0 || index >= n) return ui::InputResult::notFound;
  ui::View* view = fields[static_cast<size_t>(index)];
  // Each step may rebuild the page; the scene looks the field up by id.
  const ui::NodeId id = view->id();
  using Action = ui::Input::Action;
  const ui::InputResult began = scene_.input({Action::beginEditing, id});
  // If editing cannot begin, no text is sent and the caller gets the scene's reason. Past this
  // point the result is delivered, whatever the two later steps return.
  if (began != ui::InputResult::delivered) return began;
  scene_.input({Action::changeText, id, text});
  scene_.input({Action::endEditing, id});
  return ui::InputResult::delivered;
}

std::vector<ui::View*> SceneQuery::scrollables() const {
  std::vector<ui::View*> found;
  walk(scene_.root(), [&](ui::View& view) {
    const bool scrolls = view.kind() == ui::Kind::list || view.kind() == ui::Kind::scroller;
    if (scrolls && scene_.isVisible(view)) found.push_back(&view);
  });
  return found;
}

int SceneQuery::scrollListsToEnd() {
  // Ids are gathered before the first scroll, since scrolling may replace views and leave pointers
  // dangling. The count returned is of the lists visible at the start.
  std::vector<ui::NodeId> lists;
  for (ui::View* view : scrollables()) {
    if (view->kind() == ui::Kind::list) lists.push_back(view->id());
  }
  for (ui::NodeId id : lists) {
    // An earlier list's paging may have replaced this one.
    if (auto* list = dynamic_cast<ui::ListView*>(scene_.find(id))) {
      scene_.input({ui::Input::Action::scroll, id, {}, list->contentHeight()});
    }
  }
  return static_cast<int>(lists.size());
}

ui::Rect SceneQuery::presentedFrame(const ui::View& view) const {
  // Map the view's corners up the tree: each view places its content at its
  // origin plus translation, scaled about its own centre.
  const std::int64_t t = scene_.nowMs();
  // The corners start in the view's own coordinates, and each pass turns them into its parent's.
  // The loop ends before the root, so the root's own placement is left out.
  double left = 0, top = 0, right = view.frame().w, bottom = view.frame().h;
  for (const ui::View* v = &view; v != nullptr && v != &scene_.root(); v = v->parent()) {
    // Plain names, not a structured binding: the lambda below captures them.
    const auto translation = v->presentedTranslation(t);
    const double tx = translation.first;
    const double ty = translation.second;
    const double s = v->presentedScale(t);
    const double cx = v->frame().w / 2, cy = v->frame().h / 2;
    auto place = [&](double& x, double& y) {
      // For a view 100 wide at x 20, scaled by 0.5 without translation, cx is 50: left 0 becomes
      // 20 + 50 - 25 = 45 and right 100 becomes 95, so it shrinks to 50 about its centre.
      x = v->frame().x + tx + cx + s * (x - cx);
      y = v->frame().y + ty + cy + s * (y - cy);
    };
    place(left, top);
    place(right, bottom);
  }
  return {left, top, right - left, bottom - top};
}

// Brackets keep a picture's name apart from a label with the same text. An empty name means there
// is nothing to read: screen() skips the view and layout() gives its kind instead.
std::string SceneQuery::screenName(const ui::View& view) {
  switch (view.kind()) {
    case ui::Kind::label:
      return static_cast<const ui::Label&>(view).text();
    case ui::Kind::textField:
      return static_cast<const ui::TextField&>(view).text();
    case ui::Kind::image: {
      const std::string name = imageName(static_cast<const ui::Image&>(view));
      return name.empty() ? std::string() : "[" + name + "]";
    }
    default:
      return {};
  }
}

std::vector<std::string> SceneQuery::screen() const {
  std::vector<std::string> seen;
  walk(scene_.root(), [&](ui::View& view) {
    if (!scene_.isVisible(view)) return;
    std::string entry = screenName(view);
    if (!entry.empty()) seen.push_back(std::move(entry));
  });
  return seen;
}

nlohmann::ordered_json SceneQuery::layout() const {
  // Hundredths of a point: enough to compare placements, without the
  // noise of floating-point sums.
  // Whole points print as whole numbers.
  auto points = [](double v) -> nlohmann::ordered_json {
    // 12.346 becomes 12.35 and 12.001 becomes 12; adding 0.0 turns a negative zero into plain
    // zero.
    const double rounded = std::round(v * 100) / 100 + 0.0;
    // The bound keeps the cast within 64 bits; NaN and infinities fail it and stay floating-point.
    if (std::fabs(rounded) < 1e15 && rounded == std::floor(rounded)) {
      return static_cast<std::int64_t>(rounded);
    }
    return rounded;
  };
  auto nodes = nlohmann::ordered_json::array();
  walk(scene_.root(), [&](ui::View& view) {
    if (&view == &scene_.root() || !scene_.isVisible(view)) return;
    auto entry = nlohmann::ordered_json::object();
    const std::string name = screenName(view);
    if (!name.empty()) {
      entry["text"] = name;
    } else {
      entry["view"] = ui::kindName(view.kind());
    }
    if (!view.tag().empty()) entry["tag"] = view.tag();
    const ui::Rect r = presentedFrame(view);
    entry["frame"] = {points(r.x), points(r.y), points(r.w), points(r.h)};
    nodes.push_back(std::move(entry));
  });
  return nodes;
}

std::string SceneQuery::screenText() const {
  std::string joined;
  // Entries are never empty, so joined is empty only before the first one and the separator lands
  // only between entries.
  for (const std::string& s : screen()) joined += (joined.empty() ? "" : " | ") + s;
  return joined;
}

// Compares whole entries: "Vote" does not match "Vote now", and a picture needs its brackets, as
// in "[STAR]".
bool SceneQuery::shows(const std::string& text) const {
  const auto seen = screen();
  return std::find(seen.begin(), seen.end(), text) != seen.end();
}

}  // namespace tulva::headless
