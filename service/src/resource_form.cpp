/*
 * Validates a submitted form and builds from it the JSON content of one interaction resource.
 * typeField narrows the type to 1 to 4; buildContent then checks the fields the types share and
 * branches for the rest. Checking stops at the first problem, which leaves its message in error
 * and returns false. The content may be partly filled by then, so it is usable only after true.
 */
#include "resource_form.h"

#include "records.h"

namespace tulva::service {

using nlohmann::json;

namespace {

constexpr size_t kMaxTitleCodePoints = 60;
// These bounds are also spelled out in the error texts below; change both together.
constexpr std::int64_t kMaxPrice = 100000;
constexpr std::int64_t kMaxLotteryParticipants = 100000;
constexpr std::int64_t kMaxLotteryWinners = 1000;
constexpr std::int64_t kMaxLotteryLevel = 100;

// Counts the bytes that do not have the UTF-8 continuation form 10xxxxxx. For "é", bytes C3 A9, C3
// counts and A9 does not, which gives 1. It does not check that the text is valid UTF-8.
size_t codePoints(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

std::optional<std::string> textField(const Form& form, const std::string& key, size_t maxBytes,
                                     std::string& error) {
  auto value = form.nonEmpty(key);
  if (!value) {
    error = key + " missing";
    return std::nullopt;
  }
  // The limit is in bytes, so text outside ASCII reaches it with fewer characters.
  if (value->size() > maxBytes) {
    error = key + " too long";
    return std::nullopt;
  }
  return value;
}

// The lottery editor's fields. The condition travels as the JSON text of
// {mark, level}: mark 1 the platform level, 2 the watcher's level in the
// room (the fan-medal level); level the lowest admitted, 0 for anyone.
bool buildLottery(const Form& form, json& content, std::string& error) {
  auto style = form.integer("style").value_or(1);
  auto count = form.integer("count");
  auto method = form.integer("lotteryMethod").value_or(1);
  auto winners = form.integer("winnerAmount").value_or(1);
  if (style != 1 && style != 2) {
    error = "style must be 1 or 2";
    return false;
  }
  // The only one of these four numbers without a default: a form that lacks it is refused.
  if (!count || *count < 1 || *count > kMaxLotteryParticipants) {
    error = "count must be a whole number from 1 to 100000";
    return false;
  }
  if (method != 1 && method != 2) {
    error = "lotteryMethod must be 1 or 2";
    return false;
  }
  if (winners < 1 || winners > kMaxLotteryWinners) {
    error = "winnerAmount must be a whole number from 1 to 1000";
    return false;
  }
  auto conditionText = form.get("participateCondition");
  json condition = conditionText ? parseShallowJson(*conditionText) : json::object();
  // An absent condition is an empty object and gets mark 1 and level 0, which admits anyone. Text
  // that does not parse to an object leaves both values null, and the check below refuses them.
  const json mark = condition.is_object() ? condition.value("mark", json(1)) : json();
  const json level = condition.is_object() ? condition.value("level", json(0)) : json();
  // The integer tests must come before get, which throws on a value that is not a number. They
  // also refuse 1.0, since JSON keeps it as a float.
  if (!mark.is_number_integer() || (mark != 1 && mark != 2) || !level.is_number_integer() ||
      level.get<std::int64_t>() < 0 || level.get<std::int64_t>() > kMaxLotteryLevel) {
    error = "participateCondition must be {mark: 1 or 2, level: 0 to 100}";
    return false;
  }
  content["style"] = style;
  content["count"] = *count;
  content["lotteryMethod"] = method;
  content["winnerAmount"] = winners;
  // Rebuilt from the two checked values, so other keys in the submitted condition are not stored.
  content["participateCondition"] = {{"mark", mark}, {"level", level}};
  return true;
}

}  // namespace

// Strips ASCII whitespace, the no-break space (C2 A0) and the ideographic space (E3 80 80) from
// both ends; spaces inside stay. Each helper returns the byte length of one space at its end, and
// 0 stops the loop. An ideographic space followed by " cat " loses 3 bytes and 1 byte in front and
// 1 behind, leaving "cat".
std::string trimAnswer(std::string_view s) {
  auto startsWithSpace = [](std::string_view v) -> size_t {
    if (v.empty()) return 0;
    unsigned char c = static_cast<unsigned char>(v[0]);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') return 1;
    if (v.substr(0, 2) == "\xC2\xA0") return 2;
    if (v.substr(0, 3) == "\xE3\x80\x80") return 3;
    return 0;
  };
  auto endsWithSpace = [](std::string_view v) -> size_t {
    if (v.empty()) return 0;
    unsigned char c = static_cast<unsigned char>(v.back());
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') return 1;
    // The whole sequence is compared, not its last byte: "à" is C3 A0 and also ends in A0, but
    // must not be cut.
    if (v.size() >= 2 && v.substr(v.size() - 2) == "\xC2\xA0") return 2;
    if (v.size() >= 3 && v.substr(v.size() - 3) == "\xE3\x80\x80") return 3;
    return 0;
  };
  while (size_t n = startsWithSpace(s)) s.remove_prefix(n);
  while (size_t n = endsWithSpace(s)) s.remove_suffix(n);
  return std::string(s);
}

// Counts open brackets before parsing, so that nesting is bounded before a value is built. With
// maxDepth 2, "[[[" stops at the third bracket. Too deep gives null and malformed text gives a
// discarded value; a caller testing is_array or is_object refuses both.
json parseShallowJson(std::string_view text, int maxDepth) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      // Skips the escaped character, so that \" does not end the string and brackets after it are
      // still taken as text.
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return json();
    } else if (c == ']' || c == '}') {
      // Unmatched closers can take this below zero, but such text is not valid JSON and the parse
      // refuses it.
      --depth;
    }
  }
  return json::parse(text, nullptr, false);
}

