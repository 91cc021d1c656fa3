#pragma once

// The vote widget as the overlay page opens it, with readers for what each
// option item shows.

#include <functional>

#include "main_fixture.h"
#include "ui/label.h"

namespace tulva::overlay::testing {

class VoteTest : public OverlayTest {
 protected:
  // The visible texts under option item `position` (from 1), in tree order:
  // the results label (when shown) comes before the option's title.
  std::vector<std::string> optionTexts(int position) const {
    std::vector<std::string> texts;
    const ui::View* item = query->find(Selector::tag("vote_option_" + std::to_string(position)));
    if (item == nullptr) return texts;
    const ui::Scene& scene = page->context().scene;
    std::function<void(const ui::View&)> walk = [&](const ui::View& v) {
      if (v.kind() == ui::Kind::label && scene.isVisible(v)) {
        const std::string t = static_cast<const ui::Label&>(v).text();
        if (!t.empty()) texts.push_back(t);
      }
      for (const auto& child : v.children()) walk(*child);
    };
    walk(*item);
    return texts;
  }
  // What option `position` shows as its result, or "" when no result shows.
  std::string resultOf(int position) const {
    const auto texts = optionTexts(position);
    return texts.size() == 2 ? texts[0] : "";
  }
  std::vector<std::string> results(int options) const {
    std::vector<std::string> r;
    for (int i = 1; i <= options; ++i) r.push_back(resultOf(i));
    return r;
  }
  // Positions (from 1) of the options that wear a crown.
  std::vector<int> crowned() const {
    std::vector<int> positions;
    for (const ui::View* crown : query->findAll(Selector::image("TULVA_ICON_VOTE_CROWN"))) {
      const std::string& tag = crown->parent()->tag();
      positions.push_back(std::stoi(tag.substr(std::string("vote_option_").size())));
    }
    return positions;
  }
  std::string statusLine() const {
    const ui::View* status = query->find(Selector::tag("vote_status"));
    return status == nullptr ? "<hidden>" : static_cast<const ui::Label*>(status)->text();
  }
  const ActiveVote& vote() const { return overlay->activeVote; }
};

}  // namespace tulva::overlay::testing
