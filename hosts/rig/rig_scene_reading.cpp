/*
 * Walks a scene's visible views in tree order to collect texts, to describe one view and to find a
 * view again from its description. The three public functions share visitVisible and differ in
 * what their callback does and when it stops the walk.
 */
#include "rig_scene_reading.h"

#include <functional>

#include "foundation/tulva_record.h"
#include "ui/label.h"
#include "ui/text_field.h"

namespace tulva::rig {

namespace {

std::string ownText(const ui::View& view) {
  if (const auto* label = dynamic_cast<const ui::Label*>(&view)) return label->text();
  if (const auto* field = dynamic_cast<const ui::TextField*>(&view)) return field->text();
  return "";
}

// Visits `view` and its visible descendants in tree order until `visit` says stop.
bool visitVisible(const ui::Scene& scene, const ui::View& view,
                  const std::function<bool(const ui::View&)>& visit) {
  // A hidden view ends the walk for its whole subtree, and returning false lets its siblings still
  // be visited.
  if (!scene.isVisible(view)) return false;
  if (visit(view)) return true;
  for (const auto& child : view.children()) {
    if (visitVisible(scene, *child, visit)) return true;
  }
  return false;
}

std::string shownText(const ui::Scene& scene, const ui::View& view) {
  std::string text;
  // The view's own text wins, as the parent is visited before its children; with no text anywhere
  // the result stays empty.
  visitVisible(scene, view, [&](const ui::View& v) {
    text = ownText(v);
    return !text.empty();
  });
  return text;
}

}  // namespace

std::vector<std::string> visibleTexts(const ui::Scene& scene) {
  std::vector<std::string> texts;
  for (const auto& child : scene.root().children()) {
    visitVisible(scene, *child, [&](const ui::View& v) {
      if (std::string text = ownText(v); !text.empty()) texts.push_back(std::move(text));
      return false;
    });
  }
  return texts;
}

Json describeView(const ui::Scene& scene, const ui::View& view) {
  return {
      {"kind", ui::kindName(view.kind())}, {"tag", view.tag()}, {"text", shownText(scene, view)}};
}

const ui::View* findDescribed(const ui::Scene& scene, const Json& description) {
  const std::string kind = rec::asText(description, "kind").value_or("");
  const std::string tag = rec::asText(description, "tag").value_or("");
  const std::string text = rec::asText(description, "text").value_or("");
  const ui::View* found = nullptr;
  for (const auto& child : scene.root().children()) {
    const bool done = visitVisible(scene, *child, [&](const ui::View& v) {
      if (ui::kindName(v.kind()) != kind || v.tag() != tag) return false;
      // A description without text matches on kind and tag alone, so the first such view in tree
      // order is taken.
      if (!text.empty() && shownText(scene, v) != text) return false;
      found = &v;
      return true;
    });
    // Without this stop, a match under a later child would overwrite the first one.
    if (done) break;
  }
  return found;
}

}  // namespace tulva::rig
