#include "headless/script_runner.h"

#include <cmath>
#include <optional>

#include "headless/change_schema.h"
#include "headless/scene_query.h"
#include "pages/pages.h"
#include "ui/list_view.h"
#include "ui/misc_views.h"

namespace tulva::headless {

namespace {
// A page may hold text that is not valid UTF-8 (cut from a reply by bytes, say);
// the transcript shows it with replacement characters instead of failing.
template <class J>
std::string jsonLine(const J& record) {
  // Indent -1 keeps the record on one line, as JSON Lines needs. The default error handler would
  // throw on a bad byte.
  return record.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string trimmed(const std::string& line) {
  // The set includes '\r' because getline removes only '\n', so a file with CRLF endings leaves
  // one at the end of each line.
  const auto begin = line.find_first_not_of(" \t\r");
  // For a blank line `begin` is npos, and substr(npos) would throw.
  if (begin == std::string::npos) return {};
  const auto end = line.find_last_not_of(" \t\r");
  return line.substr(begin, end - begin + 1);
}

// Clock values a scenario may give: whole milliseconds within about 30
// million years of the epoch, so the virtual clock can add them without
// overflowing. Outside that (1e300, infinity) a conversion to an integer
// would be undefined, so such a value is refused like any other bad one.
constexpr double kClockLimitMs = 1e18;

std::optional<std::int64_t> clockValue(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  const double ms = v.get<double>();
  // The finite check is needed beside the range check, since a NaN compares false with the limit
  // and would get through to the cast.
  if (!std::isfinite(ms) || std::fabs(ms) > kClockLimitMs) return std::nullopt;
  // Integers are read directly because a double holds whole numbers exactly only up to 2^53.
  // Fractions are cut toward zero, so 12.9 gives 12 and -12.9 gives -12.
  return v.is_number_integer() ? v.get<std::int64_t>() : static_cast<std::int64_t>(ms);
}

bool readNth(const Json& args, int& nth, std::string& why) {
  auto it = args.find("nth");
  // A missing "nth" is no error: the caller's value stays, which is 0 at each call here.
  if (it == args.end()) return true;
  // The test looks at how the number is stored, not at its value, so 2.0 is refused although it is
  // whole.
  if (!it->is_number_integer() || it->get<std::int64_t>() < -1000000 ||
      it->get<std::int64_t>() > 1000000) {
    why = "\"nth\" must be a whole number";
    return false;
  }
  nth = it->get<int>();
  return true;
}

bool readSelector(const Json& args, Selector& selector, std::string& why) {
  if (!args.is_object()) {
    why = "a selector must be an object";
    return false;
  }
  // The order of this table decides when a selector has several of these members:
  // {"tag":"a","text":"b"} selects by text. A member that is not a string is passed over, and the
  // next kind gets its turn.
  static const std::pair<const char*, Selector::By> kinds[] = {{"text", Selector::By::text},
                                                               {"image", Selector::By::image},
                                                               {"tag", Selector::By::tag},
                                                               {"hint", Selector::By::hint}};
  bool found = false;
  for (const auto& [key, by] : kinds) {
    if (auto it = args.find(key); it != args.end() && it->is_string()) {
      selector.by = by;
      selector.value = it->get<std::string>();
      found = true;
      break;
    }
  }
  if (!found) {
    why = "a selector needs \"text\", \"image\" or \"tag\"";
    return false;
  }
  return readNth(args, selector.nth, why);
}

// The nth of `views` (-1 the last), null when there is no such one.
ui::View* nthOf(const std::vector<ui::View*>& views, int nth) {
  const int n = static_cast<int>(views.size());
  // Negative values count from the end. With 5 views, -1 gives index 4 and -5 gives 0, while -6
  // gives -1 and so null. An empty list gives null for every nth.
  const int index = nth < 0 ? n + nth : nth;
  return index < 0 || index >= n ? nullptr : views[static_cast<size_t>(index)];
}
}  // namespace

// An empty std::function converts to false, so leaving the factory out selects openPage.
ScriptRunner::ScriptRunner(std::ostream& out, PageFactory factory)
    : out_(out), factory_(factory ? std::move(factory) : PageFactory(openPage)) {}

// Members are destroyed in reverse order of declaration, so page_ goes before host_. Keep that
// order in the header: the factory hands the page a reference to this host.
ScriptRunner::~ScriptRunner() = default;

int ScriptRunner::run(std::istream& in) {
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Blank and comment lines are counted too, so "step" is the line number in the scenario file
    // and steps may skip numbers.
    ++number;
    const std::string text = trimmed(line);
    if (text.empty() || text.starts_with("//")) continue;
    // The step record is written before the event is carried out, so the records an event causes
    // follow its number.
    out_ << jsonLine(Json{{"step", number}}) << '\n';
    // With exceptions turned off, a syntax error comes back as a discarded value, which the check
    // below turns into an ordinary error record.
    Json event = Json::parse(text, nullptr, false);
    std::string why;
    bool done = false;
    if (event.is_discarded() || !event.is_object()) {
      why = "the line is not a JSON object";
    } else {
      done = step(event, why);
    }
    // This runs for failed steps as well, so what the host recorded before the failure is printed
    // ahead of the error.
    flush();
    if (!done) {
      out_ << jsonLine(Json{{"error", why}, {"step", number}}) << '\n';
      out_.flush();
      return 2;
    }
  }
  out_.flush();
  return 0;
}

void ScriptRunner::flush() {
  for (const Record& record : host_.takeEvents()) out_ << jsonLine(record) << '\n';
  // Nobody renders here; the change stream is only checked against its
  // published schema, then dropped so long scripts stay small.
  if (!page_) return;
  if (auto fault = changeStreamFault(page_->context().scene.takeChanges()))
    out_ << jsonLine(Json{{"error", "the change stream breaks its schema: " + *fault}}) << '\n';
}

// The event must be an object, which run() checks first. "call" is tested before the size because
// it may carry "args" beside its name, while the other events have one member only. The size check
// also keeps an empty object from reaching begin().key(), which needs an element.
bool ScriptRunner::step(const Json& event, std::string& why) {
  if (event.contains("call")) return call(event, why);
  if (event.size() != 1) {
    why = "an event has exactly one member";
    return false;
  }
  const std::string name = event.begin().key();
  const Json& value = event.begin().value();
  if (name == "host") return setHost(value, why);
  if (name == "cache") {
    if (!value.is_object()) {
      why = "\"cache\" takes an object";
      return false;
    }
    // Strings are stored as they are and other values as their JSON text: 5 becomes "5" and
    // {"a":1} becomes the text {"a":1}. Null is passed as no value, not as the text "null".
    for (const auto& [key, v] : value.items()) {
      if (v.is_null()) {
        host_.presetCache(key, std::nullopt);
      } else if (v.is_string()) {
        host_.presetCache(key, v.get<std::string>());
      } else {
        host_.presetCache(key, v.dump());
      }
    }
    return true;
  }
  if (name == "open") return open(value, why);
  if (name == "reply") return reply(value, why);
  if (name == "advance") {
    const std::optional<std::int64_t> ms = clockValue(value);
    // The sign is tested on the raw value because -0.5 has already been cut to 0 in `ms`. The
    // limit is compared by subtraction so that nothing can overflow: at 9e17, an advance of 2e17
    // is refused, as 9e17 is more than 1e18 - 2e17 = 8e17.
    if (!ms || value.get<double>() < 0 ||
        host_.nowMs() > static_cast<std::int64_t>(kClockLimitMs) - *ms) {
      why = "\"advance\" takes a number of milliseconds";
      return false;
    }
    host_.advance(*ms);
    return true;
  }
  if (name == "tap") return gesture(value, false, why);
  if (name == "longPress") return gesture(value, true, why);
  if (name == "type") return type(value, why);
  if (name == "window") return window(value, why);
  if (name == "pick") {
    if (!value.is_null() && !value.is_string()) {
      why = "\"pick\" takes a path or null";
      return false;
    }
    // A null reaches the host as no path, which is different from an empty path.
    if (!host_.pick(value.is_null() ? std::nullopt : std::optional(value.get<std::string>()))) {
      why = "no image picker is open";
      return false;
    }
    return true;
  }
  if (name == "scroll") return scroll(value, why);
  if (name == "dump") {
    if (value != "screen" && value != "layout") {
      why = "\"dump\" takes \"screen\" or \"layout\"";
      return false;
    }
    if (!page_) {
      why = "no page is open";
      return false;
    }
    // step() can also be called directly, without run() flushing after it. Records still waiting
    // from earlier events must come out before the screen they led to.
    flush();
    const SceneQuery query(page_->context().scene);
    if (value == "screen") {
      out_ << jsonLine(Json{{"screen", query.screen()}}) << '\n';
    } else {
      out_ << jsonLine(Record{{"layout", query.layout()}}) << '\n';
    }
    return true;
  }
  why = "unknown event \"" + name + "\"";
  return false;
}

// Properties are written to the host one by one as they are read, with no rollback: when a later
// member is refused, the earlier ones stay set.
bool ScriptRunner::setHost(const Json& p, std::string& why) {
  if (!p.is_object()) {
    why = "\"host\" takes an object";
    return false;
  }
  HostProperties& h = host_.properties;
  // Null clears the property, and a value that is not a string is kept as its JSON text, so 12
  // becomes "12".
  auto optionalText = [](const Json& v) -> std::optional<std::string> {
    if (v.is_null()) return std::nullopt;
    return v.is_string() ? v.get<std::string>() : v.dump();
  };
  // Named members rather than a structured binding: clang before 16 cannot
  // capture a binding in the lambda below, and the fuzz build uses clang.
  for (const auto& item : p.items()) {
    const std::string& key = item.key();
    const Json& v = item.value();
    // Sets `why` itself, so a caller only has to return false. It refers to this round's `key` and
    // `v`, which is why it is made inside the loop.
    auto needBool = [&] {
      if (!v.is_boolean()) why = "\"" + key + "\" must be true or false";
      return v.is_boolean();
    };
    if (key == "os") {
      if (v != "ios" && v != "android") {
        why = "\"os\" is \"ios\" or \"android\"";
        return false;
      }
      h.os = v == "ios" ? platform::Os::ios : platform::Os::android;
    } else if (key == "env") {
      if (!v.is_number_integer()) {
        why = "\"env\" must be a whole number";
        return false;
      }
      h.environmentLevel = v.get<int>();
    } else if (key == "platformId") {
      h.platformId = optionalText(v);
    } else if (key == "roomId") {
      h.roomId = optionalText(v);
    } else if (key == "user") {
      // Taken as it stands, with no check of its shape.
      h.user = v;
    } else if (key == "fullScreen") {
      if (!needBool()) return false;
      h.fullScreen = v.get<bool>();
    } else if (key == "portrait") {
      if (!needBool()) return false;
      h.portrait = v.get<bool>();
    } else if (key == "screen") {
      // The array and size tests come first because indexing a const JSON array past its end is
      // undefined.
      if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number()) {
        why = "\"screen\" is [width, height]";
        return false;
      }
      h.screen = {v[0].get<double>(), v[1].get<double>()};
    } else if (key == "homeIndicator") {
      // Null skips the boolean check, as it is a valid third state here: the property is left
      // without a value.
      if (!v.is_null() && !needBool()) return false;
      h.homeIndicator = v.is_null() ? std::nullopt : std::optional(v.get<bool>());
    } else if (key == "prefixRead") {
      if (!needBool()) return false;
      h.prefixRead = v.get<bool>();
    } else if (key == "batchDelete") {
      if (!needBool()) return false;
      h.batchDelete = v.get<bool>();
    } else if (key == "now") {
      const std::optional<std::int64_t> now = clockValue(v);
      if (!now) {
        why = "\"now\" must be milliseconds since the epoch";
        return false;
      }
      host_.setNow(*now);
    } else if (key == "windowHeight") {
      if (!v.is_number()) {
        why = "\"windowHeight\" must be a number";
        return false;
      }
      h.windowHeight = v.get<double>();
    } else {
      why = "unknown host property \"" + key + "\"";
      return false;
    }
  }
  return true;
}

