#include "overlay/vote_counts.h"

#include "foundation/tulva_record.h"

namespace tulva::overlay {

void takeOptionCounts(nlohmann::json& record, const nlohmann::json& source) {
  const nlohmann::json* from = rec::list(source, "options");
  if (from == nullptr || !record.is_object()) return;
  auto to = record.find("options");
  if (to == record.end() || !to->is_array() || to->size() != from->size()) return;
  for (std::size_t i = 0; i < from->size(); ++i) {
    nlohmann::json& entry = (*to)[i];
    // A record entry that is no object (a null in the list) becomes one, so
    // that the option can still be counted.
    if (!rec::number((*from)[i], "count")) continue;
    if (!entry.is_object()) entry = nlohmann::json::object();
    entry["count"] = (*from)[i]["count"];
  }
}

std::vector<double> optionCounts(const nlohmann::json& record, std::size_t options) {
  std::vector<double> counts(options, 0);
  const nlohmann::json* list = rec::list(record, "options");
  if (list == nullptr) return counts;
  for (std::size_t i = 0; i < counts.size() && i < list->size(); ++i) {
    counts[i] = rec::number((*list)[i], "count").value_or(0);
  }
  return counts;
}

}  // namespace tulva::overlay
