/*
 * Runs one watcher's overlay page without a display: it logs in, opens the page, follows the
 * room's topic, and serves the page's requests, timers and cache. Page code is entered from taps,
 * pushes, timers and HTTP completions, and each of these ends in a flush that takes the scene's
 * changes and stamps the time of the last one. Two shared flags guard the callbacks: one lives as
 * long as the phone, the other as long as one opening of the page. Everything is meant to run on
 * the thread of the one io_context, so there are no locks. What the service answered is tallied
 * apart from what the page is told, so injected faults do not blur the counts.
 */
#include "crowd_phone.h"

#include <unistd.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <ctime>

#include "form_encoding.h"
#include "foundation/tulva_record.h"
#include "headless/scene_query.h"
#include "pages/pages.h"
#include "ui/label.h"

namespace tulva::crowd {

namespace {

using headless::SceneQuery;
using headless::Selector;

// The screen readers find their views by these texts, so they must equal what the page shows,
// character for character. The last constant is different: it is the part of a URL that marks a
// request as a participation.
constexpr const char* kVoteDoneText = "已投票,感谢你宝贵的一票";
constexpr const char* kAnswerHint = "请输入您的答案";
constexpr const char* kGuessButton = "我猜";
constexpr const char* kGuessTotal = "已猜总数";
constexpr const char* kGuessRight = "猜对次数";
constexpr const char* kParticipate = "post_participate";

// Takes digits only: a sign, a space, a decimal point or a unit gives nothing, and so does empty
// text. The limit of 15 digits keeps the sum inside a 64-bit long.
std::optional<long> wholeNumber(const std::string& text) {
  if (text.empty() || text.size() > 15) return std::nullopt;
  long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// The first label under `view`, in tree order.
const ui::Label* firstLabel(const ui::View& view) {
  // Each child is tested before its own descendants, and `view` itself is not tested. Null means
  // that there is no label anywhere below.
  for (const auto& child : view.children()) {
    if (const auto* label = dynamic_cast<const ui::Label*>(child.get())) return label;
    if (const ui::Label* below = firstLabel(*child)) return below;
  }
  return nullptr;
}

// The prefix must open the line and digits must follow it directly: prefix "已猜总数" and line
// "已猜总数12" give 12, while a space between them gives nothing.
std::optional<long> numberAfter(const std::string& line, const std::string& prefix) {
  if (line.rfind(prefix, 0) != 0) return std::nullopt;
  return wholeNumber(line.substr(prefix.size()));
}

}  // namespace

// Seconds are widened to 64 bits before the multiplication: 2 s and 5 ns become 2000000005.
std::int64_t monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

Json WireCount::toJson() const {
  return {{"acknowledged", acknowledged},
          {"refused", refused},
          {"unknown", unknown},
          {"failed", failed}};
}

// Only stores its arguments; nothing is opened or sent before start(). The world is copied, but
// the loop, the network and the listener are held by reference and must outlive the phone.
CrowdPhone::CrowdPhone(int index, std::string uid, boost::asio::io_context& io, const World& world,
                       FaultyNetwork& network, Listener& listener)
    : index_(index),
      uid_(std::move(uid)),
      io_(io),
      world_(world),
      network_(network),
      listener_(listener) {
  settings_.pointAt(world_.root);
}

// The phone's flag drops first, so a handler already waiting on the loop returns before it touches
// a member. The push link is stopped because its callbacks hold a plain `this`. Clearing the
// timers cancels their waits.
CrowdPhone::~CrowdPhone() {
  *alive_ = false;
  if (push_) push_->stop();
  *pageAlive_ = false;
  page_.reset();
  timers_.clear();
}

bool CrowdPhone::pushLinkUp() const {
  return push_ && push_->state() == MqttLink::State::connected;
}

// ---------------------------------------------------------------- life

void CrowdPhone::start(std::function<void(bool)> ready) {
  // Login goes straight to rig::httpCall, not through the faulty network, so it is neither failed
  // on purpose nor reported to requestSent.
  rig::HttpCall call;
  call.method = "POST";
  call.url = world_.root + "dev/login";
  call.headers["Content-Type"] = "application/x-www-form-urlencoded";
  call.body = rig::encodeFields(nlohmann::ordered_json{{"uid", uid_}});
  rig::httpCall(io_, std::move(call),
                [this, alive = alive_, ready = std::move(ready)](rig::HttpOutcome outcome) {
                  // If the phone is gone by the time the answer comes, `ready` is not called at
                  // all.
                  if (!*alive) return;
                  // Parsing without exceptions turns a broken body into a discarded value, which
                  // then ends as a failed login because no session is set.
                  const Json envelope = Json::parse(outcome.body, nullptr, false);
                  if (outcome.transferred && rec::isSuccess(envelope)) {
                    if (const Json* data = rec::object(envelope, "data"))
                      session_ = rec::text(*data, "session");
                  }
                  if (!session_) return ready(false);
                  // The page opens before the link connects, since a push that finds no page is
                  // dropped. `ready` comes last, when both have been set going.
                  openOverlay();
                  connectPush();
                  ready(true);
                });
}

// The page flag is raised before the page is made, because the page may send requests and start
// timers while it opens, and their callbacks check this flag. When no page comes back, page_ stays
// null and the taps and screen readers report nothing.
void CrowdPhone::openOverlay() {
  *pageAlive_ = true;
  page_ = tulva::openPage("overlay", *this);
  if (!page_) return;
  page_->context().scene.setSize(screenSize().width, screenSize().height);
  page_->callEntry("show", Json::array());
  flush();
}

// onDestroy runs while the page still counts as open; only then does the flag drop. Window
// callbacks and timers go before the page because they hold code of that page.
void CrowdPhone::closeOverlay() {
  if (!page_) return;
  page_->callEntry("onDestroy", Json::array());
  *pageAlive_ = false;
  // A fresh flag is needed for the next opening. Were the old one raised again, late completions
  // of the closed page would run against the new one.
  pageAlive_ = std::make_shared<bool>(false);
  timers_.clear();
  window_ = {};
  page_.reset();
  // Hung requests belonged to the closed page, so their count starts again; the other tallies
  // carry on.
  tally_.hungRequests = 0;
}

// The session, cache, push link and tally survive; only the page, its timers and its window
// callbacks are new.
void CrowdPhone::reopen() {
  closeOverlay();
  openOverlay();
}

// Each callback is checked just before its use, since the page may have registered neither, and
// the wrapper flushes after each one.
void CrowdPhone::hideAndShow() {
  if (window_.hidden) whilePageOpen(window_.hidden)();
  if (window_.shown) whilePageOpen(window_.shown)();
}

void CrowdPhone::connectPush() {
  // MQTT brokers drop an existing session when another client connects with the same id. The
  // process id keeps workers apart and the index keeps the phones of one worker apart.
  const std::string clientId =
      "tulva-crowd-" + std::to_string(::getpid()) + "-" + std::to_string(index_);
  MqttLink::Callbacks callbacks;
  // The listener hears only of pushes that changed the scene. The total is the sum of all options
  // shown: 3 and 4 are reported as 7, and no readable counts are reported as absent rather than 0.
  callbacks.message = [this](const std::string&, const std::string& payload) {
    if (!page_) return;
    page_->callEntry("updateActive", Json::array({payload}));
    if (flush()) {
      std::optional<long> total;
      if (auto counts = shownVoteCounts()) {
        total = 0;
        for (long n : *counts) *total += n;
      }
      listener_.pushShown(*this, total, monotonicNs());
    }
  };
  // The flag lives inside the callback, hence `mutable`. The first `connected` sets it and
  // returns; each later one finds it set and tells the page. Other states return before the flag
  // is touched.
  callbacks.state = [this, everConnected = false](MqttLink::State state) mutable {
    // Only a return after a loss can have missed messages.
    if (state != MqttLink::State::connected || !std::exchange(everConnected, true)) return;
    if (window_.pushLinkRestored) whilePageOpen(window_.pushLinkRestored)();
  };
  push_ = MqttLink::create(io_, world_.brokerHost, world_.brokerPort, world_.phoneAccount, clientId,
                           {"tulva/room/" + world_.roomId}, std::move(callbacks));
  push_->start();
  // A cut asked for before the link existed was only remembered, so it is applied here.
  if (pushCut_) push_->setCut(true);
}

void CrowdPhone::setPushCut(bool cut) {
  pushCut_ = cut;
  if (push_) push_->setCut(cut);
}

// The flag is captured when the callback is wrapped, which ties the work to the page open at that
// moment and not to a later one.
std::function<void()> CrowdPhone::whilePageOpen(std::function<void()> work) {
  return [this, pageAlive = pageAlive_, work = std::move(work)] {
    if (!*pageAlive) return;
    work();
    flush();
  };
}

// Needed after every run of page code: the time stored here is the one the worker uses to date a
// phone's convergence, and a skipped flush would date the change at some later turn. An empty
// array or null counts as no change.
bool CrowdPhone::flush() {
  if (!page_) return false;
  const Json changes = page_->context().scene.takeChanges();
  const bool changed = changes.is_array() ? !changes.empty() : !changes.is_null();
  if (changed) lastChangeNs_ = monotonicNs();
  return changed;
}

// ---------------------------------------------------------------- the finger

bool CrowdPhone::tapVoteOption(int option) {
  // `option` counts from 0 and the tags from 1, so option 0 taps "vote_option_1". True says only
  // that the tap landed; whether the vote counted is known from the service's answer in account().
  if (!page_) return false;
  SceneQuery query(page_->context().scene);
  const bool landed = query.tap(Selector::tag("vote_option_" + std::to_string(option + 1)));
  flush();
  return landed;
}

bool CrowdPhone::tapLike() {
  if (!page_) return false;
  // Both totals are read around the tap within one turn of the loop, so no push can be handled in
  // between and a rise from 41 to 42 is this tap's own. The result is true for any tap that
  // landed, even when the total stood still and no like was tallied.
  const auto before = shownLikeTotal();
  SceneQuery query(page_->context().scene);
  if (!query.tap(Selector::tag("like_button"))) return false;
  flush();
  const auto after = shownLikeTotal();
  // The widget shows a tap it took at once; a tap on an ended drive shows nothing.
  if (before && after && *after == *before + 1) ++tally_.likeTaps;
  return true;
}

bool CrowdPhone::guess(const std::string& answer) {
  if (!page_) return false;
  // The answer is typed before the button is pressed. A missing input field ends the attempt at
  // once, with nothing tallied.
  SceneQuery query(page_->context().scene);
  if (!query.type(Selector::hint(kAnswerHint), answer)) return false;
  // A button disabled while the last guess is out takes the tap and does nothing.
  const bool taken = query.send(Selector::text(kGuessButton), {ui::Input::Action::tap}) ==
                     ui::InputResult::delivered;
  flush();
  if (taken) ++tally_.guessesTyped;
  return taken;
}

// ---------------------------------------------------------------- the screen

std::optional<std::vector<long>> CrowdPhone::shownVoteCounts() const {
  // Options are read by tag from 1 up to the first missing one. A single option without a visible
  // whole number voids the whole reading, so callers never get a partial list. Labels "3" and "5"
  // give {3, 5}; no options at all gives nothing.
  if (!page_) return std::nullopt;
  ui::Scene& scene = page_->context().scene;
  SceneQuery query(scene);
  std::vector<long> counts;
  for (int i = 1;; ++i) {
    ui::View* item = query.find(Selector::tag("vote_option_" + std::to_string(i)));
    if (item == nullptr) break;
    const ui::Label* result = firstLabel(*item);
    if (result == nullptr || !scene.isVisible(*result)) return std::nullopt;
    auto n = wholeNumber(result->text());
    if (!n) return std::nullopt;
    counts.push_back(*n);
  }
  if (counts.empty()) return std::nullopt;
  return counts;
}

bool CrowdPhone::showsVoted() const {
  return page_ && SceneQuery(page_->context().scene).shows(kVoteDoneText);
}

// Absent and empty differ here: absent means no status label, empty means a label without text.
// The worker's stuck check depends on that difference.
std::optional<std::string> CrowdPhone::voteStatusLine() const {
  if (!page_) return std::nullopt;
  auto* label = dynamic_cast<ui::Label*>(
      SceneQuery(page_->context().scene).find(Selector::tag("vote_status")));
  if (label == nullptr) return std::nullopt;
  return label->text();
}

std::optional<long> CrowdPhone::shownLikeTotal() const {
  if (!page_) return std::nullopt;
  ui::Scene& scene = page_->context().scene;
  auto* label = dynamic_cast<ui::Label*>(SceneQuery(scene).find(Selector::tag("like_total")));
  if (label == nullptr) return std::nullopt;
  return wholeNumber(label->text());
}

// For each prefix the first line with a readable number wins. Both numbers are needed; one alone
// gives nothing.
std::optional<std::pair<long, long>> CrowdPhone::shownRiddleCounts() const {
  if (!page_) return std::nullopt;
  std::optional<long> total, right;
  for (const std::string& line : SceneQuery(page_->context().scene).screen()) {
    if (!total) total = numberAfter(line, kGuessTotal);
    if (!right) right = numberAfter(line, kGuessRight);
  }
  if (!total || !right) return std::nullopt;
  return std::make_pair(*total, *right);
}

bool CrowdPhone::showsRiddleInput() const {
  return page_ && SceneQuery(page_->context().scene).visible(Selector::hint(kAnswerHint));
}

// A closed overlay reads as "(no page)", which tells it apart from an open page that shows no
// text.
std::string CrowdPhone::screenText() const {
  return page_ ? SceneQuery(page_->context().scene).screenText() : "(no page)";
}

// ---------------------------------------------------------------- HTTP

void CrowdPhone::send(platform::HttpRequest request, platform::HttpCompletion completion) {
  using Method = platform::HttpRequest::Method;
  rig::HttpCall call;
  call.url = request.url;
  // The query joins with "&" when the URL already has a "?": "x?a=1" with b=2 becomes "x?a=1&b=2".
  if (!request.query.empty())
    call.url +=
        (call.url.find('?') == std::string::npos ? "?" : "&") + rig::encodeFields(request.query);
  if (request.method == Method::get) {
    call.method = "GET";
  } else {
    // Watchers upload nothing; an upload would go as its form alone.
    call.method = "POST";
    call.body = rig::encodeFields(request.form);
    call.headers["Content-Type"] = "application/x-www-form-urlencoded";
  }
  if (session_) call.headers["Authorization"] = "Session " + *session_;
  // Shortens the URL to a stable name for counting: the root and then "api/" are cut off, so
  // "api/v2/x/y" under the root is reported as "v2/x/y". It is reported before the exchange, so
  // requests that then fail or hang are included.
  std::string endpoint = request.url;
  if (endpoint.rfind(world_.root, 0) == 0) endpoint = endpoint.substr(world_.root.size());
  if (endpoint.rfind("api/", 0) == 0) endpoint = endpoint.substr(4);
  // Tag documents count as one endpoint, whichever tag.
  if (endpoint.rfind("cdn/tags/", 0) == 0) endpoint = "cdn/tags/ID.json";
  listener_.requestSent(endpoint);

  // Guarded by the phone's flag, not the page's: an answer that arrives after the overlay closed
  // must still be tallied, because the service has already counted it. The request is copied
  // because the handler outlives this call.
  auto seen = [this, alive = alive_, request](const Delivery& delivery) {
    if (*alive) account(request, delivery);
  };
  auto deliver = [this, pageAlive = pageAlive_,
                  completion = std::move(completion)](rig::HttpOutcome outcome) {
    if (!*pageAlive || !completion) return;
    // No transfer gives the page null and an error message. Any status but 200 gives it the body
    // together with the status, and 200 gives the body and a null error. An empty body is passed
    // as null.
    if (!outcome.transferred) {
      completion(Json(), Json{{"message", outcome.error}});
    } else {
      const Json text = outcome.body.empty() ? Json() : Json(outcome.body);
      completion(text, outcome.status == 200 ? Json() : Json{{"status", outcome.status}});
    }
    flush();
  };
  // A hung request is only counted here. The worker's "reopen" command looks for phones with such
  // a count, and closing the overlay clears it.
  if (network_.exchange(io_, std::move(call), std::move(seen), std::move(deliver)) == Fault::hang)
    ++tally_.hungRequests;
}

// The form tells the kind: optionIdx makes a vote, userAnswer a guess, neither a like. Votes are
// also counted under their `_id`, with "" when the form has none.
void CrowdPhone::account(const platform::HttpRequest& request, const Delivery& delivery) {
  if (request.url.find(kParticipate) == std::string::npos) return;
  WireCount* count = request.form.contains("optionIdx")    ? &tally_.votes
                     : request.form.contains("userAnswer") ? &tally_.guesses
                                                           : &tally_.likes;
  WireCount* perTag = count == &tally_.votes
                          ? &tally_.votesByTag[rec::asText(request.form, "_id").value_or("")]
                          : nullptr;
  // The member pointer lets one call raise the same field in the overall count and in the per-tag
  // count, so the two cannot drift apart.
  auto add = [&](int WireCount::*field) {
    ++(count->*field);
    if (perTag != nullptr) ++(perTag->*field);
  };
  // Tested first, because a request the network failed was never sent and has no answer to read.
  // Each participation lands in exactly one of the four fields; a body that is no JSON object
  // counts as unknown.
  if (delivery.fault == Fault::fail) return add(&WireCount::failed);
  const rig::HttpOutcome& answer = delivery.fromService;
  const Json envelope =
      answer.transferred ? Json::parse(answer.body, nullptr, false) : Json(nullptr);
  if (!answer.transferred || !envelope.is_object()) {
    add(&WireCount::unknown);
  } else if (rec::isSuccess(envelope)) {
    add(&WireCount::acknowledged);
  } else {
    add(&WireCount::refused);
  }
}

// ---------------------------------------------------------------- clock

std::int64_t CrowdPhone::nowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

platform::TimerId CrowdPhone::startTimer(std::int64_t delayMs, bool repeating,
                                         std::function<void()> fire) {
  const platform::TimerId id = ++nextTimer_;
  Timer timer;
  timer.timer = std::make_unique<boost::asio::steady_timer>(io_);
  // A repeating timer gets a period of at least 1 ms, since a period of 0 would be due again at
  // once and keep the loop busy. The first wait may still be 0, and a negative delay is taken as
  // 0.
  timer.periodMs = std::max<std::int64_t>(delayMs, repeating ? 1 : 0);
  timer.repeating = repeating;
  timer.fire = std::move(fire);
  timer.timer->expires_after(std::chrono::milliseconds(std::max<std::int64_t>(delayMs, 0)));
  timers_.emplace(id, std::move(timer));
  armTimer(id);
  return id;
}

void CrowdPhone::armTimer(platform::TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  it->second.timer->async_wait(
      [this, alive = alive_, pageAlive = pageAlive_, id](boost::system::error_code ec) {
        // A cancelled wait arrives with an error. One that had already expired when its timer was
        // cancelled arrives without, which is why the id is looked up again below.
        if (ec || !*alive || !*pageAlive) return;
        auto found = timers_.find(id);
        if (found == timers_.end()) return;
        // Copied out because the entry may vanish while the callback runs: a one-shot is erased
        // below, and a repeating timer may cancel itself.
        const std::function<void()> fire = found->second.fire;
        if (found->second.repeating) {
          // The next expiry counts from the last one, not from now, so lateness does not add up: a
          // 1000 ms timer that ran at 1003 is due again at 2000. It is armed before the callback
          // runs, so the callback can still cancel it.
          found->second.timer->expires_at(found->second.timer->expiry() +
                                          std::chrono::milliseconds(found->second.periodMs));
          armTimer(id);
        } else {
          timers_.erase(found);
        }
        fire();
        flush();
      });
}

// Destroying the entry cancels its wait. An unknown or finished id is ignored.
void CrowdPhone::cancelTimer(platform::TimerId id) {
  timers_.erase(id);
}

// ---------------------------------------------------------------- the rest of the host

Json CrowdPhone::loggedInUser() const {
  return Json{{"uid", uid_}};
}

void CrowdPhone::cacheSave(const std::string& key, const std::string& value) {
  cache_.save(key, value);
}

std::optional<std::string> CrowdPhone::cacheRead(const std::string& key) const {
  return cache_.read(key);
}

std::map<std::string, std::string> CrowdPhone::cacheReadPrefix(const std::string& prefix) const {
  return cache_.readPrefix(prefix);
}

void CrowdPhone::cacheDelete(const std::vector<std::string>& keys) {
  cache_.erase(keys);
}

// The captured flag ties the request to the page that made it: if the overlay was reopened before
// the post runs, the new page stays open.
void CrowdPhone::closePage() {
  // Deferred: the page asking to close is still on the stack.
  boost::asio::post(io_, [this, alive = alive_, pageAlive = pageAlive_] {
    if (*alive && *pageAlive) closeOverlay();
  });
}

std::string CrowdPhone::base64(const std::string& text) const {
  return rig::base64Encode(text);
}

std::optional<double> CrowdPhone::measureTextWidth(const std::string& text, double fontSize) const {
  return platform::estimateTextWidth(text, fontSize);
}

void CrowdPhone::openImagePicker(std::function<void(std::optional<std::string>)> done) {
  // Nobody chooses a picture for a crowd phone.
  boost::asio::post(io_, [done = std::move(done), pageAlive = pageAlive_] {
    if (*pageAlive) done(std::nullopt);
  });
}

void CrowdPhone::setWindowCallbacks(platform::WindowCallbacks callbacks) {
  window_ = std::move(callbacks);
}

}  // namespace tulva::crowd
