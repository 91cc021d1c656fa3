// The C interface over the pages: a platform::Host made of the host's C
// callbacks, one per page, a table of page handles that refuses stale ones
// and calls from the wrong thread, and the functions that feed completions,
// timers, window events and input back into the page.

#define TULVA_BUILDING_LIBRARY 1
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/page.h"
#include "pages/pages.h"
#include "platform/host.h"
#include "platform/memory_cache.h"
#include "tulva/tulva.h"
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

// Calls the library makes into its host count as "inside a callback" on
// this thread: a call back into the library from there is refused, since
// the page is in the middle of its own work.
thread_local int tCallbackDepth = 0;

// Why the last failing call on this thread failed.
thread_local std::string tLastError;

tulva_status fail(tulva_status status, std::string why) {
  tLastError = std::move(why);
  return status;
}

// A length a screen can have: finite and above zero, and not beyond what
// any layout arithmetic keeps finite.
bool isLength(double value) {
  return std::isfinite(value) && value > 0 && value < 1e9;
}

// The host's table as this library knows it: the members the host's
// struct_size covers, the rest absent (null).
tulva_host knownMembers(const tulva_host& given) {
  // Every member is a pointer or a size_t, so a size covers whole members
  // once it is rounded down to a pointer's size.
  static_assert(sizeof(std::size_t) == sizeof(void*) && sizeof(tulva_host) % sizeof(void*) == 0);
  tulva_host known{};
  const std::size_t size = std::min(given.struct_size, sizeof(tulva_host));
  std::memcpy(&known, &given, size - size % sizeof(void*));
  known.struct_size = sizeof(tulva_host);
  return known;
}

// The device as the host's callback table describes it.
class CallbackHost final : public platform::Host {
 public:
  CallbackHost(const tulva_host& table, platform::Settings settings)
      : c_(knownMembers(table)), settings_(std::move(settings)) {
    // A cache that cannot read back what it saved would leave the pages
    // without the values they hand each other (a watcher would never load
    // a running vote): such a page keeps its own.
    if (c_.cache_save == nullptr || c_.cache_read == nullptr) ownCache_.emplace();
  }

