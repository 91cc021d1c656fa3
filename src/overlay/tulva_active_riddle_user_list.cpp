#include "overlay/tulva_active_riddle_user_list.h"

// Interim bodies so that the tree links while the list is being written.

namespace tulva::overlay {

ActiveRiddleUserList::~ActiveRiddleUserList() = default;

ui::View* ActiveRiddleUserList::show(bool, bool, bool, const Json&, const Json&, const Json&) {
  return root_;
}
void ActiveRiddleUserList::reload(const Json&) {}
void ActiveRiddleUserList::onDestroy() {}
void ActiveRiddleUserList::updateLayout(bool, bool, double, double) {}
ui::Rect ActiveRiddleUserList::watcherBandFrame(const PageContext&) {
  return {};
}
ui::Rect ActiveRiddleUserList::watcherFloatingFrame(const PageContext&) {
  return {};
}

}  // namespace tulva::overlay
