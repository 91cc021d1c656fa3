#pragma once

// Looks at a page's scene the way a person does: only visible views count,
// and gestures land on the screen at a view's centre, so a view covered by
// another, hidden or disabled fails a test where it would fail a finger.

#include <optional>
#include <string>
#include <vector>

#include "ui/image.h"
#include "ui/scene.h"
#include "ui/text_field.h"

namespace tulva::headless {

struct Selector {
  enum class By { text, image, tag, hint };
  By by = By::text;
  std::string value;
  int nth = 0;  // among the matches in tree order; -1 the last (topmost)

  static Selector text(std::string v, int nth = 0) { return {By::text, std::move(v), nth}; }
  // An image by its constant's name, by the end of its address, or by the
  // documented file name of the picture ("tulva_draw_shrink@3x.png" picks
  // the image of TULVA_DRAW_SHRINK).
  static Selector image(std::string v, int nth = 0) { return {By::image, std::move(v), nth}; }
  static Selector tag(std::string v, int nth = 0) { return {By::tag, std::move(v), nth}; }
  static Selector hint(std::string v, int nth = 0) { return {By::hint, std::move(v), nth}; }
  std::string describe() const;
};

class SceneQuery {
 public:
  explicit SceneQuery(ui::Scene& scene) : scene_(scene) {}

  // Every visible view that matches, in tree order.
  std::vector<ui::View*> findAll(const Selector& selector) const;
  ui::View* find(const Selector& selector) const;
  bool visible(const Selector& selector) const { return find(selector) != nullptr; }

  // Input goes to the view a selector picks through the scene's one input
  // door (Scene::input), so the headless host keeps the rig's and the C
  // ABI's policy; notFound when no visible view matches.
  ui::InputResult send(const Selector& selector, ui::Input input);

  // False when no visible view matches; true when the gesture landed (even
  // if nothing under the finger took it, or a disabled view did, as a
  // finger lands on a disabled button and nothing happens).
  bool tap(const Selector& selector);
  bool longPress(const Selector& selector);
  // Begin editing, set the text as a keyboard would, end editing, in the
  // field the selector picks among the visible text fields it matches.
  // Anything but `delivered` means the text was not typed (notFound: no such
  // field; disabled: a disabled field takes no keyboard).
  ui::InputResult enterText(const Selector& field, const std::string& text);
  bool type(const Selector& field, const std::string& text) {
    return enterText(field, text) == ui::InputResult::delivered;
  }
  // Visible lists and horizontal scrollers, in tree order.
  std::vector<ui::View*> scrollables() const;
  // Scrolls every visible list to its end; returns how many there were.
  int scrollListsToEnd();

  // Where a person sees a view: its frame in scene points with the
  // translations and scales of it and its ancestors at the clock's time.
  ui::Rect presentedFrame(const ui::View& view) const;

  // What a person sees, in tree order: label texts (spans joined), text
  // field texts and images as "[NAME]" (the constant's name, else the
  // address). Empty texts are left out.
  std::vector<std::string> screen() const;
  // The screen as one string, for readable failure messages.
  std::string screenText() const;
  bool shows(const std::string& text) const;
  // Every visible view below the root, in tree order, with what screen()
  // calls it ("text" for labels, text fields and images, empty texts and
  // addresses left out as there) or its kind ("view" members), its tag
  // when it has one, and its presented frame [x, y, width, height].
  nlohmann::ordered_json layout() const;

 private:
  bool matches(const ui::View& view, const Selector& selector) const;
  // The screen dump's name of a view; empty for views it leaves out.
  static std::string screenName(const ui::View& view);
  ui::Scene& scene_;
};

}  // namespace tulva::headless
