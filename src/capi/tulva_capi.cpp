// The C interface over the pages: a platform::Host made of the host's C
// callbacks, one per page handle, and the functions that feed completions,
// timers, window events and input back into the page.

#define TULVA_BUILDING_LIBRARY 1
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/page.h"
#include "pages/pages.h"
#include "platform/host.h"
#include "tulva.h"
#include "ui/list_view.h"
#include "ui/misc_views.h"
#include "ui/text_field.h"

namespace {

using tulva::platform::Json;
namespace platform = tulva::platform;

// Text the renderer or host reads: invalid UTF-8 (a cut multi-byte
// character) is replaced rather than allowed to fail the whole stream.
template <class J>
std::string dumpText(const J& value) {
  return value.dump(-1, ' ', false, J::error_handler_t::replace);
}

// Null and empty text come out the same here; callers that must tell them apart use optionalText.
std::string copyText(const char* text) {
  return text != nullptr ? std::string(text) : std::string();
}
// Keeps "the host has no answer" (null) apart from "the answer is empty": null gives nullopt, ""
// gives an empty string.
std::optional<std::string> optionalText(const char* text) {
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

// Standard padded base64, used when the host has no encoder of its own or its encoder returns
// null. For "Ma" the two bytes 0x4D 0x61 give v = 0x4D6100, whose 6-bit groups 19, 22 and 4 are T,
// W and E; one pad follows, so the result is "TWE=".
std::string encodeBase64(const std::string& text) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  auto byte = [&](std::size_t k) {
    // The step through unsigned char keeps bytes from 0x80 up positive; a signed char would
    // sign-extend and set the high bits of v.
    return static_cast<unsigned>(static_cast<unsigned char>(text[k]));
  };
  // Written as i + 2 < size because size - 2 would wrap around to a huge number for texts shorter
  // than two bytes.
  for (; i + 2 < text.size(); i += 3) {
    const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
  }
  // One or two bytes are left over. One byte fills two characters and takes two pads ("M" gives
  // "TQ=="), two bytes fill three and take one pad.
  if (i < text.size()) {
    unsigned v = byte(i) << 16;
    if (i + 1 < text.size()) v |= byte(i + 1) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < text.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The device as the host's callback table describes it.
class CallbackHost final : public platform::Host {
 public:
  // The callback table is copied, so the caller's struct may go away after creation. The user
  // pointer inside it is copied as a pointer, so what it points to must stay valid for as long as
  // callbacks use it.
  CallbackHost(const tulva_host& table, platform::Settings settings)
      : c_(table), settings_(std::move(settings)) {}

  // --- clock ---
  std::int64_t nowMs() const override {
    if (c_.now_ms != nullptr) return c_.now_ms(c_.user);
    using namespace std::chrono;
    // Without a host clock, the time is the system clock's milliseconds since its epoch.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
  platform::TimerId startTimer(std::int64_t delayMs, bool repeating,
                               std::function<void()> fire) override {
    // Ids count up from 1 and are not reused, so a late tick for an ended timer cannot reach a
    // newer one.
    const platform::TimerId id = ++lastTimer_;
    // Recorded before the host is told, so a host that fires from inside start_timer already finds
    // the entry.
    timers_[id] = {repeating, std::move(fire)};
    if (c_.start_timer != nullptr) c_.start_timer(c_.user, id, delayMs, repeating ? 1 : 0);
    return id;
  }
  void cancelTimer(platform::TimerId id) override {
    // An id that is unknown, already cancelled or a one-shot that has fired stops here, so the
    // host hears of a cancellation only for a timer still in the map.
    if (timers_.erase(id) == 0) return;
    if (c_.cancel_timer != nullptr) c_.cancel_timer(c_.user, id);
  }
  // Runs the callback of a timer the host reports as due. False means the id is not in the map,
  // which tulva_page_timer_fire turns into TULVA_ERROR_NOT_FOUND.
  bool fireTimer(platform::TimerId id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return false;
    // Copy: the callback may cancel its own timer or start others.
    std::function<void()> fire = it->second.fire;
    // A one-shot leaves the map before its callback runs: the callback may change the map, so the
    // iterator is not to be used afterwards. A callback that cancels its own one-shot timer then
    // finds nothing to cancel.
    if (!it->second.repeating) timers_.erase(it);
    if (fire) fire();
    return true;
  }

  // --- identity ---
  platform::Os os() const override {
    // A host that does not say, or that answers anything but TULVA_OS_ANDROID, counts as iOS.
    if (c_.os == nullptr) return platform::Os::ios;
    return c_.os(c_.user) == TULVA_OS_ANDROID ? platform::Os::android : platform::Os::ios;
  }
  int environmentLevel() const override {
    return c_.environment_level != nullptr ? c_.environment_level(c_.user) : 0;
  }
  std::optional<std::string> platformId() const override {
    return c_.platform_id != nullptr ? optionalText(c_.platform_id(c_.user)) : std::nullopt;
  }
  std::optional<std::string> roomId() const override {
    return c_.room_id != nullptr ? optionalText(c_.room_id(c_.user)) : std::nullopt;
  }
  Json loggedInUser() const override {
    if (c_.logged_in_user == nullptr) return nullptr;
    const char* user = c_.logged_in_user(c_.user);
    if (user == nullptr) return nullptr;
    // Decoded here when it is JSON, so every page reads the same object;
    // anything else goes on as the text the bridge gave.
    Json decoded = Json::parse(user, nullptr, false);
    // The non-throwing parse marks bad input as discarded. The text {"id":1} becomes an object, 42
    // becomes a number, and abc, which is not JSON, stays the string "abc".
    return decoded.is_discarded() ? Json(std::string(user)) : decoded;
  }
  bool isFullScreen() const override {
    return c_.is_full_screen != nullptr && c_.is_full_screen(c_.user) != 0;
  }
  bool isPortrait() const override {
    // Portrait is the default when the host has no such callback, whereas full screen above
    // defaults to false.
    return c_.is_portrait == nullptr || c_.is_portrait(c_.user) != 0;
  }
  std::optional<bool> hasHomeIndicator() const override {
    if (c_.home_indicator == nullptr) return std::nullopt;
    // The C answer has three states: negative for unknown, 0 for no, positive for yes.
    const int answer = c_.home_indicator(c_.user);
    if (answer < 0) return std::nullopt;
    return answer != 0;
  }
  platform::ScreenSize screenSize() const override {
    // These values stand when the callback is absent, and also for a dimension that the callback
    // leaves unwritten.
    platform::ScreenSize size{375, 667};
    if (c_.screen_size != nullptr) c_.screen_size(c_.user, &size.width, &size.height);
    return size;
  }
  const platform::Settings& settings() const override { return settings_; }

  // --- HTTP ---
  void send(platform::HttpRequest request, platform::HttpCompletion completion) override {
    // Id 0 tells the host that nobody waits for the reply. Waiting requests are numbered from 1,
    // so completing id 0 finds nothing.
    tulva_id id = 0;
    if (completion) {
      id = ++lastRequest_;
      // Stored before the host is called, so a host may answer from inside its send callback.
      completions_[id] = std::move(completion);
    }
    if (c_.send == nullptr) return;  // a host without network: nothing ever answers
    // The request text is a temporary that dies when the callback returns; a host that works on it
    // later must take a copy.
    c_.send(c_.user, id, describe(request).c_str());
  }
  // Hands a reply to the completion stored under this id. It returns false when none is waiting,
  // so a second reply to the same request is turned away.
  bool complete(tulva_id id, const Json& reply, const Json& error) {
    auto it = completions_.find(id);
    if (it == completions_.end()) return false;
    platform::HttpCompletion completion = std::move(it->second);
    // The entry is gone before the completion runs, so the completion can send new requests or
    // throw without being run twice.
    completions_.erase(it);
    completion(reply, error);
    return true;
  }

  // --- cache ---
  void cacheSave(const std::string& key, const std::string& value) override {
    if (c_.cache_save != nullptr) c_.cache_save(c_.user, key.c_str(), value.c_str());
  }
  std::optional<std::string> cacheRead(const std::string& key) const override {
    if (c_.cache_read == nullptr) return std::nullopt;
    // A null from the host means there is no entry, while an empty string is a stored value.
    return optionalText(c_.cache_read(c_.user, key.c_str()));
  }
  // Lets a caller tell a host without prefix reads from one that found nothing, since
  // cacheReadPrefix returns an empty map in both cases.
  bool offersPrefixRead() const override { return c_.cache_read_prefix != nullptr; }
  std::map<std::string, std::string> cacheReadPrefix(const std::string& prefix) const override {
    std::map<std::string, std::string> found;
    if (c_.cache_read_prefix == nullptr) return found;
    const char* text = c_.cache_read_prefix(c_.user, prefix.c_str());
    if (text == nullptr) return found;
    const Json entries = Json::parse(text, nullptr, false);
    // Text that does not parse gives a discarded value, which is not an object either, so bad JSON
    // and a wrong shape both read as no entries.
    if (!entries.is_object()) return found;
    // Values that are not strings are turned back into JSON text: with the prefix "a", the entries
    // {"a1":"x","a2":5,"b":"y"} give a1 = x and a2 = 5 as text, and b is left out.
    for (const auto& [key, value] : entries.items()) {
      // Only the entries under the prefix, whatever the host handed over.
      if (key.starts_with(prefix))
        found[key] = value.is_string() ? value.get<std::string>() : dumpText(value);
    }
    return found;
  }
  bool offersBatchDelete() const override { return c_.cache_delete != nullptr; }
  void cacheDelete(const std::vector<std::string>& keys) override {
    // The keys cross the C boundary as the text of one JSON array, such as ["k1","k2"].
    if (c_.cache_delete != nullptr) c_.cache_delete(c_.user, dumpText(Json(keys)).c_str());
  }

  // --- actions ---
  void closePage() override {
    if (c_.close_page != nullptr) c_.close_page(c_.user);
  }
  void turn(const std::string& value, const Json& payload) override {
    if (c_.turn != nullptr) c_.turn(c_.user, value.c_str(), dumpText(payload).c_str());
  }
  void turnOff(const std::string& value, const Json& payload) override {
    if (c_.turn_off != nullptr) c_.turn_off(c_.user, value.c_str(), dumpText(payload).c_str());
  }
  std::string base64(const std::string& text) const override {
    if (c_.base64 != nullptr) {
      // A null answer is not an error; it falls through to the built-in encoder.
      if (const char* encoded = c_.base64(c_.user, text.c_str())) return encoded;
    }
    return encodeBase64(text);
  }
  void hideKeyboard() override {
    if (c_.hide_keyboard != nullptr) c_.hide_keyboard(c_.user);
  }
  bool turnToPortrait() override {
    return c_.turn_to_portrait != nullptr && c_.turn_to_portrait(c_.user) != 0;
  }
  void focusNotice(const std::string& fieldTag) override {
    if (c_.focus_notice != nullptr) c_.focus_notice(c_.user, fieldTag.c_str());
  }
  std::optional<double> measureTextWidth(const std::string& text, double fontSize) const override {
    if (c_.measure_text_width == nullptr) return std::nullopt;
    const double width = c_.measure_text_width(c_.user, text.c_str(), fontSize);
    // A negative width is the host's way to say it cannot measure; zero is a real width, as for an
    // empty text.
    if (width < 0) return std::nullopt;
    return width;
  }
  void toast(const std::string& text) override {
    if (c_.toast != nullptr) c_.toast(c_.user, text.c_str());
  }
  void openImagePicker(std::function<void(std::optional<std::string>)> done) override {
    // There is one slot, so opening a second picker before the first reports replaces the first
    // callback. It is filled before the host is called so that an immediate result finds it.
    picker_ = std::move(done);
    if (c_.open_image_picker != nullptr) c_.open_image_picker(c_.user);
  }
  bool pickerResult(std::optional<std::string> path) {
    if (!picker_) return false;
    auto done = std::move(picker_);
    // A moved-from std::function has an unspecified value, so it is cleared by hand. Doing this
    // before done runs lets done open another picker without having its callback wiped.
    picker_ = nullptr;
    done(std::move(path));
    return true;
  }

  // --- window ---
  void setWindowCallbacks(platform::WindowCallbacks callbacks) override {
    window_ = std::move(callbacks);
  }
  double windowHeight() const override {
    return c_.window_height != nullptr ? c_.window_height(c_.user) : 0;
  }
  void window(tulva_window_event event) {
    // The chosen callback is copied out of window_, so it stays alive even if it registers new
    // window callbacks while it runs.
    std::function<void()> callback;
    switch (event) {
      case TULVA_WINDOW_SHOWN:
        callback = window_.shown;
        break;
      case TULVA_WINDOW_HIDDEN:
        callback = window_.hidden;
        break;
      case TULVA_WINDOW_LAID_OUT:
        callback = window_.laidOut;
        break;
    }
    if (callback) callback();
  }
  void pushLinkRestored() {
    // Copied for the same reason as in window(); with no callback set, nothing happens.
    if (auto callback = window_.pushLinkRestored) callback();
  }

 private:
  // What is kept for a running timer: a repeating one stays in the map until cancelled, any other
  // until it fires.
  struct Timer {
    bool repeating = false;
    std::function<void()> fire;
  };

  // Writes the request as the JSON text the host's send callback receives. ordered_json keeps the
  // keys in the order they are added here instead of sorting them.
  static std::string describe(const platform::HttpRequest& request) {
    using Method = platform::HttpRequest::Method;
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["method"] = request.method == Method::get    ? "GET"
                    : request.method == Method::post ? "POST"
                                                     : "UPLOAD";
    out["url"] = request.url;
    out["form"] = request.form;
    out["query"] = request.query;
    // The file key is present for uploads alone, so its absence is normal for GET and POST.
    if (request.method == Method::upload) out["file"] = request.filePath;
    return dumpText(out);
  }

  tulva_host c_;
  platform::Settings settings_;
  platform::TimerId lastTimer_ = 0;
  std::map<platform::TimerId, Timer> timers_;
  tulva_id lastRequest_ = 0;
  // Requests still waiting for a reply. An entry is removed by complete(), so a request the host
  // leaves unanswered keeps its completion for the life of the host.
  std::map<tulva_id, platform::HttpCompletion> completions_;
  // Empty when no picker is waiting; pickerResult relies on this to refuse a stray result.
  std::function<void(std::optional<std::string>)> picker_;
  platform::WindowCallbacks window_;
};

}  // namespace

// The handle: the host outlives the page it carries.
struct tulva_page {
  // Declared before page because members are destroyed in reverse order: the page was opened with
  // a reference to this host and has to go first, also when creation fails halfway.
  std::unique_ptr<CallbackHost> host;
  std::unique_ptr<tulva::Page> page;
  std::string result;  // the string the last call returned
  // Why the latest guarded call failed. guarded() clears it at the start of a call, so it is empty
  // after a success.
  std::string error;
};

namespace {

// Runs `body` so that no exception leaves the library: a failure becomes a
// status and a reason the host can read.
template <class Body>
tulva_status guarded(tulva_page* page, Body&& body) {
  // Without a handle there is nowhere to store a reason, so the status is the whole answer. Past
  // this check, body may use page freely.
  if (page == nullptr) return TULVA_ERROR_ARGUMENT;
  try {
    page->error.clear();
    return body();
  } catch (const std::exception& e) {
    page->error = e.what();
  } catch (...) {
    page->error = "unknown failure";
  }
  return TULVA_ERROR_INTERNAL;
}

bool knownGesture(int gesture) {
  return gesture == TULVA_GESTURE_TAP || gesture == TULVA_GESTURE_LONG_PRESS;
}

tulva_status fail(tulva_page* page, tulva_status status, std::string why) {
  page->error = std::move(why);
  return status;
}

// Null means keep the defaults. Text that is not a JSON object, or any value that is not a string,
// gives false, and tulva_page_create then returns null.
bool applySettings(platform::Settings& settings, const char* settingsJson) {
  if (settingsJson == nullptr) return true;
  const Json given = Json::parse(settingsJson, nullptr, false);
  if (!given.is_object()) return false;
  if (auto root = given.find("root"); root != given.end()) {
    if (!root->is_string()) return false;
    // The root goes first wherever it stands in the text, so the keys given one by one are set
    // after it and it cannot override them.
    settings.pointAt(root->get<std::string>());
  }
  for (const auto& [key, value] : given.items()) {
    if (key == "root") continue;
    if (!value.is_string()) return false;
    settings.set(key, value.get<std::string>());
  }
  return true;
}

// Input goes through the scene's one door; its refusals become statuses.
tulva_status deliverInput(tulva_page* page, const tulva::ui::Input& input) {
  using tulva::ui::InputResult;
  // The result says what became of the input. An unknown view and a view of the wrong kind both
  // become TULVA_ERROR_NOT_FOUND and differ in their text; hidden and disabled views become
  // TULVA_ERROR_REFUSED.
  const InputResult result = page->page->context().scene.input(input);
  const std::string node = "view " + std::to_string(input.node);
  switch (result) {
    case InputResult::delivered:
    case InputResult::missed:  // a finger on a spot that takes nothing: no error
      return TULVA_OK;
    case InputResult::notFound:
      return fail(page, TULVA_ERROR_NOT_FOUND, "no " + node);
    case InputResult::wrongKind:
      return fail(page, TULVA_ERROR_NOT_FOUND, node + " does not take this input");
    case InputResult::hidden:
    case InputResult::disabled:
      return fail(page, TULVA_ERROR_REFUSED,
                  node + " takes no input: " + tulva::ui::inputResultName(result));
  }
  // Reached only for a value outside the cases above. With no default label, a compiler can warn
  // when a new InputResult is left out.
  return TULVA_ERROR_INTERNAL;
}

}  // namespace

extern "C" {

const char* tulva_version(void) {
  return TULVA_VERSION_TEXT;
}

// Every failure gives null: a missing name or table, bad settings, a page that does not open, or
// an exception. There is no handle yet, so tulva_page_last_error cannot tell these apart.
tulva_page* tulva_page_create(const char* page_name, const tulva_host* host,
                              const char* settings_json) {
  if (page_name == nullptr || host == nullptr) return nullptr;
  try {
    platform::Settings settings;
    if (!applySettings(settings, settings_json)) return nullptr;
    auto handle = std::make_unique<tulva_page>();
    // The host has to exist before openPage, which receives a reference to it. It sits behind a
    // unique_ptr, so its address stays the same for the life of the handle.
    handle->host = std::make_unique<CallbackHost>(*host, std::move(settings));
    handle->page = tulva::openPage(page_name, *handle->host);
    if (!handle->page) return nullptr;
    // Ownership passes to the caller, who gives it back through tulva_page_destroy.
    return handle.release();
  } catch (...) {
    return nullptr;
  }
}

// Also ends the strings handed out by take_changes, snapshot and last_error, since they live in
// the handle; a text from take_changes_copy survives.
void tulva_page_destroy(tulva_page* page) {
  if (page == nullptr) return;
  try {
    page->page.reset();  // first: the page's last acts still reach the host
    delete page;
  } catch (...) {
    // A destructor that throws has nowhere to report to; the memory is lost
    // rather than the process.
  }
}

tulva_status tulva_page_call(tulva_page* page, const char* name, const char* args_json) {
  return guarded(page, [&] {
    if (name == nullptr) return fail(page, TULVA_ERROR_ARGUMENT, "no entry function name");
    // Null arguments mean an empty list. Anything else must parse to an array: [] and [1,"a"]
    // pass, while {}, the text null and broken JSON are refused.
    Json args = Json::array();
    if (args_json != nullptr) {
      args = Json::parse(args_json, nullptr, false);
      if (!args.is_array())
        return fail(page, TULVA_ERROR_ARGUMENT, "the arguments must be a JSON array");
    }
    if (!page->page->callEntry(name, args)) {
      return fail(page, TULVA_ERROR_NOT_FOUND,
                  std::string("the page has no entry function \"") + name + "\"");
    }
    return TULVA_OK;
  });
}

tulva_status tulva_page_http_complete(tulva_page* page, tulva_id request, const char* reply_text,
                                      const char* error_json) {
  return guarded(page, [&] {
    // The reply is passed on as a JSON string, not parsed: the body {"a":1} reaches the completion
    // as text. With no reply text it is JSON null.
    const Json reply = reply_text != nullptr ? Json(std::string(reply_text)) : Json(nullptr);
    Json error = nullptr;
    if (error_json != nullptr) {
      error = Json::parse(error_json, nullptr, false);
      // A failed transfer stays a failure even when its record is unreadable.
      if (!error.is_object()) error = Json::object();
    }
    if (!page->host->complete(request, reply, error)) {
      return fail(page, TULVA_ERROR_NOT_FOUND,
                  "no request " + std::to_string(request) + " is waiting");
    }
    return TULVA_OK;
  });
}

tulva_status tulva_page_timer_fire(tulva_page* page, tulva_id timer) {
  return guarded(page, [&] {
    if (!page->host->fireTimer(timer)) {
      // A tick can cross with a cancellation, so a host may meet this status in normal use.
      return fail(page, TULVA_ERROR_NOT_FOUND, "no timer " + std::to_string(timer) + " is running");
    }
    return TULVA_OK;
  });
}

tulva_status tulva_page_window(tulva_page* page, int event) {
  return guarded(page, [&] {
    // The event arrives as a plain int from C, so it is checked before the cast to the enum.
    if (event != TULVA_WINDOW_SHOWN && event != TULVA_WINDOW_HIDDEN &&
        event != TULVA_WINDOW_LAID_OUT) {
      return fail(page, TULVA_ERROR_ARGUMENT, "unknown window event");
    }
    page->host->window(static_cast<tulva_window_event>(event));
    return TULVA_OK;
  });
}

// Answers TULVA_OK even when the page has registered no callback for this event.
tulva_status tulva_page_push_link_restored(tulva_page* page) {
  return guarded(page, [&] {
    page->host->pushLinkRestored();
    return TULVA_OK;
  });
}

tulva_status tulva_page_picker_result(tulva_page* page, const char* path) {
  return guarded(page, [&] {
    // A null path still counts as a result: the waiting callback runs with nullopt, and the picker
    // is closed.
    if (!page->host->pickerResult(optionalText(path)))
      return fail(page, TULVA_ERROR_NOT_FOUND, "no picker is open");
    return TULVA_OK;
  });
}

tulva_status tulva_page_gesture(tulva_page* page, tulva_id node, int gesture) {
  return guarded(page, [&] {
    using Action = tulva::ui::Input::Action;
    if (!knownGesture(gesture)) return fail(page, TULVA_ERROR_ARGUMENT, "unknown gesture");
    // The check above leaves two gestures, so whatever is not a long press is a tap.
    return deliverInput(
        page, {gesture == TULVA_GESTURE_LONG_PRESS ? Action::longPress : Action::tap, node});
  });
}

tulva_status tulva_page_gesture_at(tulva_page* page, double x, double y, int gesture) {
  return guarded(page, [&] {
    if (!knownGesture(gesture)) return fail(page, TULVA_ERROR_ARGUMENT, "unknown gesture");
    const auto kind = gesture == TULVA_GESTURE_LONG_PRESS ? tulva::ui::Gesture::longPress
                                                          : tulva::ui::Gesture::tap;
    // Aimed at a point rather than a view, so no view id can be wrong; the call answers TULVA_OK
    // whatever lies there.
    page->page->context().scene.gestureAt(kind, x, y);
    return TULVA_OK;
  });
}

tulva_status tulva_page_edit_text(tulva_page* page, tulva_id node, int phase, const char* text) {
  return guarded(page, [&] {
    using Action = tulva::ui::Input::Action;
    switch (phase) {
      case TULVA_EDIT_BEGIN:
        return deliverInput(page, {Action::beginEditing, node});
      case TULVA_EDIT_CHANGE:
        // This is the one phase that reads text; a null is delivered as an empty string.
        return deliverInput(page, {Action::changeText, node, copyText(text)});
      case TULVA_EDIT_END:
        return deliverInput(page, {Action::endEditing, node});
      default:
        return fail(page, TULVA_ERROR_ARGUMENT, "unknown edit phase");
    }
  });
}

tulva_status tulva_page_scroll(tulva_page* page, tulva_id node, double offset) {
  return guarded(page, [&] {
    // The empty braces fill the text member, which lies between the node and the offset.
    return deliverInput(page, {tulva::ui::Input::Action::scroll, node, {}, offset});
  });
}

tulva_status tulva_page_pull_down(tulva_page* page, tulva_id node) {
  return guarded(page, [&] {
    return deliverInput(page, {tulva::ui::Input::Action::pullDown, node});
  });
}

// The returned pointer refers to the handle's own buffer. It is good until the next take_changes,
// take_changes_copy or snapshot on this page, or until the page is destroyed.
const char* tulva_page_take_changes(tulva_page* page) {
  if (page == nullptr) return nullptr;
  const tulva_status status = guarded(page, [&] {
    page->result = dumpText(page->page->context().scene.takeChanges());
    return TULVA_OK;
  });
  // A failure still yields a valid, empty JSON array, so a host that must tell it from "no
  // changes" looks at tulva_page_last_error.
  if (status != TULVA_OK) page->result = "[]";
  return page->result.c_str();
}

// Takes the changes just as tulva_page_take_changes does, but returns memory the caller owns and
// must release with tulva_free. Null means no page or no memory.
char* tulva_page_take_changes_copy(tulva_page* page) {
  const char* changes = tulva_page_take_changes(page);
  if (changes == nullptr) return nullptr;
  // One more byte for the closing NUL, which the memcpy below copies along.
  const std::size_t size = std::strlen(changes) + 1;
  char* copy = static_cast<char*>(std::malloc(size));
  if (copy != nullptr) std::memcpy(copy, changes, size);
  return copy;
}

// Shares its buffer with tulva_page_take_changes, so either call ends the string the other
// returned.
const char* tulva_page_snapshot(tulva_page* page) {
  if (page == nullptr) return nullptr;
  const tulva_status status = guarded(page, [&] {
    page->result = dumpText(page->page->context().scene.snapshot());
    return TULVA_OK;
  });
  if (status != TULVA_OK) page->result = "[]";
  return page->result.c_str();
}

// Does not go through guarded(), which would clear the very text it is asked for. The pointer
// should be read before the next call on the page.
const char* tulva_page_last_error(const tulva_page* page) {
  if (page == nullptr) return "no page";
  return page->error.c_str();
}

// Pairs with the malloc in tulva_page_take_changes_copy, so memory is released by the same C
// runtime that allocated it. Null is allowed; pointers from the other functions belong to the page
// and must not come here.
void tulva_free(char* text) {
  std::free(text);
}

}  // extern "C"