bool buildContent(int t, const Form& form, json& content, std::string& error) {
  auto title = textField(form, "title", kMaxTextBytes, error);
  if (!title) return false;
  // A second limit, in characters: 60 characters of three bytes each take 180 bytes and still pass
  // here.
  if (codePoints(*title) > kMaxTitleCodePoints) {
    error = "title too long";
    return false;
  }
  // A like is stored with price 0, even if the form sends a price.
  std::int64_t price = 0;
  if (t != number(InteractionType::like)) {
    auto value = form.integer("participatePrice");
    if (!value || *value < 0 || *value > kMaxPrice) {
      error = "participatePrice must be a whole number from 0 to 100000";
      return false;
    }
    price = *value;
  }
  // Replaces whatever content held before; the branches below add their own keys to it.
  content = {{"t", t},
             {"title", *title},
             {"participatePrice", price},
             {"payCurrency", textPrefix(form.nonEmpty("payCurrency").value_or("1"), 16)}};
  switch (t) {
    case number(InteractionType::vote): {
      auto display = form.integer("optionDisplay").value_or(1);
      auto multiple = form.integer("voteMultiple").value_or(1);
      if (display != 1 && display != 2) {
        error = "optionDisplay must be 1 or 2";
        return false;
      }
      if (multiple < 1 || multiple > 100) {
        error = "voteMultiple out of range";
        return false;
      }
      auto optionsText = form.get("options");
      // Absent options become null, which the array test refuses just like unparsable text.
      json options = optionsText ? parseShallowJson(*optionsText) : json();
      if (!options.is_array() || options.size() < 2 || options.size() > 4) {
        error = "options must be a list of 2 to 4 options";
        return false;
      }
      json stored = json::array();
      for (const auto& option : options) {
        // The order matters: contains guards the lookup, which on a const object must not name a
        // missing key, and is_string guards get, which would throw. One bad option refuses the
        // whole form.
        if (!option.is_object() || !option.contains("title") || !option["title"].is_string() ||
            option["title"].get<std::string>().empty() || !option.contains("pic") ||
            !option["pic"].is_string() || option["pic"].get<std::string>().empty() ||
            option["title"].get<std::string>().size() > kMaxTextBytes ||
            option["pic"].get<std::string>().size() > kMaxTextBytes) {
          error = "each option needs a title and a pic";
          return false;
        }
        stored.push_back({{"title", option["title"]}, {"pic", option["pic"]}});
      }
      // A vote keeps its style as text, while the riddle and the lottery store a number.
      content["style"] = textPrefix(form.nonEmpty("style").value_or("1"), 16);
      content["optionDisplay"] = display;
      content["voteMultiple"] = multiple;
      content["options"] = std::move(stored);
      return true;
    }
    case number(InteractionType::riddle): {
      auto tips = textField(form, "riddleTips", kMaxTextBytes, error);
      if (!tips) return false;
      auto answer = textField(form, "riddleAnswer", kMaxTextBytes, error);
      if (!answer) return false;
      // Trimmed only for this test: an answer of nothing but spaces is refused, while a valid one
      // is stored as entered, outer spaces included.
      if (trimAnswer(*answer).empty()) {
        error = "riddleAnswer is blank";
        return false;
      }
      content["style"] = form.integer("style").value_or(1);
      content["riddleTips"] = *tips;
      content["riddleAnswer"] = *answer;
      return true;
    }
    case number(InteractionType::like): {
      auto image = textField(form, "likeImage", kMaxTextBytes, error);
      if (!image) return false;
      auto multiple = form.integer("likeMultiple").value_or(1);
      if (multiple < 1 || multiple > 100) {
        error = "likeMultiple out of range";
        return false;
      }
      content["likeImage"] = *image;
      content["likeMultiple"] = multiple;
      return true;
    }
    case number(InteractionType::lottery):
      return buildLottery(form, content, error);
    default:
      error = "t must be 1 to 4";
      return false;
  }
}

std::optional<int> typeField(const Form& form) {
  auto t = form.integer("t");
  // The range is checked before the cast to int, so a large value such as 4294967297 is refused
  // and cannot wrap round to 1.
  if (!t || *t < 1 || *t > 4) return std::nullopt;
  return static_cast<int>(*t);
}

}  // namespace tulva::service
