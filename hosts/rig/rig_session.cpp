#include "rig_session.h"

#include <algorithm>

#include "foundation/tulva_record.h"
#include "rig_setup_store.h"

namespace tulva::rig {

namespace {

constexpr std::size_t kMaxReplaySteps = 500;
// A pause longer than this in the recording is not waited out again.
constexpr std::int64_t kLongestReplayPauseMs = 3000;
const std::vector<std::string> kReplayPages = {"overlay", "lottery", "console"};
const std::vector<std::string> kReplayActions = {"tap",     "longPress", "textBegin", "textChange",
                                                 "textEnd", "scroll",    "pullDown"};

}  // namespace

void SessionRecorder::record(std::int64_t at, const Json& input, Json target, Json scene) {
  Json step = {
      {"at", at}, {"page", input.value("page", "")}, {"action", input.value("action", "")}};
  if (input.contains("text")) step["text"] = input["text"];
  if (input.contains("offset")) step["offset"] = input["offset"];
  step["target"] = std::move(target);
  step["scene"] = std::move(scene);
  steps_.push_back(std::move(step));
  if (steps_.size() > kMaxSteps) steps_.pop_front();
}

Json SessionRecorder::steps() const {
  Json steps = Json::array();
  for (const Json& step : steps_) steps.push_back(step);
  return steps;
}

Json sessionFile(const Json& phone, const Json& cache, const Json& panels, const Json& steps,
                 const Json& scenes) {
  return {{"format", "tulva-session"},
          {"version", kSessionFileVersion},
          {"phone", phone},
          {"cache", cache},
          {"panels", panels},
          {"steps", steps},
          {"scenes", scenes}};
}

std::variant<Replay, std::string> parseReplay(const Json& file) {
  if (!file.is_object() || file.value("format", "") != "tulva-session")
    return std::string("not a session file (\"format\": \"tulva-session\")");
  if (file.value("version", 0) != kSessionFileVersion)
    return "not version " + std::to_string(kSessionFileVersion);
  // The phone is checked as a saved set-up's phone is.
  const Json* phone = rec::object(file, "phone");
  if (phone == nullptr) return std::string("\"phone\" is missing");
  Json saved = *phone;
  saved["pages"] = Json::array();
  saved["panels"] = Json::object();
  saved.erase("shown");
  auto parsed = parseSetup({{"version", 1}, {"phones", {saved}}});
  if (auto* problem = std::get_if<std::string>(&parsed)) return "\"phone\": " + *problem;
  Replay replay;
  replay.profile = std::get<std::vector<SavedPhone>>(parsed).front().profile;
  const Json* steps = rec::list(file, "steps");
  if (steps == nullptr || steps->size() > kMaxReplaySteps)
    return "\"steps\" must list at most " + std::to_string(kMaxReplaySteps) + " steps";
  std::int64_t last = -1;
  for (const Json& s : *steps) {
    if (!s.is_object()) return std::string("every step must be an object");
    ReplayStep step;
    step.page = s.value("page", "");
    step.action = s.value("action", "");
    if (std::find(kReplayPages.begin(), kReplayPages.end(), step.page) == kReplayPages.end() ||
        std::find(kReplayActions.begin(), kReplayActions.end(), step.action) ==
            kReplayActions.end())
      return std::string("a step names no page or no input it can give");
    const Json* target = rec::object(s, "target");
    if (target == nullptr || !rec::text(*target, "kind"))
      return std::string("a step does not say what it went to (\"target\")");
    step.target = *target;
    step.text = rec::asText(s, "text").value_or("");
    step.offset = rec::numberOr(s, "offset", 0);
    const auto at = static_cast<std::int64_t>(rec::numberOr(s, "at", 0));
    step.afterMs = last < 0 ? 0 : std::clamp<std::int64_t>(at - last, 0, kLongestReplayPauseMs);
    last = at;
    replay.steps.push_back(std::move(step));
  }
  return replay;
}

}  // namespace tulva::rig
