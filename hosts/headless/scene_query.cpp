#include "headless/scene_query.h"

#include <algorithm>
#include <cctype>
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
  if (dot == std::string::npos || dot == 0 || file.find('/') != std::string::npos) return {};
  std::string stem = file.substr(0, dot);
  for (const char* density : {"@2x", "@3x"}) {
    if (stem.size() > 3 && stem.ends_with(density)) stem.resize(stem.size() - 3);
  }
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
      if (!source.name.empty() && source.name == constantOfFileName(selector.value)) return true;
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
  const int index = selector.nth < 0 ? n + selector.nth : selector.nth;
  if (index < 0 || index >= n) return nullptr;
  return found[static_cast<size_t>(index)];
}

bool SceneQuery::tap(const Selector& selector) {
  ui::View* view = find(selector);
  if (view == nullptr) return false;
  scene_.gestureOn(ui::Gesture::tap, *view);
  return true;
}

bool SceneQuery::longPress(const Selector& selector) {
  ui::View* view = find(selector);
  if (view == nullptr) return false;
  scene_.gestureOn(ui::Gesture::longPress, *view);
  return true;
}

bool SceneQuery::type(const Selector& field, const std::string& text) {
  ui::View* view = find(field);
  if (view == nullptr || view->kind() != ui::Kind::textField) return false;
  auto& input = static_cast<ui::TextField&>(*view);
  const ui::NodeId id = input.id();
  input.beginEditing();
  // Each step may rebuild the page; look the field up again by id.
  if (auto* again = dynamic_cast<ui::TextField*>(scene_.find(id))) again->editText(text);
  if (auto* again = dynamic_cast<ui::TextField*>(scene_.find(id))) again->endEditing();
  return true;
}

int SceneQuery::scrollListsToEnd() {
  std::vector<ui::NodeId> lists;
  walk(scene_.root(), [&](ui::View& view) {
    if (view.kind() == ui::Kind::list && scene_.isVisible(view)) lists.push_back(view.id());
  });
  for (ui::NodeId id : lists) {
    if (auto* list = dynamic_cast<ui::ListView*>(scene_.find(id))) list->scrollToEnd();
  }
  return static_cast<int>(lists.size());
}

std::vector<std::string> SceneQuery::screen() const {
  std::vector<std::string> seen;
  walk(scene_.root(), [&](ui::View& view) {
    if (!scene_.isVisible(view)) return;
    std::string entry;
    switch (view.kind()) {
      case ui::Kind::label:
        entry = static_cast<ui::Label&>(view).text();
        break;
      case ui::Kind::textField:
        entry = static_cast<ui::TextField&>(view).text();
        break;
      case ui::Kind::image: {
        const std::string name = imageName(static_cast<ui::Image&>(view));
        if (!name.empty()) entry = "[" + name + "]";
        break;
      }
      default:
        break;
    }
    if (!entry.empty()) seen.push_back(std::move(entry));
  });
  return seen;
}

std::string SceneQuery::screenText() const {
  std::string joined;
  for (const std::string& s : screen()) joined += (joined.empty() ? "" : " | ") + s;
  return joined;
}

bool SceneQuery::shows(const std::string& text) const {
  const auto seen = screen();
  return std::find(seen.begin(), seen.end(), text) != seen.end();
}

}  // namespace tulva::headless