bool ScriptRunner::open(const Json& name, std::string& why) {
  if (!name.is_string()) {
    why = "\"open\" takes a page name";
    return false;
  }
  // The old page goes first: a device shows one page per window.
  page_.reset();
  // page_ is null while the factory runs and stays null for an unknown name, so a failed open
  // leaves no page at all, not the previous one.
  page_ = factory_(name.get<std::string>(), host_);
  if (!page_) {
    why = "no page \"" + name.get<std::string>() + "\"";
    return false;
  }
  return true;
}

bool ScriptRunner::call(const Json& event, std::string& why) {
  if (!page_) {
    why = "no page is open";
    return false;
  }
  // step() has already found "call". The const operator[] must not be used on a key that is
  // absent, hence the contains() test for "args" on the next line.
  const Json& name = event["call"];
  Json args = event.contains("args") ? event["args"] : Json::array();
  if (!name.is_string() || !args.is_array()) {
    why = "\"call\" takes a function name and \"args\" a list";
    return false;
  }
  if (!page_->callEntry(name.get<std::string>(), args)) {
    why = "the page has no entry function \"" + name.get<std::string>() + "\"";
    return false;
  }
  return true;
}

bool ScriptRunner::reply(const Json& args, std::string& why) {
  if (!args.is_object() || !args.contains("url") || !args["url"].is_string()) {
    why = "\"reply\" needs \"url\"";
    return false;
  }
  const std::string suffix = args["url"].get<std::string>();
  Json body = nullptr;
  Json error = nullptr;
  // "text" is handled after "body" and replaces it when both are given.
  if (args.contains("body")) body = args["body"];
  if (args.contains("text")) {
    if (!args["text"].is_string()) {
      why = "\"text\" must be text";
      return false;
    }
    body = args["text"];  // a JSON string is raw text to the page
  }
  // A null `error` is what the host gets when there is no "error" member, so an explicit null is
  // turned into an empty object to keep the two apart.
  if (args.contains("error")) error = args["error"].is_null() ? Json::object() : args["error"];
  if (!host_.reply(suffix, body, error)) {
    why = "no unanswered request to an address ending with \"" + suffix + "\"";
    return false;
  }
  return true;
}

