#pragma once

// How the rig mistreats one phone's requests, endpoint by endpoint, the way
// a bad network or a developer's hand would: a reply lost on the way back,
// a request that never ends, or one held until a person answers it.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tulva::rig {

enum class ReplyFault {
  none,
  lost,  // the service does the work; the phone gets a transfer error
  hang,  // the service does the work; the phone never hears back while its page lives
  hold,  // kept from the service until a person answers it or releases it
};
const char* faultName(ReplyFault fault);
std::optional<ReplyFault> parseFault(const std::string& name);

// An endpoint is the service path a request goes to, without its query
// ("api/v2/hy_streamer_tag/post_participate"); the empty endpoint stands for
// every endpoint without a rule of its own.
class FaultPlan {
 public:
  void set(const std::string& endpoint, ReplyFault fault);
  ReplyFault faultFor(const std::string& endpoint) const;
  void setDelayMs(int delayMs) { delayMs_ = delayMs; }
  int delayMs() const { return delayMs_; }
  // {"delayMs": N, "rules": {endpoint: fault name}}
  nlohmann::json describe() const;

 private:
  std::map<std::string, ReplyFault> rules_;
  int delayMs_ = 0;
};

// The endpoint of a logged address: the path before any query.
std::string endpointOf(const std::string& shownUrl);

}  // namespace tulva::rig
