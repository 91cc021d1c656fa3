#pragma once

// The one boundary between the plug-in and the app that embeds it. Everything
// the pages need from a device (identity, HTTP, cache, page actions, window,
// clock) arrives through `Host`; nothing else in the core knows a host exists.
//
// Threading: every method is called on the host's one UI thread, and every
// callback a host is given (HTTP completion, timer, picker, window callback)
// must be invoked on that same thread, never from inside the call that
// registered it.

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/settings.h"

namespace tulva::platform {

using Json = nlohmann::json;

enum class Os { ios, android };

// A request is data: the host decides how to encode it on the wire. Form and
// query keep the order in which the page added the fields.
struct HttpRequest {
  enum class Method { get, post, upload };
  Method method = Method::post;
  std::string url;  // full address, without the query
  nlohmann::ordered_json form = nlohmann::ordered_json::object();
  nlohmann::ordered_json query = nlohmann::ordered_json::object();
  std::string filePath = {};  // upload only: local path of the file
};

// `reply` is what the service sent: a JSON string holds raw text (pages decode
// it with toTable), any other value was already decoded by the host, null means
// no reply at all. `error` is null when the transfer worked; otherwise an
// object that may carry a numeric `status`.
using HttpCompletion = std::function<void(const Json& reply, const Json& error)>;

using TimerId = std::uint64_t;

// The host's clock and timers. Virtual in tests, wall time on a device.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since the epoch.
  virtual std::int64_t nowMs() const = 0;
  // Calls `fire` after `delayMs` (and every `delayMs` after that when
  // `repeating`). Returns an id that cancelTimer accepts; 0 is never an id.
  virtual TimerId startTimer(std::int64_t delayMs, bool repeating, std::function<void()> fire) = 0;
  // Cancelling an unknown or finished timer does nothing.
  virtual void cancelTimer(TimerId id) = 0;
};

struct ScreenSize {
  double width = 0;  // as the device reports it: not normalised to orientation
  double height = 0;
};

struct WindowCallbacks {
  std::function<void()> shown;
  std::function<void()> hidden;
  std::function<void()> laidOut;
  // The host's push-message link (the room's MQTT subscription) is back
  // after it was lost: messages sent meanwhile may never arrive. Called once
  // per return, not for the first connection. A host whose push delivery
  // cannot break never calls it.
  std::function<void()> pushLinkRestored;
};

class Host : public Clock {
 public:
  // --- identity and environment ---
  virtual Os os() const = 0;
  // 0 production, 1 pre-release, 2 test, anything else development.
  virtual int environmentLevel() const = 0;
  // Empty optional when the host gives none.
  virtual std::optional<std::string> platformId() const = 0;
  virtual std::optional<std::string> roomId() const = 0;
  // The logged-in user as the bridge gives it: JSON text (a JSON string
  // value), an object, or null when nobody is logged in.
  virtual Json loggedInUser() const = 0;
  virtual bool isFullScreen() const = 0;
  virtual bool isPortrait() const = 0;
  // Empty optional when the bridge lacks the home-indicator query.
  virtual std::optional<bool> hasHomeIndicator() const = 0;
  virtual ScreenSize screenSize() const = 0;
  // Addresses the host chooses: service bases, beacon hosts, images.
  virtual const Settings& settings() const = 0;

  // --- HTTP ---
  // A null completion means fire-and-forget (the statistics beacon).
  virtual void send(HttpRequest request, HttpCompletion completion) = 0;

  // --- cache: text values under text keys, kept across pages ---
  virtual void cacheSave(const std::string& key, const std::string& value) = 0;
  virtual std::optional<std::string> cacheRead(const std::string& key) const = 0;
  // Optional capabilities: a host that lacks one answers false and callers
  // skip the work that needs it.
  virtual bool offersPrefixRead() const = 0;
  virtual std::map<std::string, std::string> cacheReadPrefix(const std::string& prefix) const = 0;
  virtual bool offersBatchDelete() const = 0;
  virtual void cacheDelete(const std::vector<std::string>& keys) = 0;

  // --- page actions ---
  virtual void closePage() = 0;
  // "turn://" opens and "turnOff://" closes another page; `value` is the
  // action address, `payload` what the page hands along.
  virtual void turn(const std::string& value, const Json& payload) = 0;
  virtual void turnOff(const std::string& value, const Json& payload) = 0;
  virtual std::string base64(const std::string& text) const = 0;
  virtual void hideKeyboard() = 0;
  // False when the host cannot turn the screen (nothing happens then).
  virtual bool turnToPortrait() = 0;
  // Tells the host which text field takes the keyboard (for hosts that pan
  // the window); a host without the notice ignores it.
  virtual void focusNotice(const std::string& fieldTag) = 0;
  // Drawn width of `text` at `fontSize` points; empty when the host cannot
  // measure, and callers fall back to an estimate.
  virtual std::optional<double> measureTextWidth(const std::string& text,
                                                 double fontSize) const = 0;
  virtual void toast(const std::string& text) = 0;
  // Opens the picker; `done` gets the local path of the chosen picture or an
  // empty optional when the person cancelled.
  virtual void openImagePicker(std::function<void(std::optional<std::string> path)> done) = 0;

  // --- window ---
  // Replaces the callbacks the page registered before (one page per window).
  virtual void setWindowCallbacks(WindowCallbacks callbacks) = 0;
  virtual double windowHeight() const = 0;
};

}  // namespace tulva::platform