  // --- clock ---
  std::int64_t nowMs() const override {
    if (c_.now_ms != nullptr) return call(c_.now_ms);
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
  platform::TimerId startTimer(std::int64_t delayMs, bool repeating,
                               std::function<void()> fire) override {
    const platform::TimerId id = ++lastTimer_;
    timers_[id] = {repeating, std::move(fire)};
    if (c_.start_timer != nullptr) call(c_.start_timer, id, delayMs, repeating ? 1 : 0);
    return id;
  }
  void cancelTimer(platform::TimerId id) override {
    if (timers_.erase(id) == 0) return;
    if (c_.cancel_timer != nullptr) call(c_.cancel_timer, id);
  }
  bool fireTimer(platform::TimerId id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return false;
    // Copy: the callback may cancel its own timer or start others.
    std::function<void()> fire = it->second.fire;
    if (!it->second.repeating) timers_.erase(it);
    if (fire) fire();
    return true;
  }

  // --- identity ---
  platform::Os os() const override {
    if (c_.os == nullptr) return platform::Os::ios;
    return call(c_.os) == TULVA_OS_ANDROID ? platform::Os::android : platform::Os::ios;
  }
  int environmentLevel() const override {
    return c_.environment_level != nullptr ? call(c_.environment_level) : 0;
  }
  std::optional<std::string> platformId() const override {
    return c_.platform_id != nullptr ? optionalText(call(c_.platform_id)) : std::nullopt;
  }
  std::optional<std::string> roomId() const override {
    return c_.room_id != nullptr ? optionalText(call(c_.room_id)) : std::nullopt;
  }
  Json loggedInUser() const override {
    if (c_.logged_in_user == nullptr) return nullptr;
    const char* user = call(c_.logged_in_user);
    if (user == nullptr) return nullptr;
    // Decoded here when it is JSON, so every page reads the same object;
    // anything else goes on as the text the bridge gave.
    Json decoded = Json::parse(user, nullptr, false);
    return decoded.is_discarded() ? Json(std::string(user)) : decoded;
  }
  bool isFullScreen() const override {
    return c_.is_full_screen != nullptr && call(c_.is_full_screen) != 0;
  }
  bool isPortrait() const override {
    return c_.is_portrait == nullptr || call(c_.is_portrait) != 0;
  }
  std::optional<bool> hasHomeIndicator() const override {
    if (c_.home_indicator == nullptr) return std::nullopt;
    const int answer = call(c_.home_indicator);
    if (answer < 0) return std::nullopt;
    return answer != 0;
  }
  platform::ScreenSize screenSize() const override {
    constexpr platform::ScreenSize kAbsent{375, 667};
    platform::ScreenSize size = kAbsent;
    if (c_.screen_size != nullptr) call(c_.screen_size, &size.width, &size.height);
    // A size no screen has (NaN, infinite, not positive) would spread into
    // every frame, and a renderer cannot draw "null": treat it as missing.
    if (!isLength(size.width) || !isLength(size.height)) return kAbsent;
    return size;
  }
  const platform::Settings& settings() const override { return settings_; }

  // --- HTTP ---
  void send(platform::HttpRequest request, platform::HttpCompletion completion) override {
    tulva_id id = 0;
    if (completion) {
      id = ++lastRequest_;
      completions_[id] = std::move(completion);
    }
    if (c_.send == nullptr) return;  // a host without network: nothing ever answers
    call(c_.send, id, describe(request).c_str());
  }
  bool complete(tulva_id id, const Json& reply, const Json& error) {
    auto it = completions_.find(id);
    if (it == completions_.end()) return false;
    platform::HttpCompletion completion = std::move(it->second);
    completions_.erase(it);
    completion(reply, error);
    return true;
  }

  // --- cache ---
  void cacheSave(const std::string& key, const std::string& value) override {
    if (ownCache_) return ownCache_->save(key, value);
    call(c_.cache_save, key.c_str(), value.c_str());
  }
  std::optional<std::string> cacheRead(const std::string& key) const override {
    if (ownCache_) return ownCache_->read(key);
    return optionalText(call(c_.cache_read, key.c_str()));
  }
  bool offersPrefixRead() const override { return ownCache_ || c_.cache_read_prefix != nullptr; }
  std::map<std::string, std::string> cacheReadPrefix(const std::string& prefix) const override {
    if (ownCache_) return ownCache_->readPrefix(prefix);
    std::map<std::string, std::string> found;
    if (c_.cache_read_prefix == nullptr) return found;
    const char* text = call(c_.cache_read_prefix, prefix.c_str());
    if (text == nullptr) return found;
    const Json entries = Json::parse(text, nullptr, false);
    if (!entries.is_object()) return found;
    for (const auto& [key, value] : entries.items()) {
      // Only the entries under the prefix, whatever the host handed over.
      if (key.starts_with(prefix))
        found[key] = value.is_string() ? value.get<std::string>() : dumpText(value);
    }
    return found;
  }
  bool offersBatchDelete() const override { return ownCache_ || c_.cache_delete != nullptr; }
  void cacheDelete(const std::vector<std::string>& keys) override {
    if (ownCache_) return ownCache_->erase(keys);
    if (c_.cache_delete != nullptr) call(c_.cache_delete, dumpText(Json(keys)).c_str());
  }

  // --- actions ---
  void closePage() override {
    if (c_.close_page != nullptr) call(c_.close_page);
  }
  void turn(const std::string& value, const Json& payload) override {
    if (c_.turn != nullptr) call(c_.turn, value.c_str(), dumpText(payload).c_str());
  }
  void turnOff(const std::string& value, const Json& payload) override {
    if (c_.turn_off != nullptr) call(c_.turn_off, value.c_str(), dumpText(payload).c_str());
  }
  std::string base64(const std::string& text) const override {
    if (c_.base64 != nullptr) {
      if (const char* encoded = call(c_.base64, text.c_str())) return encoded;
    }
    return encodeBase64(text);
  }
  void hideKeyboard() override {
    if (c_.hide_keyboard != nullptr) call(c_.hide_keyboard);
  }
  bool turnToPortrait() override {
    return c_.turn_to_portrait != nullptr && call(c_.turn_to_portrait) != 0;
  }
  void focusNotice(const std::string& fieldTag) override {
    if (c_.focus_notice != nullptr) call(c_.focus_notice, fieldTag.c_str());
  }
  std::optional<double> measureTextWidth(const std::string& text, double fontSize) const override {
    if (c_.measure_text_width == nullptr) return std::nullopt;
    const double width = call(c_.measure_text_width, text.c_str(), fontSize);
    if (!std::isfinite(width) || width < 0) return std::nullopt;
    return width;
  }
  void toast(const std::string& text) override {
    if (c_.toast != nullptr) call(c_.toast, text.c_str());
  }
  void openImagePicker(std::function<void(std::optional<std::string>)> done) override {
    picker_ = std::move(done);
    if (c_.open_image_picker != nullptr) call(c_.open_image_picker);
  }
  bool pickerResult(std::optional<std::string> path) {
    if (!picker_) return false;
    auto done = std::move(picker_);
    picker_ = nullptr;
    done(std::move(path));
    return true;
  }

  // --- window ---
  void setWindowCallbacks(platform::WindowCallbacks callbacks) override {
    window_ = std::move(callbacks);
  }
  double windowHeight() const override {
    const double height = c_.window_height != nullptr ? call(c_.window_height) : 0;
    return isLength(height) ? height : 0;
  }
  void window(tulva_window_event event) {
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
    if (auto callback = window_.pushLinkRestored) callback();
  }

 private:
  // What is kept for a running timer: a repeating one stays in the map until cancelled, any other
  // until it fires.
  struct Timer {
    bool repeating = false;
    std::function<void()> fire;
  };

  // One call into the host, marked as such for the reentrancy check.
  template <class R, class... Params, class... Args>
  R call(R (*callback)(void*, Params...), Args&&... args) const {
    struct Inside {
      Inside() { ++tCallbackDepth; }
      ~Inside() { --tCallbackDepth; }
      Inside(const Inside&) = delete;
      Inside& operator=(const Inside&) = delete;
    } inside;
    return callback(c_.user, std::forward<Args>(args)...);
  }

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
  std::map<tulva_id, platform::HttpCompletion> completions_;
  std::function<void(std::optional<std::string>)> picker_;
  platform::WindowCallbacks window_;
  std::optional<platform::MemoryCache> ownCache_;
};

// A loaded page and everything the interface keeps for it.
struct PageState {
  std::thread::id owner = std::this_thread::get_id();
  std::unique_ptr<CallbackHost> host;  // outlives the page it carries
  std::unique_ptr<tulva::Page> page;
};

// Page handles are slot numbers with a generation, never addresses: a
// handle whose page was destroyed no longer matches its slot's generation,
// so it is refused instead of reaching freed memory. The table is shared by
// every thread (a call from the wrong thread must be recognised as one);
// only the page's own thread ever creates, uses or destroys its page, so the
// lock guards the table and never a page's work.
class HandleTable {
 public:
  enum class Found { page, destroyed, unknown };

