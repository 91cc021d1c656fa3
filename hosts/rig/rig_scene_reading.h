#pragma once

// Reading a page's scene as a person reads the screen: the texts shown, and
// a view told apart by what it looks like (kind, tag, text) rather than by
// its node id, which differs from one run to the next. A story checks what
// its phones show with the first; a recorded session names what each input
// went to with the second, so it can be played again on a new room.

#include <string>
#include <vector>

#include "platform/host.h"
#include "ui/scene.h"

namespace tulva::rig {

using platform::Json;

// The text of every visible label and text field, in tree order.
std::vector<std::string> visibleTexts(const ui::Scene& scene);

// What a person sees of `view`: {kind, tag, text}, the text being the view's
// own or the first visible label's inside it.
Json describeView(const ui::Scene& scene, const ui::View& view);

// The first visible view that matches a description from describeView (the
// same kind and tag, and the same text when the description has one), or null.
const ui::View* findDescribed(const ui::Scene& scene, const Json& description);

}  // namespace tulva::rig
