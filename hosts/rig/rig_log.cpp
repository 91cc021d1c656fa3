#include "rig_log.h"

#include <string>

namespace tulva::rig {

namespace {

void keep(std::deque<nlohmann::json>& panel, const nlohmann::json& event) {
  panel.push_back(event);
  while (panel.size() > PhoneLog::kEntriesPerPanel) panel.pop_front();
}

nlohmann::json listOf(const std::deque<nlohmann::json>& panel) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& entry : panel) list.push_back(entry);
  return list;
}

}  // namespace

void PhoneLog::add(const nlohmann::json& event) {
  const std::string kind = event.value("kind", "");
  if (kind == "net") return keep(net_, event);
  if (kind == "push") return keep(push_, event);
  if (kind == "phone") return;
  keep(events_, event);
}

nlohmann::json PhoneLog::panels() const {
  return {{"net", listOf(net_)}, {"push", listOf(push_)}, {"events", listOf(events_)}};
}

}  // namespace tulva::rig