  tulva_page* add(std::unique_ptr<PageState> state) {
    std::lock_guard lock(mutex_);
    std::size_t index;
    if (!free_.empty()) {
      // The oldest free slot first, so a slot and its generation come back
      // as late as possible.
      index = free_.front();
      free_.pop_front();
    } else {
      if (slots_.size() + 1 >= kSlotLimit) return nullptr;
      index = slots_.size();
      slots_.push_back(std::make_unique<Slot>());
    }
    slots_[index]->state = std::move(state);
    return encode(index, slots_[index]->generation);
  }

  // The page behind `handle` for a call on this thread.
  Found find(tulva_page* handle, PageState*& state) const {
    std::lock_guard lock(mutex_);
    const Slot* slot = slotOf(handle);
    if (slot == nullptr) return Found::unknown;
    if (slot->generation != generationOf(handle) || !slot->state) return Found::destroyed;
    state = slot->state.get();
    return Found::page;
  }

  // Takes the page out of the table; its handle is refused from now on.
  std::unique_ptr<PageState> remove(tulva_page* handle) {
    std::lock_guard lock(mutex_);
    Slot* slot = slotOf(handle);
    std::unique_ptr<PageState> state = std::move(slot->state);
    slot->generation = (slot->generation + 1) & kGenerationMask;
    free_.push_back(indexOf(handle));
    return state;
  }

 private:
  static constexpr unsigned kHalf = sizeof(std::uintptr_t) * 4;
  static constexpr std::uintptr_t kSlotLimit = std::uintptr_t{1} << kHalf;
  static constexpr std::uintptr_t kGenerationMask = kSlotLimit - 1;

