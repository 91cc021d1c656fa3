#pragma once

// What every fuzz target asks of a page after each step, and the person's
// gestures it makes on whatever is on screen.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "headless/change_schema.h"
#include "ui/image.h"
#include "ui/scene.h"
#include "ui/text_field.h"
#include "ui/view.h"

namespace tulva::fuzz {

// A broken invariant is a finding: say which, then die the way a sanitizer
// does, so the fuzzer keeps the input.
[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "INVARIANT BROKEN: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// Set TULVA_FUZZ_TRACE=1 to see the steps of a replayed input: the first
// thing one wants when an input breaks an invariant.
inline bool tracing() {
  static const bool on = std::getenv("TULVA_FUZZ_TRACE") != nullptr;
  return on;
}

inline void trace(const std::string& line) {
  if (tracing()) std::fprintf(stderr, "  %s\n", line.c_str());
}

template <class F>
void walk(ui::View& view, const F& visit) {
  visit(view);
  for (const auto& child : view.children()) walk(*child, visit);
}

// Ids of the visible views that take `gesture`, in tree order. Ids, not
// pointers: a gesture may rebuild the page.
inline std::vector<ui::NodeId> gestureTargets(ui::Scene& scene, ui::Gesture gesture) {
  std::vector<ui::NodeId> ids;
  walk(scene.root(), [&](ui::View& view) {
    if (&view != &scene.root() && view.handles(gesture) && scene.isVisible(view)) {
      ids.push_back(view.id());
    }
  });
  return ids;
}

inline std::vector<ui::NodeId> visibleTextFields(ui::Scene& scene) {
  std::vector<ui::NodeId> ids;
  walk(scene.root(), [&](ui::View& view) {
    if (view.kind() == ui::Kind::textField && scene.isVisible(view)) ids.push_back(view.id());
  });
  return ids;
}

// A finger on one of the visible views that take a tap or a long press.
inline void gesture(ui::Scene& scene, ByteReader& in) {
  const ui::Gesture kind = in.pick(5) == 0 ? ui::Gesture::longPress : ui::Gesture::tap;
  const auto targets = gestureTargets(scene, kind);
  if (tracing()) {
    std::string list;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      const ui::View* v = scene.find(targets[i]);
      std::string name = v != nullptr ? v->tag() : std::string("?");
      // Untagged views by the first picture in them.
      if (v != nullptr && name.empty()) {
        walk(const_cast<ui::View&>(*v), [&](ui::View& d) {
          if (auto* image = dynamic_cast<ui::Image*>(&d); image != nullptr && name.empty())
            name = image->source().name.empty() ? "image" : image->source().name;
        });
      }
      list += " " + std::to_string(i) + ":" + name;
    }
    trace("targets" + list);
  }
  if (targets.empty()) return;
  if (ui::View* view = scene.find(targets[in.pick(targets.size())])) {
    if (tracing()) {
      trace(std::string(kind == ui::Gesture::tap ? "tap" : "long press") + " on view " +
            std::to_string(view->id()) + " tag '" + view->tag() + "'");
    }
    scene.gestureOn(kind, *view);
  }
}

// Typing into one of the visible text fields, as SceneQuery does it: each
// step may rebuild the page, so the field is looked up again by id.
inline void typeInto(ui::Scene& scene, ByteReader& in) {
  const auto fields = visibleTextFields(scene);
  const std::string text = in.text(40);
  const bool finish = in.pick(4) != 0;
  if (fields.empty()) return;
  const ui::NodeId id = fields[in.pick(fields.size())];
  trace("type '" + text + "'" + (finish ? " and end editing" : ""));
  if (auto* field = dynamic_cast<ui::TextField*>(scene.find(id))) field->beginEditing();
  if (auto* field = dynamic_cast<ui::TextField*>(scene.find(id))) field->editText(text);
  if (!finish) return;
  if (auto* field = dynamic_cast<ui::TextField*>(scene.find(id))) field->endEditing();
}

// The change stream and a late renderer's snapshot must always serialise:
// a host hands both on as JSON text, and a text the encoder rejects (a
// label cut in the middle of a character) would kill the page there.
// Both must also keep to the published schema a native renderer is built
// from.
inline void checkChangeStream(ui::Scene& scene, bool withSnapshot = false) {
  const auto check = [](const nlohmann::json& batch) {
    (void)batch.dump();
    if (auto fault = headless::changeStreamFault(batch))
      fail("the change stream breaks its schema: " + *fault);
  };
  try {
    check(scene.takeChanges());
    if (withSnapshot) check(scene.snapshot());
  } catch (const std::exception& e) {
    fail(std::string("the scene does not serialise: ") + e.what());
  }
}

}  // namespace tulva::fuzz
