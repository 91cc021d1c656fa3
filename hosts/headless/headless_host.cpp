#include "headless/headless_host.h"

#include <algorithm>

#include "platform/text_codecs.h"

namespace tulva::headless {

namespace {
bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

namespace {
// Every environment level gets its own address on the headless host, so a
// scenario sees from a request which level's address the page chose. The
// port names the level (8300 production, 8301 pre-release, 8302 test, 8303
// development); pre-release's service base is production's by definition.
platform::Settings headlessSettings() {
  platform::Settings settings;
  settings.set("service.production", "http://127.0.0.1:8300/api/");
  settings.set("service.test", "http://127.0.0.1:8302/api/");
  settings.set("service.development", "http://127.0.0.1:8303/api/");
  settings.set("lottery.production", "http://127.0.0.1:8300/");
  settings.set("lottery.prerelease", "http://127.0.0.1:8301/");
  settings.set("lottery.test", "http://127.0.0.1:8302/");
  settings.set("lottery.development", "http://127.0.0.1:8303/");
  settings.set("beacon.production", "http://127.0.0.1:8300/track/v4/va.gif");
  settings.set("beacon.test", "http://127.0.0.1:8302/track/v4/va.gif");
  return settings;
}
}  // namespace

HeadlessHost::HeadlessHost(std::int64_t startMs)
    : hostSettings(headlessSettings()), now_(startMs) {}

platform::TimerId HeadlessHost::startTimer(std::int64_t delayMs, bool repeating,
                                           std::function<void()> fire) {
  // Ids start at 1 and are not reused, so cancelling a one-shot that has already fired cannot hit
  // a newer timer.
  const platform::TimerId id = ++nextTimer_;
  // A repeating period is at least 1 ms; with 0 the timer would stay due and advance() would never
  // finish. Started at 1000 with delay 0, it fires at 1000, 1001, 1002 and 1003 during advance(3).
  const std::int64_t period = std::max<std::int64_t>(delayMs, repeating ? 1 : 0);
  timers_[id] = Timer{now_ + std::max<std::int64_t>(delayMs, 0), period, repeating, ++timerOrder_,
                      std::move(fire)};
  return id;
}

void HeadlessHost::cancelTimer(platform::TimerId id) {
  timers_.erase(id);
}

void HeadlessHost::advance(std::int64_t ms) {
  const std::int64_t target = now_ + std::max<std::int64_t>(ms, 0);
  while (true) {
    auto next = timers_.end();
    // The earliest due timer is searched afresh on each pass, because the callback just run may
    // have added or erased timers.
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (it->second.dueMs > target) continue;
      if (next == timers_.end() || it->second.dueMs < next->second.dueMs ||
          (it->second.dueMs == next->second.dueMs && it->second.order < next->second.order)) {
        next = it;
      }
    }
    if (next == timers_.end()) break;
    // setNow() may have put the clock past a due time; the late timer then fires at the current
    // time instead of turning the clock back.
    now_ = std::max(now_, next->second.dueMs);
    // Copy the callback: it may cancel its own timer or start new ones.
    std::function<void()> fire = next->second.fire;
    // Rescheduling comes before the call so that the callback can cancel its own timer for good.
    // The next due time counts from the last one, not from now_, and the new order places it
    // behind timers already waiting for that instant.
    if (next->second.repeating) {
      next->second.dueMs += next->second.periodMs;
      next->second.order = ++timerOrder_;
    } else {
      timers_.erase(next);
    }
    fire();
  }
  now_ = target;
}

// A GET carries its query even when empty; the two POST kinds add it only when there is one, and
// an upload is told apart by its file.
Record HeadlessHost::describe(const platform::HttpRequest& request) {
  using Method = platform::HttpRequest::Method;
  Record record = Record::object();
  switch (request.method) {
    case Method::get:
      record["method"] = "GET";
      record["url"] = request.url;
      record["query"] = request.query;
      break;
    case Method::post:
      record["method"] = "POST";
      record["url"] = request.url;
      record["form"] = request.form;
      if (!request.query.empty()) record["query"] = request.query;
      break;
    case Method::upload:
      record["method"] = "POST";
      record["url"] = request.url;
      record["file"] = request.filePath;
      if (!request.query.empty()) record["query"] = request.query;
      if (!request.form.empty()) record["form"] = request.form;
      break;
  }
  return record;
}

// Without a completion the request is only recorded, so reply() and findPending() do not see it.
void HeadlessHost::send(platform::HttpRequest request, platform::HttpCompletion completion) {
  events_.push_back(Record{{"request", describe(request)}});
  sent_.push_back(request);
  if (completion)
    pending_.push_back({++requestSequence_, std::move(request), std::move(completion)});
}

const PendingRequest* HeadlessHost::findPending(const std::string& suffix) const {
  for (const PendingRequest& p : pending_) {
    if (endsWith(p.request.url, suffix)) return &p;
  }
  return nullptr;
}

// The completion is moved out and its entry erased before the call, because the completion may
// send again and change pending_. If two requests match, the first call answers the older one and
// the next call the other.
bool HeadlessHost::reply(const std::string& suffix, const Json& reply, const Json& error) {
  auto it = std::find_if(pending_.begin(), pending_.end(),
                         [&](const PendingRequest& p) { return endsWith(p.request.url, suffix); });
  if (it == pending_.end()) return false;
  platform::HttpCompletion completion = std::move(it->completion);
  pending_.erase(it);
  completion(reply, error);
  return true;
}

bool HeadlessHost::replyOk(const std::string& suffix, const Json& data) {
  return reply(suffix, Json{{"status", 0}, {"data", data}});
}

void HeadlessHost::cacheSave(const std::string& key, const std::string& value) {
  cache_.save(key, value);
  events_.push_back(Record{{"cacheSave", Record{{"key", key}, {"value", value}}}});
}

std::optional<std::string> HeadlessHost::cacheRead(const std::string& key) const {
  return cache_.read(key);
}

std::map<std::string, std::string> HeadlessHost::cacheReadPrefix(const std::string& prefix) const {
  if (!properties.prefixRead) return {};
  return cache_.readPrefix(prefix);
}

void HeadlessHost::cacheDelete(const std::vector<std::string>& keys) {
  if (!properties.batchDelete) return;
  cache_.erase(keys);
  events_.push_back(Record{{"cacheDelete", keys}});
}

void HeadlessHost::presetCache(const std::string& key, std::optional<std::string> value) {
  if (value) {
    cache_.save(key, *value);
  } else {
    cache_.erase(key);
  }
}

void HeadlessHost::action(const std::string& name, const std::string& value, const Json& payload) {
  Record record{{"name", name}};
  if (!value.empty()) record["value"] = value;
  // The payload passes through text to become a Record; invalid UTF-8 is replaced on the way,
  // where dump would otherwise throw.
  if (!payload.is_null())
    record["payload"] =
        Record::parse(payload.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
  events_.push_back(Record{{"action", record}});
}

void HeadlessHost::closePage() {
  action("closePage", "", nullptr);
}
void HeadlessHost::turn(const std::string& value, const Json& payload) {
  action("turn", value, payload);
}
void HeadlessHost::turnOff(const std::string& value, const Json& payload) {
  action("turnOff", value, payload);
}

std::string HeadlessHost::base64(const std::string& text) const {
  return platform::base64Encode(text);
}

void HeadlessHost::hideKeyboard() {
  action("hideKeyboard", "", nullptr);
}

// Only the wish to turn is logged; properties.portrait keeps its value until the scenario changes
// it.
bool HeadlessHost::turnToPortrait() {
  if (!properties.portraitTurn) return false;
  action("turnPortrait", "", nullptr);
  return true;
}

void HeadlessHost::focusNotice(const std::string& fieldTag) {
  if (!properties.focusNotice) return;
  action("focus", fieldTag, nullptr);
}

std::optional<double> HeadlessHost::measureTextWidth(const std::string& text,
                                                     double fontSize) const {
  if (!properties.textMeasurement) return std::nullopt;
  return platform::estimateTextWidth(text, fontSize);
}

void HeadlessHost::toast(const std::string& text) {
  toasts_.push_back(text);
  events_.push_back(Record{{"toast", text}});
}

void HeadlessHost::openImagePicker(std::function<void(std::optional<std::string>)> done) {
  picker_ = std::move(done);
  events_.push_back(Record{{"picker", "open"}});
}

bool HeadlessHost::pick(std::optional<std::string> path) {
  if (!picker_) return false;
  // The callback leaves picker_ before it runs, so it can open the picker again without that being
  // cleared afterwards.
  auto done = std::move(picker_);
  picker_ = nullptr;
  done(std::move(path));
  return true;
}

void HeadlessHost::windowShown() {
  // Calls a copy, so the handler may replace the window callbacks while it runs.
  if (auto cb = window_.shown) cb();
}
void HeadlessHost::windowHidden() {
  if (auto cb = window_.hidden) cb();
}
void HeadlessHost::windowLaidOut() {
  if (auto cb = window_.laidOut) cb();
}
void HeadlessHost::pushLinkRestored() {
  if (auto cb = window_.pushLinkRestored) cb();
}

std::vector<Record> HeadlessHost::takeEvents() {
  std::vector<Record> out;
  out.swap(events_);
  return out;
}

}  // namespace tulva::headless