  struct Slot {
    std::uintptr_t generation = 0;
    std::unique_ptr<PageState> state;
  };

  static tulva_page* encode(std::size_t index, std::uintptr_t generation) {
    // Slot numbers start at 1, so no handle is NULL.
    return reinterpret_cast<tulva_page*>((generation << kHalf) | (index + 1));
  }
  static std::uintptr_t bits(tulva_page* handle) {
    return reinterpret_cast<std::uintptr_t>(handle);
  }
  static std::size_t indexOf(tulva_page* handle) { return (bits(handle) & kGenerationMask) - 1; }
  static std::uintptr_t generationOf(tulva_page* handle) { return bits(handle) >> kHalf; }
  Slot* slotOf(tulva_page* handle) const {
    if ((bits(handle) & kGenerationMask) == 0) return nullptr;
    const std::size_t index = indexOf(handle);
    return index < slots_.size() ? slots_[index].get() : nullptr;
  }

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::deque<std::size_t> free_;
};

HandleTable& handles() {
  static HandleTable table;
  return table;
}

// The checks every call makes before it may touch a page: a handle, no
// callback under way, a page that still exists, on its own thread.
tulva_status admit(tulva_page* handle, PageState*& state) {
  if (handle == nullptr) return fail(TULVA_ERROR_ARGUMENT, "no page (the handle is NULL)");
  if (tCallbackDepth > 0) {
    return fail(TULVA_ERROR_REENTRANT,
                "called from inside one of the library's callbacks: call on a later turn of "
                "the loop");
  }
  switch (handles().find(handle, state)) {
    case HandleTable::Found::page:
      break;
    case HandleTable::Found::destroyed:
      return fail(TULVA_ERROR_DESTROYED, "the page was destroyed");
    case HandleTable::Found::unknown:
      return fail(TULVA_ERROR_ARGUMENT, "not a page handle");
  }
  if (state->owner != std::this_thread::get_id()) {
    return fail(TULVA_ERROR_WRONG_THREAD,
                "the page belongs to the thread that created it: post the call to that thread");
  }
  return TULVA_OK;
}

// Runs `body` on the page behind `handle` once it is admitted, so that no
// exception leaves the library: a failure becomes a status and a reason.
template <class Body>
tulva_status withPage(tulva_page* handle, Body&& body) {
  PageState* state = nullptr;
  if (const tulva_status refused = admit(handle, state); refused != TULVA_OK) return refused;
  tulva_status status = TULVA_ERROR_INTERNAL;
  try {
    status = body(*state);
  } catch (const std::exception& e) {
    return fail(TULVA_ERROR_INTERNAL, e.what());
  } catch (...) {
    return fail(TULVA_ERROR_INTERNAL, "unknown failure");
  }
  if (status == TULVA_OK) tLastError.clear();
  return status;
}

// The string a call hands back: this thread's until its next such call.
thread_local std::string tResult;

template <class Produce>
const char* resultOf(tulva_page* handle, Produce&& produce) {
  // Move-assigned, so the buffer of an earlier (maybe far larger) result
  // goes rather than being kept and reused.
  const tulva_status status = withPage(handle, [&](PageState& state) {
    tResult = dumpText(produce(state));
    return TULVA_OK;
  });
  return status == TULVA_OK ? tResult.c_str() : nullptr;
}

bool knownGesture(int gesture) {
  return gesture == TULVA_GESTURE_TAP || gesture == TULVA_GESTURE_LONG_PRESS;
}

bool isWebAddress(const std::string& text) {
  return text.starts_with("http://") || text.starts_with("https://");
}

// Every address is checked, the individual pictures excepted: a host may
// name a picture by its own scheme (a bundled resource).
bool mustBeWebAddress(const std::string& key) {
  return !key.starts_with("asset.") || key == "asset.base";
}

tulva_status readSettings(platform::Settings& settings, const char* settingsJson) {
  if (settingsJson == nullptr) return TULVA_OK;
  const Json given = Json::parse(settingsJson, nullptr, false);
  if (!given.is_object()) return fail(TULVA_ERROR_SETTINGS, "the settings are not a JSON object");
  for (const auto& [key, value] : given.items()) {
    if (key != "root" && !platform::Settings::isKey(key))
      return fail(TULVA_ERROR_SETTINGS, "unknown settings key \"" + key + "\"");
    if (!value.is_string())
      return fail(TULVA_ERROR_SETTINGS, "the setting \"" + key + "\" is not text");
    if ((key == "root" || mustBeWebAddress(key)) && !isWebAddress(value.get<std::string>())) {
      return fail(TULVA_ERROR_SETTINGS,
                  "the setting \"" + key + "\" is not an http:// or https:// address");
    }
  }
  // The root first: the single addresses override what it set.
  if (auto root = given.find("root"); root != given.end())
    settings.pointAt(root->get<std::string>());
  for (const auto& [key, value] : given.items()) {
    if (key != "root") settings.set(key, value.get<std::string>());
  }
  return TULVA_OK;
}

// Input goes through the scene's one door; its refusals become statuses.
tulva_status deliverInput(PageState& state, const tulva::ui::Input& input) {
  using tulva::ui::InputResult;
  const InputResult result = state.page->context().scene.input(input);
  const std::string node = "view " + std::to_string(input.node);
  switch (result) {
    case InputResult::delivered:
    case InputResult::missed:  // a finger on a spot that takes nothing: no error
      return TULVA_OK;
    case InputResult::notFound:
      return fail(TULVA_ERROR_NOT_FOUND, "no " + node);
    case InputResult::wrongKind:
      return fail(TULVA_ERROR_NOT_FOUND, node + " does not take this input");
    case InputResult::hidden:
    case InputResult::disabled:
      return fail(TULVA_ERROR_REFUSED,
                  node + " takes no input: " + tulva::ui::inputResultName(result));
  }
  return TULVA_ERROR_INTERNAL;
}

// The entry names of every page as JSON text, made once.
const std::map<std::string_view, std::string>& entryLists() {
  static const std::map<std::string_view, std::string> lists = [] {
    std::map<std::string_view, std::string> made;
    for (const tulva::PageKind& kind : tulva::pageKinds()) {
      Json names = Json::array();
      for (std::string_view entry : kind.entries) names.push_back(std::string(entry));
      made[kind.name] = made[kind.fileName] = names.dump();
    }
    return made;
  }();
  return lists;
}

// The version text made from the header's numbers (expanded, then quoted),
// so it cannot disagree with them.
#define TULVA_QUOTE(x) #x
#define TULVA_TEXT(x) TULVA_QUOTE(x)

}  // namespace