bool ScriptRunner::gesture(const Json& args, bool longPress, std::string& why) {
  if (!page_) {
    why = "no page is open";
    return false;
  }
  Selector selector;
  if (!readSelector(args, selector, why)) return false;
  SceneQuery query(page_->context().scene);
  const bool landed = longPress ? query.longPress(selector) : query.tap(selector);
  // Landing means only that a visible view matched. A tap on a covered or disabled view still
  // passes this step, so a scenario has to look at later records or a dump to see its effect.
  if (!landed) {
    why = "no visible view with " + selector.describe();
    return false;
  }
  return true;
}

bool ScriptRunner::type(const Json& args, std::string& why) {
  if (!page_) {
    why = "no page is open";
    return false;
  }
  if (!args.is_object() || !args.contains("text") || !args["text"].is_string()) {
    why = "\"type\" needs \"text\" and \"hint\" or \"tag\"";
    return false;
  }
  // readSelector() cannot be used here: in this event "text" is what gets typed, and that function
  // would take it as the selector. "hint" wins over "tag" when both are strings.
  Selector selector;
  if (args.contains("hint") && args["hint"].is_string()) {
    selector = Selector::hint(args["hint"].get<std::string>());
  } else if (args.contains("tag") && args["tag"].is_string()) {
    selector = Selector::tag(args["tag"].get<std::string>());
  } else {
    why = "\"type\" needs \"hint\" or \"tag\"";
    return false;
  }
  if (!readNth(args, selector.nth, why)) return false;
  const ui::InputResult result =
      SceneQuery(page_->context().scene).enterText(selector, args["text"].get<std::string>());
  // A missing field and a field that refuses input get separate messages, the second naming the
  // result.
  if (result == ui::InputResult::notFound) {
    why = "no visible text field with " + selector.describe();
    return false;
  }
  if (result != ui::InputResult::delivered) {
    why = "the text field with " + selector.describe() + " takes no input (" +
          ui::inputResultName(result) + ")";
    return false;
  }
  return true;
}

