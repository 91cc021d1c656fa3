#include "overlay/lottery_eligibility.h"

#include "foundation/tulva_record.h"

namespace tulva::overlay {

namespace {
constexpr const char* kNotLoggedIn = "请先登录后再参与抽奖";
constexpr const char* kLevelBefore = "等级未达到";
constexpr const char* kMedalBefore = "粉丝勋章等级未达";
constexpr const char* kLevelAfter = "级,无法参与抽奖";
constexpr const char* kNotFollowing = "未关注主播，无法参与抽奖";
constexpr const char* kRechargeBefore = "请充值后参与抽奖,";
}  // namespace

// The description comes from the host or the network, so a step admits only
// on values it can read (the JSON true, numbers or wholly numeric texts); one
// it cannot read refuses with the step's usual text, leaving out a need it
// could not read: we would rather turn a watcher away with a reason than let
// one in on a guess.
std::optional<std::string> eligibilityRefusal(const nlohmann::json& d) {
  const auto falls = [](std::optional<double> need, std::optional<double> have) {
    return !need || !have || *have < *need;
  };
  // A need as a person reads it: no fraction on a whole number.
  const auto named = [](std::optional<double> need) -> std::string {
    return need ? rec::scalarText(nlohmann::json(*need)) : "";
  };
  if (!rec::isTrue(d, "isLogin")) return std::string(kNotLoggedIn);
  const nlohmann::json* condition = rec::object(d, "participateCondition");
  const auto level = condition != nullptr ? rec::numeric(*condition, "level") : std::nullopt;
  if (falls(level, rec::numeric(d, "userLevel"))) return kLevelBefore + named(level) + kLevelAfter;
  const auto medal = rec::numeric(d, "medalNeedLevel");
  if (falls(medal, rec::numeric(d, "medalLevel"))) return kMedalBefore + named(medal) + kLevelAfter;
  if (!rec::isTrue(d, "attention")) return std::string(kNotFollowing);
  const auto price = rec::numeric(d, "participatePrice");
  if (falls(price, rec::numeric(d, "currentMoney"))) {
    return kRechargeBefore + named(price) + kLotteryPricePerTurn;
  }
  return std::nullopt;
}

}  // namespace tulva::overlay
