/*
 * Sorts a phone's events by kind into three bounded queues and copies them out as JSON; a queue
 * over its count or byte limit drops its oldest entries.
 */
#include "rig_log.h"

#include <string>

namespace tulva::rig {

void PhoneLog::Panel::keep(const nlohmann::json& event) {
  // Invalid UTF-8 is replaced because a strict dump would throw. The size is stored so that
  // eviction subtracts exactly what was added.
  const std::size_t size =
      event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size();
  entries.emplace_back(event, size);
  bytes += size;
  // The newest entry stays even when it alone is over the budget.
  while (entries.size() > 1 && (entries.size() > kEntriesPerPanel || bytes > kBytesPerPanel)) {
    bytes -= entries.front().second;
    entries.pop_front();
  }
}

nlohmann::json PhoneLog::Panel::list() const {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [entry, size] : entries) list.push_back(entry);
  return list;
}

void PhoneLog::add(const nlohmann::json& event) {
  const std::string kind = event.value("kind", "");
  if (kind == "net") return net_.keep(event);
  if (kind == "push") return push_.keep(event);
  if (kind == "phone") return;
  events_.keep(event);
}

nlohmann::json PhoneLog::panels() const {
  return {{"net", net_.list()}, {"push", push_.list()}, {"events", events_.list()}};
}

}  // namespace tulva::rig
