/*
 * Tests a browser message against a table of message types and tells the first thing wrong with it
 * as a sentence, or nothing. commandProblem looks up the rule by "t" and walks its fields, handing
 * each one present to fieldProblem. What the table cannot say, such as the form of a story's name
 * or a text that one input action needs, is checked after the walk, because those checks index the
 * command without testing for the key first. The table is constant and a call leaves no state
 * behind.
 */
#include "rig_commands.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "rig_setup_store.h"
#include "rig_stories.h"

namespace tulva::rig {

namespace {

using Json = nlohmann::json;

// integer is a demand on the value, not on how it is written: 5.0 passes where 5.5 does not.
enum class Kind { integer, number, boolean, text, object, list };
enum class Need { required, optional };

// The table fills this by position, so the order of the members matters: a digits-only text has to
// spell out its empty list of choices first, as kRoom does.
struct Field {
  const char* name;
  Kind kind;
  Need need;
  // integer and number: the range; text: the most bytes (min unused).
  double min = 0;
  double max = 0;
  // text: the values allowed, when any are listed.
  std::vector<std::string_view> choices = {};
  // Refuses the empty text too.
  bool digitsOnly = false;
};

// One message type and the fields looked at for it. The names are views, so they must point at
// text that outlives the table, as string literals do.
struct Rule {
  std::string_view type;
  std::vector<Field> fields;
};

// Node and phone ids stay below 2^53, where a JSON number is still exact.
constexpr double kMaxId = 9007199254740991.0;
constexpr double kMaxBulkWatchers = 500;
constexpr double kMaxDelayMs = 60000;
constexpr double kMaxOffset = 1e7;
constexpr double kMaxTypedText = 10000;
// Counted on the encoded text: base64 turns 3 bytes into 4, so 48 MiB here holds a file of 36 MiB.
constexpr double kMaxPickedBytes = 48.0 * 1024 * 1024;  // base64 of the largest message
constexpr double kMaxEndpoint = 200;
constexpr double kMaxPushPayload = 256.0 * 1024;
constexpr double kMaxReplyBody = 1024.0 * 1024;
constexpr double kMaxClockJumpMs = 7.0 * 24 * 3600 * 1000;  // a week

const std::vector<std::string_view> kPages = {"overlay", "lottery", "console"};
// The same three names that parseLayout in rig_phone.cpp takes; a layout added to one has to be
// added to the other.
const std::vector<std::string_view> kLayouts = {"portraitFull", "portraitHalf", "landscape"};
const std::vector<std::string_view> kActions = {"tap",     "longPress", "textBegin", "textChange",
                                                "textEnd", "scroll",    "pullDown"};
const std::vector<std::string_view> kAdminCommands = {
    "create_lottery", "draw_lottery", "advance_countdowns", "topup", "seed_history",
    "approve",        "refuse"};

const Field kPhone{"phone", Kind::integer, Need::required, 1, kMaxId};
const Field kRoom{"room", Kind::text, Need::required, 0, 16, {}, true};
// The range matches the four types that approvePending in rig_phone.cpp walks through.
const Field kType{"type", Kind::integer, Need::optional, 1, 4};

const std::vector<Rule>& rules() {
  // Built on the first call and kept. The entries copy the lists and shared fields above, so those
  // must be initialised first; a call from another file's static initialiser could come too early.
  static const std::vector<Rule> table = {
      {"addWatcher", {}},
      {"state", {}},
      {"clock",
       {{"paused", Kind::boolean, Need::optional},
        {"rate", Kind::number, Need::optional, 0.1, RigClock::kMaxRate},
        {"advanceMs", Kind::integer, Need::optional, 1, kMaxClockJumpMs}}},
      {"story", {{"name", Kind::text, Need::required, 0, 64}}},
      {"panels", {kPhone, {"panels", Kind::object, Need::required}}},
      {"bulk",
       {{"count", Kind::integer, Need::optional, 0, kMaxBulkWatchers},
        {"auto", Kind::boolean, Need::optional}}},
      {"admin",
       {{"command", Kind::text, Need::required, 0, 32, kAdminCommands},
        {"form", Kind::object, Need::optional}}},
      {"input",
       {kPhone,
        {"page", Kind::text, Need::required, 0, 16, kPages},
        {"node", Kind::integer, Need::required, 0, kMaxId},
        {"action", Kind::text, Need::required, 0, 16, kActions},
        {"text", Kind::text, Need::optional, 0, kMaxTypedText},
        {"offset", Kind::number, Need::optional, -kMaxOffset, kMaxOffset}}},
      {"remove", {kPhone}},
      {"layout", {kPhone, {"layout", Kind::text, Need::required, 0, 16, kLayouts}}},
      {"rotate", {kPhone}},
      {"window", {kPhone, {"visible", Kind::boolean, Need::required}}},
      {"faults",
       {kPhone,
        {"delayMs", Kind::integer, Need::optional, 0, kMaxDelayMs},
        {"endpoint", Kind::text, Need::optional, 0, kMaxEndpoint},
        {"fault", Kind::text, Need::optional, 0, 16, {"none", "lost", "hang", "hold"}}}},
      {"answer",
       {kPhone,
        {"request", Kind::integer, Need::required, 1, kMaxId},
        {"release", Kind::boolean, Need::optional},
        {"status", Kind::integer, Need::optional, 100, 599},
        {"body", Kind::text, Need::optional, 0, kMaxReplyBody},
        {"error", Kind::text, Need::optional, 0, 200}}},
      {"push",
       {kRoom,
        {"payload", Kind::text, Need::required, 0, kMaxPushPayload},
        {"phone", Kind::integer, Need::optional, 1, kMaxId}}},
      {"roomTag", {kRoom}},
      {"export", {kPhone}},
      {"replay", {{"session", Kind::object, Need::required}}},
      {"mqttCut", {kPhone, {"cut", Kind::boolean, Need::required}}},
      {"configure",
       {kPhone,
        {"uid", Kind::text, Need::optional, 0, 63},
        {"role", Kind::text, Need::optional, 0, 16, {"streamer", "watcher"}},
        {"os", Kind::text, Need::optional, 0, 16, {"ios", "android"}},
        {"loggedIn", Kind::boolean, Need::optional},
        {"layout", Kind::text, Need::optional, 0, 16, kLayouts},
        {"roomId", Kind::text, Need::optional, 0, 16, {}, true}}},
      {"openPage", {kPhone, {"page", Kind::text, Need::required, 0, 16, kPages}}},
      {"closePage", {kPhone, {"page", Kind::text, Need::required, 0, 16, kPages}}},
      {"callEntry",
       {kPhone,
        {"page", Kind::text, Need::required, 0, 16, kPages},
        {"entry", Kind::text, Need::required, 0, 64},
        {"args", Kind::list, Need::optional}}},
      {"resources", {kPhone, kType}},
      {"start", {kPhone, kType, {"resource", Kind::text, Need::optional, 0, 64}}},
      {"continue", {kPhone}},
      {"approvePending", {kPhone}},
      {"pick",
       {kPhone,
        {"cancel", Kind::boolean, Need::optional},
        {"name", Kind::text, Need::optional, 0, 255},
        {"data", Kind::text, Need::optional, 0, kMaxPickedBytes}}},
  };
  return table;
}

std::string inQuotes(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

std::string rangeText(const Field& field) {
  auto whole = [](double v) {
    return std::to_string(static_cast<long long>(v));
  };
  if (field.kind == Kind::integer) {
    return "a whole number from " + whole(field.min) + " to " + whole(field.max);
  }
  return "a number from " + whole(field.min) + " to " + whole(field.max);
}

// Tests the type before the value, since reading a text as a number would throw. A text then
// passes its length, its choices and its digits in turn, and the first failure is the one told.
std::optional<std::string> fieldProblem(const Field& field, const Json& value) {
  const std::string name = inQuotes(field.name);
  switch (field.kind) {
    case Kind::integer:
    case Kind::number: {
      if (!value.is_number()) return name + " must be " + rangeText(field);
      // A double holds whole numbers exactly up to 2^53, so ids up to kMaxId compare without
      // rounding.
      const double v = value.get<double>();
      const bool whole = field.kind == Kind::number || std::floor(v) == v;
      // NaN compares false with both limits, so without the isfinite test it would pass as a
      // number.
      if (!std::isfinite(v) || !whole || v < field.min || v > field.max) {
        return name + " must be " + rangeText(field);
      }
      return std::nullopt;
    }
    case Kind::boolean:
      if (!value.is_boolean()) return name + " must be true or false";
      return std::nullopt;
    case Kind::object:
      if (!value.is_object()) return name + " must be an object";
      return std::nullopt;
    case Kind::list:
      if (!value.is_array()) return name + " must be a list";
      return std::nullopt;
    case Kind::text: {
      if (!value.is_string()) return name + " must be a text";
      const auto& text = value.get_ref<const std::string&>();
      // Bytes, not characters: a Chinese character usually takes 3 in UTF-8, so a limit of 255
      // holds 85 of them.
      if (static_cast<double>(text.size()) > field.max) return name + " is too long";
      if (!field.choices.empty() &&
          std::find(field.choices.begin(), field.choices.end(), text) == field.choices.end()) {
        std::string list;
        for (std::string_view choice : field.choices)
          list += (list.empty() ? "" : ", ") + inQuotes(choice);
        return name + " must be one of " + list;
      }
      // all_of is true for an empty range, so the empty text needs its own test.
      if (field.digitsOnly && (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) {
                                 return c >= '0' && c <= '9';
                               }))) {
        return name + " must be digits";
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> commandProblem(const Json& command) {
  if (!command.is_object()) return "a message must be a JSON object";
  auto t = command.find("t");
  if (t == command.end() || !t->is_string()) return "\"t\" must name the message type";
  const std::string& type = t->get_ref<const std::string&>();
  const auto& table = rules();
  auto rule =
      std::find_if(table.begin(), table.end(), [&](const Rule& r) { return r.type == type; });
  if (rule == table.end()) return "unknown message type " + inQuotes(type);
  // Goes in table order and stops at the first problem: a "window" message with neither field is
  // told that "phone" is missing and hears nothing of "visible".
  for (const Field& field : rule->fields) {
    auto value = command.find(field.name);
    // A field sent as null counts as present and fails its type check; an optional field is
    // skipped by leaving it out.
    if (value == command.end()) {
      if (field.need == Need::required) return inQuotes(field.name) + " is missing";
      continue;
    }
    if (auto problem = fieldProblem(field, *value)) return problem;
  }
  // The walk has shown that "name" is there and is a text. On a const object, operator[] with an
  // absent key is undefined, so this must stay after the loop.
  if (type == "story" && !validStoryName(command["name"].get<std::string>()))
    return "\"name\" must be a story's name (lower-case letters, digits and dashes)";
  if (type == "panels") {
    if (auto problem = panelsProblem(command["panels"])) return problem;
  }
  if (type == "input") {
    // The table has to call both fields optional, since a "tap" uses neither. Their type and size
    // were checked in the walk, so presence is all that is left to ask.
    const std::string& action = command["action"].get_ref<const std::string&>();
    if (action == "textChange" && !command.contains("text")) return "\"text\" is missing";
    if (action == "scroll" && !command.contains("offset")) return "\"offset\" is missing";
  }
  return std::nullopt;
}

}  // namespace tulva::rig
