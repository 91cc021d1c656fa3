/*
 * Translates reply faults to and from their names and decides which fault a request meets: the
 * endpoint's own rule first, then the rule under the empty endpoint, then none.
 */
#include "rig_faults.h"

namespace tulva::rig {

namespace {

constexpr std::pair<ReplyFault, const char*> kNames[] = {
    {ReplyFault::none, "none"},
    {ReplyFault::lost, "lost"},
    {ReplyFault::hang, "hang"},
    {ReplyFault::hold, "hold"},
};

}  // namespace

const char* faultName(ReplyFault fault) {
  for (const auto& [value, name] : kNames) {
    if (value == fault) return name;
  }
  return "none";
}

std::optional<ReplyFault> parseFault(const std::string& name) {
  for (const auto& [value, known] : kNames) {
    if (name == known) return value;
  }
  return std::nullopt;
}

void FaultPlan::set(const std::string& endpoint, ReplyFault fault) {
  if (fault == ReplyFault::none) {
    // Setting none erases the rule instead of storing it, so the endpoint falls back to the rule
    // for "" when there is one.
    rules_.erase(endpoint);
  } else {
    rules_[endpoint] = fault;
  }
}

ReplyFault FaultPlan::faultFor(const std::string& endpoint) const {
  if (auto own = rules_.find(endpoint); own != rules_.end()) return own->second;
  if (auto every = rules_.find(""); every != rules_.end()) return every->second;
  return ReplyFault::none;
}

nlohmann::json FaultPlan::describe() const {
  nlohmann::json rules = nlohmann::json::object();
  for (const auto& [endpoint, fault] : rules_) rules[endpoint] = faultName(fault);
  return {{"delayMs", delayMs_}, {"rules", rules}};
}

std::string endpointOf(const std::string& shownUrl) {
  // Without a '?', find gives npos and the whole text stays: "dev/login" is its own endpoint.
  return shownUrl.substr(0, shownUrl.find('?'));
}

}  // namespace tulva::rig