bool ScriptRunner::scroll(const Json& args, std::string& why) {
  static const char* kUsage =
      "\"scroll\" takes {\"to\":\"end\"}, {\"offset\":N} or {\"pull\":true}, with "
      "\"tag\" or \"nth\" to choose the list";
  if (!args.is_object()) {
    why = kUsage;
    return false;
  }
  const bool toEnd = args.contains("to");
  const bool toOffset = args.contains("offset");
  const bool pull = args.contains("pull");
  // The three flags add up as 0 or 1, so exactly one action must be given:
  // {"to":"end","pull":true} makes 2 and is refused. Each flag also guards the lookup of its own
  // member, which may be absent.
  if (toEnd + toOffset + pull != 1 || (toEnd && args["to"] != "end") ||
      (toOffset && !args["offset"].is_number()) || (pull && args["pull"] != true)) {
    why = kUsage;
    return false;
  }
  // Unknown members are refused so that a misspelt "tag" cannot silently scroll some other list.
  for (const auto& item : args.items()) {
    if (item.key() != "to" && item.key() != "offset" && item.key() != "pull" &&
        item.key() != "tag" && item.key() != "nth") {
      why = kUsage;
      return false;
    }
  }
  if (!page_) {
    why = "no page is open";
    return false;
  }
  SceneQuery query(page_->context().scene);
  const bool chosen = args.contains("tag") || args.contains("nth");
  // This form succeeds even when no list is visible, while the forms below fail if they find no
  // target.
  if (toEnd && !chosen) {
    query.scrollListsToEnd();  // every visible list, as a person would swipe each
    return true;
  }
  // `nth` counts the visible lists; a tag may also name a horizontal
  // scroller (which scrolls but does not pull).
  std::vector<ui::View*> candidates = query.scrollables();
  // Without a tag only lists remain, so horizontal scrollers do not shift the count for `nth`.
  if (!args.contains("tag")) {
    std::erase_if(candidates, [](const ui::View* v) { return v->kind() != ui::Kind::list; });
  }
  std::string described = "list";
  if (args.contains("tag")) {
    if (!args["tag"].is_string()) {
      why = "\"tag\" must be text";
      return false;
    }
    const std::string tag = args["tag"].get<std::string>();
    std::erase_if(candidates, [&](const ui::View* v) { return v->tag() != tag; });
    described += " with tag \"" + tag + "\"";
  }
  int nth = 0;
  if (!readNth(args, nth, why)) return false;
  if (nth != 0) described += " nth " + std::to_string(nth);
  ui::View* target = nthOf(candidates, nth);
  if (target == nullptr) {
    why = "no visible " + described;
    return false;
  }
  using Action = ui::Input::Action;
  ui::Input input(pull ? Action::pullDown : Action::scroll, target->id());
  // A pull leaves the offset untouched. To reach the end, the whole content size is sent, not
  // reduced by the visible part. The casts rely on scrollables() returning only lists and
  // horizontal scrollers, so anything that is not a list is a Scroller.
  if (toEnd) {
    input.offset = target->kind() == ui::Kind::list
                       ? static_cast<ui::ListView*>(target)->contentHeight()
                       : static_cast<ui::Scroller*>(target)->contentWidth();
  } else if (toOffset) {
    input.offset = args["offset"].get<double>();
  }
  // The target goes to the scene by id and not through SceneQuery::send(), whose `nth` counts all
  // visible views with the tag, not just the scrollable ones.
  const ui::InputResult result = page_->context().scene.input(input);
  if (result != ui::InputResult::delivered) {
    why = "the " + described + " takes no " + (pull ? "pull" : "scroll") + " (" +
          ui::inputResultName(result) + ")";
    return false;
  }
  return true;
}

// No page is required, since only the host is told. A value that is not a string equals none of
// the names and ends in the error branch.
bool ScriptRunner::window(const Json& which, std::string& why) {
  if (which == "shown") {
    host_.windowShown();
  } else if (which == "hidden") {
    host_.windowHidden();
  } else if (which == "laidOut") {
    host_.windowLaidOut();
  } else {
    why = "\"window\" is \"shown\", \"hidden\" or \"laidOut\"";
    return false;
  }
  return true;
}

}  // namespace tulva::headless
