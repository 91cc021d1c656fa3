/*
 * Records a phone's inputs, packs them into a session file and turns such a file back into steps
 * to replay. SessionRecorder holds the recent steps, sessionFile joins them with the phone, cache,
 * panels and scenes and then redacts the result. parseReplay reads back the format, version, phone
 * and steps; the other parts are there for a reader. It returns either a complete Replay or the
 * first problem found, never a partly filled one.
 */
#include "rig_session.h"

#include <algorithm>
#include <cctype>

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

constexpr const char* kRedacted = "[redacted]";

// Matches part of a key in either case, so accessToken and SESSION_ID both count. The cast to
// unsigned char matters because tolower is undefined for negative values.
bool namesSecret(std::string key) {
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return key.find("token") != std::string::npos || key.find("session") != std::string::npos ||
         key.find("secret") != std::string::npos || key.find("password") != std::string::npos;
}

// Tokens and sessions leave the rig in no file: every value under a key that
// names one is replaced, also inside the JSON texts of bodies and payloads.
void redactSecrets(Json& value) {
  if (value.is_array()) {
    for (Json& item : value) redactSecrets(item);
    return;
  }
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    // Plain text such as 123 would parse as JSON too, but it has no keys to check, so it is left
    // alone.
    if (text.empty() || (text.front() != '{' && text.front() != '[')) return;
    Json inner = Json::parse(text, nullptr, false);
    if (inner.is_discarded()) return;
    const Json before = inner;
    redactSecrets(inner);
    // The string is rewritten only when something inside was redacted; otherwise it keeps its
    // original spacing and key order.
    if (inner != before) value = inner.dump(-1, ' ', false, Json::error_handler_t::replace);
    return;
  }
  if (!value.is_object()) return;
  for (auto it = value.begin(); it != value.end(); ++it) {
    // Flags keep their value: hasSession set to true stays true, while a string or number under
    // that key is replaced.
    if (namesSecret(it.key()) && (it->is_string() || it->is_number())) {
      *it = kRedacted;
    } else {
      redactSecrets(*it);
    }
  }
}

}  // namespace

void SessionRecorder::record(std::int64_t at, const Json& input, Json target, Json scene) {
  Json step = {
      {"at", at}, {"page", input.value("page", "")}, {"action", input.value("action", "")}};
  // Absent fields are left out of the step; parseReplay reads them back as an empty text and
  // offset 0.
  if (input.contains("text")) step["text"] = input["text"];
  if (input.contains("offset")) step["offset"] = input["offset"];
  step["target"] = std::move(target);
  step["scene"] = std::move(scene);
  steps_.push_back(std::move(step));
  // The 61st step pushes out the first, so memory stays bounded in a long session.
  if (steps_.size() > kMaxSteps) steps_.pop_front();
}

Json SessionRecorder::steps() const {
  Json steps = Json::array();
  for (const Json& step : steps_) steps.push_back(step);
  return steps;
}

Json sessionFile(const Json& phone, const Json& cache, const Json& panels, const Json& steps,
                 const Json& scenes) {
  Json file = {{"format", "tulva-session"},
               {"version", kSessionFileVersion},
               {"phone", phone},
               {"cache", cache},
               {"panels", panels},
               {"steps", steps},
               {"scenes", scenes}};
  // Redaction works on the assembled copy, so the caller's cache, panels and steps keep their real
  // values.
  redactSecrets(file);
  return file;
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
  // Only the profile is wanted here. With the pages emptied, shown has to go as well, because
  // parsePhone refuses a shown entry for a page that is not listed.
  saved["pages"] = Json::array();
  saved["panels"] = Json::object();
  saved.erase("shown");
  // This version is the set-up document's, not the session file's. It has to equal kSetupVersion,
  // or parseSetup refuses every replay.
  auto parsed = parseSetup({{"version", 1}, {"phones", {saved}}});
  if (auto* problem = std::get_if<std::string>(&parsed)) return "\"phone\": " + *problem;
  Replay replay;
  replay.profile = std::get<std::vector<SavedPhone>>(parsed).front().profile;
  const Json* steps = rec::list(file, "steps");
  if (steps == nullptr || steps->size() > kMaxReplaySteps)
    return "\"steps\" must list at most " + std::to_string(kMaxReplaySteps) + " steps";
  // -1 means no step has been read yet.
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
    // Times of 1000, 1400 and 9000 give waits of 0, 400 and 3000 ms. A time earlier than the step
    // before gives 0.
    step.afterMs = last < 0 ? 0 : std::clamp<std::int64_t>(at - last, 0, kLongestReplayPauseMs);
    last = at;
    replay.steps.push_back(std::move(step));
  }
  return replay;
}

}  // namespace tulva::rig