extern "C" {

const char* tulva_version(void) {
  return TULVA_TEXT(TULVA_VERSION_MAJOR) "." TULVA_TEXT(TULVA_VERSION_MINOR) "." TULVA_TEXT(
      TULVA_VERSION_PATCH);
}

int tulva_version_number(void) {
  return TULVA_VERSION_NUMBER;
}

const char* tulva_status_name(int status) {
  switch (status) {
    case TULVA_OK:
      return "TULVA_OK";
    case TULVA_ERROR_ARGUMENT:
      return "TULVA_ERROR_ARGUMENT";
    case TULVA_ERROR_NOT_FOUND:
      return "TULVA_ERROR_NOT_FOUND";
    case TULVA_ERROR_INTERNAL:
      return "TULVA_ERROR_INTERNAL";
    case TULVA_ERROR_REFUSED:
      return "TULVA_ERROR_REFUSED";
    case TULVA_ERROR_WRONG_THREAD:
      return "TULVA_ERROR_WRONG_THREAD";
    case TULVA_ERROR_REENTRANT:
      return "TULVA_ERROR_REENTRANT";
    case TULVA_ERROR_DESTROYED:
      return "TULVA_ERROR_DESTROYED";
    case TULVA_ERROR_UNKNOWN_PAGE:
      return "TULVA_ERROR_UNKNOWN_PAGE";
    case TULVA_ERROR_SETTINGS:
      return "TULVA_ERROR_SETTINGS";
    default:
      return "unknown status";
  }
}

const char* tulva_last_error(void) {
  return tLastError.c_str();
}

const char* tulva_page_entries(const char* page_name) {
  if (page_name == nullptr) return nullptr;
  const auto& lists = entryLists();
  auto it = lists.find(page_name);
  return it != lists.end() ? it->second.c_str() : nullptr;
}

tulva_status tulva_page_create(const char* page_name, const tulva_host* host,
                               const char* settings_json, tulva_page** page) {
  if (page == nullptr) return fail(TULVA_ERROR_ARGUMENT, "no place for the page (page is NULL)");
  *page = nullptr;
  if (tCallbackDepth > 0) {
    return fail(TULVA_ERROR_REENTRANT,
                "called from inside one of the library's callbacks: create the page on a later "
                "turn of the loop");
  }
  if (page_name == nullptr) return fail(TULVA_ERROR_ARGUMENT, "no page name");
  if (host == nullptr) return fail(TULVA_ERROR_ARGUMENT, "no host table");
  if (host->struct_size < offsetof(tulva_host, user) + sizeof(host->user)) {
    return fail(TULVA_ERROR_ARGUMENT, "the host table's struct_size is " +
                                          std::to_string(host->struct_size) +
                                          ": set it to sizeof(tulva_host)");
  }
  const tulva::PageKind* kind = tulva::findPageKind(page_name);
  if (kind == nullptr && (std::string_view(page_name).starts_with("turn://") ||
                          std::string_view(page_name).starts_with("turnOff://"))) {
    return fail(TULVA_ERROR_UNKNOWN_PAGE,
                "a turn:// value is no page name: the page is the base64 after the scheme "
                "(dHVsdmFfYWN0aXZlX21haW4= is tulva_active_main)");
  }
  if (kind == nullptr) {
    return fail(TULVA_ERROR_UNKNOWN_PAGE, std::string("no page \"") + page_name +
                                              "\": overlay, console or lottery (or "
                                              "tulva_active_main, tulva_main, tulva_active_draw)");
  }
  try {
    platform::Settings settings;
    if (const tulva_status bad = readSettings(settings, settings_json); bad != TULVA_OK) return bad;
    auto state = std::make_unique<PageState>();
    state->host = std::make_unique<CallbackHost>(*host, std::move(settings));
    state->page = kind->open(*state->host);
    *page = handles().add(std::move(state));
    if (*page == nullptr) return fail(TULVA_ERROR_INTERNAL, "too many pages");
  } catch (const std::exception& e) {
    return fail(TULVA_ERROR_INTERNAL, e.what());
  } catch (...) {
    return fail(TULVA_ERROR_INTERNAL, "unknown failure");
  }
  tLastError.clear();
  return TULVA_OK;
}

tulva_status tulva_page_destroy(tulva_page* page) {
  if (page == nullptr) {
    tLastError.clear();
    return TULVA_OK;
  }
  PageState* state = nullptr;
  if (const tulva_status refused = admit(page, state); refused != TULVA_OK) return refused;
  std::unique_ptr<PageState> removed = handles().remove(page);
  try {
    removed->page.reset();  // first: the page's last acts still reach the host
    removed.reset();
  } catch (...) {
    // A destructor that throws has nowhere to report to; the memory is lost
    // rather than the process.
    (void)removed.release();
    return fail(TULVA_ERROR_INTERNAL, "the page failed while closing");
  }
  tLastError.clear();
  return TULVA_OK;
}

tulva_status tulva_page_call(tulva_page* page, const char* name, const char* args_json) {
  return withPage(page, [&](PageState& state) {
    if (name == nullptr) return fail(TULVA_ERROR_ARGUMENT, "no entry function name");
    Json args = Json::array();
    if (args_json != nullptr) {
      args = Json::parse(args_json, nullptr, false);
      if (!args.is_array()) return fail(TULVA_ERROR_ARGUMENT, "the arguments must be a JSON array");
    }
    if (!state.page->callEntry(name, args)) {
      return fail(TULVA_ERROR_NOT_FOUND,
                  std::string("the page has no entry function \"") + name + "\"");
    }
    return TULVA_OK;
  });
}

tulva_status tulva_page_http_complete(tulva_page* page, tulva_id request, const char* reply_text,
                                      const char* error_json) {
  return withPage(page, [&](PageState& state) {
    const Json reply = reply_text != nullptr ? Json(std::string(reply_text)) : Json(nullptr);
    Json error = nullptr;
    if (error_json != nullptr) {
      error = Json::parse(error_json, nullptr, false);
      // A failed transfer stays a failure even when its record is unreadable.
      if (!error.is_object()) error = Json::object();
    }
    if (!state.host->complete(request, reply, error))
      return fail(TULVA_ERROR_NOT_FOUND, "no request " + std::to_string(request) + " is waiting");
    return TULVA_OK;
  });
}

tulva_status tulva_page_timer_fire(tulva_page* page, tulva_id timer) {
  return withPage(page, [&](PageState& state) {
    if (!state.host->fireTimer(timer))
      return fail(TULVA_ERROR_NOT_FOUND, "no timer " + std::to_string(timer) + " is running");
    return TULVA_OK;
  });
}

tulva_status tulva_page_window(tulva_page* page, int event) {
  return withPage(page, [&](PageState& state) {
    if (event != TULVA_WINDOW_SHOWN && event != TULVA_WINDOW_HIDDEN &&
        event != TULVA_WINDOW_LAID_OUT) {
      return fail(TULVA_ERROR_ARGUMENT, "unknown window event");
    }
    state.host->window(static_cast<tulva_window_event>(event));
    return TULVA_OK;
  });
}

tulva_status tulva_page_push_link_restored(tulva_page* page) {
  return withPage(page, [&](PageState& state) {
    state.host->pushLinkRestored();
    return TULVA_OK;
  });
}

tulva_status tulva_page_picker_result(tulva_page* page, const char* path) {
  return withPage(page, [&](PageState& state) {
    if (!state.host->pickerResult(optionalText(path)))
      return fail(TULVA_ERROR_NOT_FOUND, "no picker is open");
    return TULVA_OK;
  });
}

tulva_status tulva_page_gesture(tulva_page* page, tulva_id node, int gesture) {
  return withPage(page, [&](PageState& state) {
    using Action = tulva::ui::Input::Action;
    if (!knownGesture(gesture)) return fail(TULVA_ERROR_ARGUMENT, "unknown gesture");
    return deliverInput(
        state, {gesture == TULVA_GESTURE_LONG_PRESS ? Action::longPress : Action::tap, node});
  });
}

tulva_status tulva_page_gesture_at(tulva_page* page, double x, double y, int gesture) {
  return withPage(page, [&](PageState& state) {
    if (!knownGesture(gesture)) return fail(TULVA_ERROR_ARGUMENT, "unknown gesture");
    if (!std::isfinite(x) || !std::isfinite(y))
      return fail(TULVA_ERROR_ARGUMENT, "the point is not a number");
    const auto kind = gesture == TULVA_GESTURE_LONG_PRESS ? tulva::ui::Gesture::longPress
                                                          : tulva::ui::Gesture::tap;
    state.page->context().scene.gestureAt(kind, x, y);
    return TULVA_OK;
  });
}

tulva_status tulva_page_edit_text(tulva_page* page, tulva_id node, int phase, const char* text) {
  return withPage(page, [&](PageState& state) {
    using Action = tulva::ui::Input::Action;
    switch (phase) {
      case TULVA_EDIT_BEGIN:
        return deliverInput(state, {Action::beginEditing, node});
      case TULVA_EDIT_CHANGE:
        return deliverInput(state, {Action::changeText, node, copyText(text)});
      case TULVA_EDIT_END:
        return deliverInput(state, {Action::endEditing, node});
      default:
        return fail(TULVA_ERROR_ARGUMENT, "unknown edit phase");
    }
  });
}

tulva_status tulva_page_scroll(tulva_page* page, tulva_id node, double offset) {
  return withPage(page, [&](PageState& state) {
    if (!std::isfinite(offset)) return fail(TULVA_ERROR_ARGUMENT, "the offset is not a number");
    return deliverInput(state, {tulva::ui::Input::Action::scroll, node, {}, offset});
  });
}

tulva_status tulva_page_pull_down(tulva_page* page, tulva_id node) {
  return withPage(page, [&](PageState& state) {
    return deliverInput(state, {tulva::ui::Input::Action::pullDown, node});
  });
}

const char* tulva_page_take_changes(tulva_page* page) {
  return resultOf(page, [](PageState& state) { return state.page->context().scene.takeChanges(); });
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

const char* tulva_page_snapshot(tulva_page* page) {
  return resultOf(page, [](PageState& state) { return state.page->context().scene.snapshot(); });
}

// Pairs with the malloc in tulva_page_take_changes_copy, so memory is released by the same C
// runtime that allocated it. Null is allowed; pointers from the other functions belong to the page
// and must not come here.
void tulva_free(char* text) {
  std::free(text);
}

}  // extern "C"
