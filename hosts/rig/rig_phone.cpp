/*
 * Plays one phone: hosts the plug-in's pages, carries their requests to the service and the
 * broker's messages to them, and reports what happens to the observer as events. start logs in,
 * connects the broker link and opens the first pages. Calls into a page go through runFor, whose
 * currentPage_ ties the requests, timers and callbacks it makes to that page, so that closing it
 * can drop them. Requests run through exchange and transmit, where the fault rules apply. Handlers
 * that may outlive the phone test alive_, and opening or closing asked for by a page is posted,
 * because that page is still on the stack.
 */
#include "rig_phone.h"

#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "form_encoding.h"
#include "foundation/tulva_common.h"
#include "foundation/tulva_record.h"
#include "foundation/tulva_string.h"
#include "http_client.h"
#include "pages/pages.h"
#include "rig_push_console.h"

namespace tulva::rig {

namespace {

// Large enough for any JSON reply the panels expand whole.
constexpr size_t kLoggedBodyLimit = 64000;

// Makes a body fit for the log. Pages get the whole text; what is cut here is the logged copy.
std::string clip(const std::string& text) {
  // A picture (the beacon's GIF) is shown by its size, not as bytes.
  const bool binary = std::any_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, the bytes of a Chinese character are negative and would count as
    // control characters without the cast, so any such text would be shown as binary.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 && c != '\n' && c != '\r' && c != '\t';
  });
  if (binary) return "[" + std::to_string(text.size()) + " bytes of binary data]";
  if (text.size() <= kLoggedBodyLimit) return text;
  // Cut on a character boundary so the log stays valid UTF-8.
  size_t cut = kLoggedBodyLimit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  // If a three-byte character starts at byte 63999, byte 64000 is one of its continuation bytes,
  // so the cut moves back to 63999 and the character is left out whole.
  return text.substr(0, cut) + "…";
}

// Works byte by byte: a slash becomes "_", so the name stays a single path part, and a three-byte
// character becomes "___".
std::string safeFileName(const std::string& name) {
  std::string out;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
    out += ok ? c : '_';
  }
  // An empty name becomes "picture" and ".png" becomes "picture.png", so the result is neither
  // empty nor a hidden file, and ".." cannot come through as it is.
  if (out.empty() || out.front() == '.') out = "picture" + out;
  return out.substr(0, 80);
}

}  // namespace

const char* layoutName(Layout layout) {
  switch (layout) {
    case Layout::portraitFull:
      return "portraitFull";
    case Layout::portraitHalf:
      return "portraitHalf";
    case Layout::landscape:
      return "landscape";
  }
  // Reached when the value is none of the enum's three.
  return "portraitHalf";
}

// The inverse of layoutName. The match is exact, and an unknown name gives nothing rather than a
// default.
std::optional<Layout> parseLayout(const std::string& name) {
  if (name == "portraitFull") return Layout::portraitFull;
  if (name == "portraitHalf") return Layout::portraitHalf;
  if (name == "landscape") return Layout::landscape;
  return std::nullopt;
}

// Sets the phone up without touching the network; the login, the broker link and the pages wait
// for start().
RigPhone::RigPhone(int id, PhoneProfile profile, boost::asio::io_context& io,
                   const Services& services, PhoneObserver& observer)
    : id_(id), profile_(std::move(profile)), io_(io), services_(services), observer_(observer) {
  settings_.pointAt(services_.root);
  // lastPortrait_ is where rotate and turnToPortrait go back to, so landscape must not be stored
  // in it.
  if (profile_.layout != Layout::landscape) lastPortrait_ = profile_.layout;
}

// The order matters. alive_ is cleared first so that handlers still queued return at once, the
// link stops before the pages it feeds are gone, and the timers go last.
RigPhone::~RigPhone() {
  *alive_ = false;
  // The link's callbacks hold `this` without testing alive_, so the link has to be stopped before
  // the phone goes.
  if (mqtt_) mqtt_->stop();
  // Pages go before the timers they may still cancel in their destructors.
  for (auto& [name, slot] : pages_) *slot.alive = false;
  pages_.clear();
  // The clock is not this phone's own, so timers left in it would stay there after the phone is
  // gone.
  for (const auto& [id, timer] : timers_) services_.clock->cancel(timer.clockTimer);
  timers_.clear();
}

// A snapshot built afresh on each call. "mqtt" reads "off" while there is no link at all, as
// before the first connectMqtt and in the middle of reconfigure.
Json RigPhone::describe() const {
  const platform::ScreenSize screen = screenSize();
  Json pages = Json::array();
  for (const auto& [name, slot] : pages_) pages.push_back(name);
  return {{"id", id_},
          {"role", profile_.role},
          {"uid", profile_.uid},
          {"os", profile_.os == platform::Os::ios ? "ios" : "android"},
          {"layout", layoutName(profile_.layout)},
          {"loggedIn", profile_.loggedIn},
          {"drawn", profile_.drawn},
          {"roomId", profile_.roomId},
          {"screen", {screen.width, screen.height}},
          {"fullScreen", isFullScreen()},
          {"portrait", isPortrait()},
          {"homeIndicator", profile_.os == platform::Os::ios},
          {"windowVisible", windowVisible_},
          {"faults", faults_.describe()},
          {"mqtt", mqtt_ ? MqttLink::stateName(mqtt_->state()) : "off"},
          {"mqttCut", mqttCut_},
          {"pages", pages}};
}

// ---------------------------------------------------------------- start-up

void RigPhone::start(std::function<void()> then) {
  // Goes on even when the login fails, so such a phone still connects and opens its pages, without
  // a session. `then` runs before the closing "phone" event, so that event comes after the pages
  // `then` opened directly.
  login([this, then = std::move(then)] {
    connectMqtt();
    openStartPages();
    if (then) then();
    event({{"kind", "phone"}});
  });
}

void RigPhone::login(std::function<void()> then) {
  // Session and token belong to the user before this login; kept, they would go out with the next
  // user's requests.
  session_.reset();
  streamerToken_.reset();
  // No login is needed, so `then` runs before this method returns, and no request is logged.
  if (!profile_.loggedIn || profile_.uid.empty()) return then();
  nlohmann::ordered_json form = {{"uid", profile_.uid}};
  // Goes through exchange like a page's request, so it is logged and the fault rules apply: with
  // "dev/login" on hold, the start-up waits here until a person answers.
  exchange("POST", services_.root + "dev/login", encodeFields(form),
           "application/x-www-form-urlencoded",
           {{"method", "POST"}, {"url", "dev/login"}, {"form", form}},
           [this, then = std::move(then)](RawReply reply) {
             // A failed transfer gives a null envelope, which does not count as success, so one
             // test below covers a lost reply and a refusal.
             const Json envelope = reply.transferred ? toTable(Json(reply.body)) : Json();
             if (rec::isSuccess(envelope)) {
               if (const Json* data = rec::object(envelope, "data"))
                 session_ = rec::text(*data, "session");
             }
             if (!session_) {
               event({{"kind", "info"}, {"text", "login failed for " + profile_.uid}});
             }
             then();
           });
}

// Replaces the link rather than changing it, because the topics and the account are fixed when a
// link is made. Another room therefore needs a new call, as reconfigure makes through start().
void RigPhone::connectMqtt() {
  if (mqtt_) mqtt_->stop();
  // Shared by all phones and counted up for each link. A broker throws out the older of two
  // clients with the same id, so the id joins the process, the phone and this count, as in
  // "tulva-rig-4711-3-12".
  static unsigned counter = 0;
  const std::string clientId = "tulva-rig-" + std::to_string(::getpid()) + "-" +
                               std::to_string(id_) + "-" + std::to_string(++counter);
  MqttLink::Callbacks callbacks;
  callbacks.message = [this](const std::string& topic, const std::string& payload) {
    event({{"kind", "push"}, {"topic", topic}, {"payload", clip(payload)}, {"at", nowMs()}});
    // Besides skipping a closed page, the test keeps pages_["overlay"] from adding an empty slot
    // with no page in it.
    if (pages_.count("overlay") != 0) {
      runFor("overlay",
             [&] { pages_["overlay"].page->callEntry("updateActive", Json::array({payload})); });
    }
    passToLotteryPage(payload);
  };
  // everConnected lives in the lambda, so a new link starts at false: exchange returns false on
  // its first connection and true on later ones. The state is tested first, so other states do not
  // touch the flag.
  callbacks.state = [this, everConnected = false](MqttLink::State state) mutable {
    event({{"kind", "mqtt"}, {"state", MqttLink::stateName(state)}});
    // Only a return after a loss can have missed messages.
    if (state == MqttLink::State::connected && std::exchange(everConnected, true)) {
      pushLinkRestored();
    }
  };
  // A drawn phone also hears its own topic, where the push console sends
  // what is meant for this phone alone.
  std::vector<std::string> topics = {PushConsole::roomTopic(profile_.roomId)};
  if (profile_.drawn) topics.push_back(PushConsole::phoneTopic(id_));
  mqtt_ = MqttLink::create(io_, services_.brokerHost, services_.brokerPort, services_.phoneAccount,
                           clientId, std::move(topics), std::move(callbacks));
  mqtt_->start();
  // The cut belongs to the phone and outlasts a link, so a link made while it is on has to be cut
  // as well.
  if (mqttCut_) mqtt_->setCut(true);
}

// A newly created tag whose "t" is 2 opens the lottery page afresh; other messages go on to that
// page when it is open. The opening is posted, so the message callback has returned by the time
// the page is replaced.
void RigPhone::passToLotteryPage(const std::string& payload) {
  const Json message = toTable(Json(payload));
  const Json* tag = rec::object(message, "msg");
  if (rec::text(message, "type") == "hy_CreateStreamerTag" && tag != nullptr &&
      rec::number(*tag, "t") == 2.0) {
    // Opened afresh without a description, the page fetches the lottery as
    // this phone's user sees it.
    boost::asio::post(io_, [this, alive = alive_, id = rec::asText(*tag, "_id").value_or("")] {
      if (!*alive) return;
      openPage("lottery", nullptr);
      // openPage without an argument forgets the page's tag, so the id is noted afterwards, and
      // not at all when the page did not open.
      if (!id.empty() && pages_.contains("lottery")) shownTags_["lottery"] = id;
    });
    return;
  }
  if (pages_.count("lottery") != 0) {
    runFor("lottery",
           [&] { pages_["lottery"].page->callEntry("updateActive", Json::array({payload})); });
  }
}

void RigPhone::openStartPages() {
  // A watcher's app opens the overlay when it enters the room; a streamer
  // starts from the console, whose start sequence opens the overlay.
  openPage(profile_.role == "watcher" ? "overlay" : "console", nullptr);
}

// ---------------------------------------------------------------- pages

std::optional<std::string> RigPhone::pageForAction(const std::string& value) {
  // Takes an action address apart: the scheme goes, the rest is decoded from base64 where that
  // works and used as it stands where not, and the bare name is looked up among the page kinds. No
  // match gives nothing, and the callers then leave the pages alone.
  std::string rest = value;
  if (auto scheme = rest.find("://"); scheme != std::string::npos) rest = rest.substr(scheme + 3);
  std::string name = base64Decode(rest).value_or(rest);
  // Plain text can happen to decode as base64; an empty result or one with a zero byte is taken as
  // a sign of that, and the undecoded text is used.
  if (name.empty() || name.find('\0') != std::string::npos) name = rest;
  // The directories go before the ending, so a dot in a directory does no harm:
  // "v1.2/lottery.page" becomes "lottery.page" and then "lottery".
  if (auto slash = name.find_last_of('/'); slash != std::string::npos)
    name = name.substr(slash + 1);
  if (auto dot = name.find('.'); dot != std::string::npos) name = name.substr(0, dot);
  if (const PageKind* kind = findPageKind(name)) return std::string(kind->name);
  return std::nullopt;
}

void RigPhone::openPage(const std::string& name, const Json& showArgument) {
  // A page has one slot by name, so the old one is closed in full first, with its timers and
  // waiting requests, and cannot act on the new one.
  if (pages_.count(name) != 0) closePageNamed(name);
  // The slot exists before the page is made, because a page may call setWindowCallbacks while it
  // is being built, and that looks for the slot of the running page.
  PageSlot& slot = pages_[name];
  std::unique_ptr<Page> created;
  runFor(name, [&] { created = tulva::openPage(name, *this); });
  // Also the case when the page's construction threw, since runFor catches the exception and
  // leaves `created` empty. The slot made above has to go, or later calls would find a page that
  // is null.
  if (!created) {
    *slot.alive = false;
    pages_.erase(name);
    event({{"kind", "info"}, {"text", "this build has no " + name + " page yet"}});
    return;
  }
  pages_[name].page = std::move(created);
  // Remembers which interaction the page shows, so that reconfigure can look for the same one. A
  // null argument is no object and clears what was noted.
  if (auto id = showArgument.is_object() ? rec::asText(showArgument, "_id") : std::nullopt) {
    shownTags_[name] = *id;
  } else {
    shownTags_.erase(name);
  }
  // The scene gets its size before "show" runs, so the page can lay itself out for this screen
  // from the first call.
  pages_[name].page->context().scene.setSize(screenSize().width, screenSize().height);
  observer_.pageOpened(*this, name);
  event({{"kind", "action"}, {"text", "open " + name}, {"payload", showArgument}});
  runFor(name, [&] {
    // A null argument means "show" is called with no arguments, not with one null.
    const Json args = showArgument.is_null() ? Json::array() : Json::array({showArgument});
    pages_[name].page->callEntry("show", args);
  });
  event({{"kind", "phone"}});
}

// Lets a developer call an entry by hand. A closed page and an unknown entry are told apart in the
// event log, and neither sends the closing "phone" event.
void RigPhone::callPageEntry(const std::string& name, const std::string& entry, const Json& args) {
  Page* target = page(name);
  if (target == nullptr) {
    event({{"kind", "info"}, {"text", name + " is not open"}});
    return;
  }
  bool known = false;
  runFor(name, [&] { known = target->callEntry(entry, args); });
  if (!known) {
    event({{"kind", "info"}, {"text", name + " has no entry " + entry}});
    return;
  }
  event({{"kind", "action"}, {"text", "call " + name + " " + entry}, {"payload", args}});
  event({{"kind", "phone"}});
}

// Takes a page down in steps: "onDestroy" runs while the page still has its slot and timers, then
// its timers go, then the page itself, then the requests waiting in its name. A name that is not
// open is ignored.
void RigPhone::closePageNamed(const std::string& name) {
  auto it = pages_.find(name);
  if (it == pages_.end()) return;
  runFor(name, [&] { it->second.page->callEntry("onDestroy", Json::array()); });
  // Looked up again because onDestroy and the observer have run since, and the slot may be gone.
  it = pages_.find(name);
  if (it == pages_.end()) return;
  *it->second.alive = false;
  // Timers are cancelled before the page is destroyed, since their callbacks may reach into it.
  std::erase_if(timers_, [&](const auto& entry) {
    if (entry.second.page != name) return false;
    services_.clock->cancel(entry.second.clockTimer);
    return true;
  });
  // The page leaves the map before it is destroyed, so whatever its destructor calls on this phone
  // finds it closed rather than half gone.
  std::unique_ptr<Page> doomed = std::move(it->second.page);
  pages_.erase(it);
  shownTags_.erase(name);
  doomed.reset();
  dropWaitingOf(name);
  observer_.pageClosed(*this, name);
  event({{"kind", "action"}, {"text", "close " + name}});
  event({{"kind", "phone"}});
}

void RigPhone::closeAllPages() {
  // pageNames() returns a copy; closing erases from pages_, which a loop over the map itself would
  // not survive.
  for (const std::string& name : pageNames()) closePageNamed(name);
}

// Null when the page is not open, and also while it is still being built, since the slot is filled
// afterwards.
Page* RigPhone::page(const std::string& name) {
  auto it = pages_.find(name);
  return it == pages_.end() ? nullptr : it->second.page.get();
}

std::vector<std::string> RigPhone::pageNames() const {
  std::vector<std::string> names;
  for (const auto& [name, slot] : pages_) names.push_back(name);
  return names;
}

// The previous name is put back at the end, so calls can nest: when work for the overlay leads to
// work for the console, requests made after the inner call count as the overlay's again. The catch
// lies inside, so this holds after an exception too, and the observer is told either way.
void RigPhone::runFor(const std::string& name, const std::function<void()>& work) {
  const std::string saved = std::exchange(currentPage_, name);
  try {
    work();
  } catch (const std::exception& e) {
    // The core promises not to throw; if it does, the rig shows it instead
    // of dying with every other phone.
    event({{"kind", "info"}, {"text", std::string("exception in ") + name + ": " + e.what()}});
  }
  currentPage_ = saved;
  observer_.phoneTouched(*this);
}

// ---------------------------------------------------------------- input

ui::InputResult RigPhone::input(const std::string& pageName, const ui::Input& input) {
  Page* target = page(pageName);
  ui::InputResult result = ui::InputResult::notFound;
  // A closed page gives notFound without an event; the refusals logged below come from an open
  // page's scene.
  if (target == nullptr) return result;
  runFor(pageName, [&] { result = target->context().scene.input(input); });
  // A refusal shows in the phone's event log, so a developer sees why a tap
  // did nothing; a finger on a spot that takes nothing is not news.
  if (result != ui::InputResult::delivered && result != ui::InputResult::missed) {
    event({{"kind", "info"},
           {"text", "input refused: view " + std::to_string(input.node) + " of " + pageName + " (" +
                        ui::inputResultName(result) + ")"}});
  }
  return result;
}

// Answers the picker that is open: a name with bytes is written to a file whose path goes to the
// page, and nothing means the person cancelled. With no picker open the call does nothing, so a
// second answer is ignored.
void RigPhone::pick(std::optional<std::pair<std::string, std::string>> nameAndBytes) {
  if (!picker_) return;
  // Taken out and cleared before it is called, because the page may open a new picker from inside
  // `done`, and clearing afterwards would lose that one.
  auto done = std::move(picker_);
  picker_ = nullptr;
  if (!nameAndBytes) return done(std::nullopt);
  // With the phone's id this keeps two picks of the same file apart: "phone3-1-cat.png" and
  // "phone3-2-cat.png".
  static unsigned counter = 0;
  namespace fs = std::filesystem;
  // The error is not looked at here; a directory that could not be made shows as a failed stream
  // below.
  std::error_code ec;
  fs::create_directories(services_.scratchDir, ec);
  const fs::path path = fs::path(services_.scratchDir) /
                        ("phone" + std::to_string(id_) + "-" + std::to_string(++counter) + "-" +
                         safeFileName(nameAndBytes->first));
  std::ofstream out(path, std::ios::binary);
  out << nameAndBytes->second;
  // Closing writes out what is still buffered, so a full disk may not show before this. The stream
  // is tested after it for that reason.
  out.close();
  if (!out) {
    event({{"kind", "info"}, {"text", "could not keep the picked file"}});
    return done(std::nullopt);
  }
  done(path.string());
}

// ---------------------------------------------------------------- controls

platform::ScreenSize RigPhone::screenSize() const {
  // As a device reports it: the sides follow the orientation.
  const double shortSide = profile_.os == platform::Os::ios ? 375 : 360;
  const double longSide = profile_.os == platform::Os::ios ? 812 : 780;
  // An iOS phone is 375 by 812 upright and 812 by 375 on its side.
  if (profile_.layout == Layout::landscape) return {longSide, shortSide};
  return {shortSide, longSide};
}

double RigPhone::windowHeight() const {
  return screenSize().height;
}

// Tells the open pages about a new screen, one after the other: the scene is resized, then
// "updateLayout" runs, then the page's laidOut callback if it set one. The entry therefore already
// finds the new size in its scene.
void RigPhone::applyLayoutToPages() {
  const platform::ScreenSize size = screenSize();
  for (const std::string& name : pageNames()) {
    runFor(name, [&] {
      Page* p = page(name);
      p->context().scene.setSize(size.width, size.height);
      p->callEntry("updateLayout",
                   Json::array({isFullScreen(), isPortrait(), size.width, size.height}));
    });
    // Looked up afresh, as the page's own code has run in between and may have changed its
    // callbacks.
    auto it = pages_.find(name);
    if (it != pages_.end() && it->second.window.laidOut) {
      event({{"kind", "window"}, {"text", "laidOut → " + name}});
      runFor(name, [&] { it->second.window.laidOut(); });
    }
  }
  event({{"kind", "phone"}});
}

void RigPhone::setLayout(Layout layout) {
  // The same layout again is no change, so the pages are not called and no event goes out.
  if (layout == profile_.layout) return;
  if (layout != Layout::landscape) lastPortrait_ = layout;
  profile_.layout = layout;
  applyLayoutToPages();
}

void RigPhone::rotate() {
  // Goes back to the portrait form used last: from portraitHalf to landscape and back to
  // portraitHalf.
  setLayout(profile_.layout == Layout::landscape ? lastPortrait_ : Layout::landscape);
}

// Gives the phone a new profile by closing its pages, dropping its link and starting again.
// Whether it is drawn cannot be changed this way, so the old value is copied over.
void RigPhone::reconfigure(PhoneProfile profile) {
  profile.drawn = profile_.drawn;
  // The new session opens the pages this one had (a streamer switching
  // platform keeps their running overlay); a new role starts afresh.
  const bool sameRole = profile.role == profile_.role;
  const std::vector<std::string> wereOpen = sameRole ? pageNames() : std::vector<std::string>{};
  // Copied now because closing the pages empties shownTags_.
  const std::map<std::string, std::string> wereShown = shownTags_;
  // Holds back "phone" events while pages and profile are half changed; one goes out below when
  // the new profile is in place. Events of other kinds still pass.
  reconfiguring_ = true;
  closeAllPages();
  // The empty name stands for requests the phone made itself with no page running, which closing
  // the pages does not reach.
  dropWaitingOf("");
  if (mqtt_) mqtt_->stop();
  mqtt_.reset();
  profile_ = std::move(profile);
  reconfiguring_ = false;
  if (profile_.layout != Layout::landscape) lastPortrait_ = profile_.layout;
  event({{"kind", "phone"}});
  // start opens the role's first page before the lambda runs, so reopenPages adds what else was
  // open.
  start([this, wereOpen, wereShown] { reopenPages(wereOpen, wereShown, Reopen::sameRun); });
}

// A streamer who had console, lottery and overlay open finds the console there already from start,
// so it is skipped; the lottery and the overlay are first checked with the service, since what
// they showed may have ended.
void RigPhone::reopenPages(const std::vector<std::string>& pages,
                           const std::map<std::string, std::string>& shown, Reopen when) {
  const auto shownOn = [&](const std::string& page) {
    auto it = shown.find(page);
    return it == shown.end() ? std::string() : it->second;
  };
  // Tells whether the console was open before. If not, the one that start opened has to close
  // again when the overlay comes back.
  const bool keepConsole = std::find(pages.begin(), pages.end(), "console") != pages.end();
  for (const std::string& page : pages) {
    if (pages_.contains(page)) continue;
    if (page == "lottery") {
      reopenLottery(shownOn(page), when);
    } else if (page == "overlay" && profile_.role == "streamer") {
      resumeRunning(shownOn(page), keepConsole);
    } else {
      openPage(page, nullptr);
    }
  }
}

// Asks the service which interactions are running and opens the overlay on the one with this id,
// or on the first when the id is empty.
void RigPhone::resumeRunning(const std::string& tagId, bool keepConsole) {
  withStreamerToken([this, tagId, keepConsole](const std::string& token) {
    nlohmann::ordered_json form = {{"streamer_token", token}};
    postForm(
        "streamer/hy_tag/get_list_online", form, [this, tagId, keepConsole](const Json& envelope) {
          const Json* running = rec::isSuccess(envelope) ? rec::list(envelope, "data") : nullptr;
          // Points into the reply, so it must be used before this callback returns.
          const Json* found = nullptr;
          for (std::size_t i = 0; running != nullptr && i < running->size() && !found; ++i) {
            if (tagId.empty() || rec::asText((*running)[i], "_id") == tagId) found = &(*running)[i];
          }
          if (found == nullptr) {
            event({{"kind", "info"}, {"text", "overlay not reopened: its interaction has ended"}});
            return;
          }
          // Both ways open the overlay with the running interaction; handing over also closes the
          // console.
          if (keepConsole) {
            openPage("overlay", *found);
          } else {
            handOverToOverlay(*found);
          }
        });
  });
}

// Asks for the room's lottery and reopens the page if it is still the one shown before. The call
// goes straight to httpCall, so it is not in the network log and the fault rules do not touch it.
void RigPhone::reopenLottery(const std::string& tagId, Reopen when) {
  HttpCall call;
  call.url = services_.root + "tulva/draw?" +
             encodeFields(nlohmann::ordered_json{{"platformId", profile_.platformId},
                                                 {"roomId", profile_.roomId}});
  httpCall(io_, std::move(call), [this, alive = alive_, tagId, when](HttpOutcome outcome) {
    if (!*alive) return;
    const Json envelope = outcome.transferred ? toTable(Json(outcome.body)) : Json();
    const Json* lottery = rec::isSuccess(envelope) ? rec::object(envelope, "data") : nullptr;
    const auto id = lottery != nullptr ? rec::asText(*lottery, "_id") : std::nullopt;
    // With no id noted, whatever lottery the room has is accepted.
    const bool there = id && (tagId.empty() || *id == tagId);
    const bool over = lottery != nullptr && (rec::isTrue(*lottery, "hasBeenAwarded") ||
                                             rec::isTrue(*lottery, "isDeleted"));
    // A lottery already drawn or deleted keeps the page closed after a restart, but within the
    // same run the page comes back, as it was open a moment ago.
    if (!there || (when == Reopen::afterRestart && over)) {
      event({{"kind", "info"}, {"text", "lottery page not reopened: its lottery is over"}});
      return;
    }
    // A push may have opened the page while the request was under way, and opening it again would
    // throw that one away.
    if (pages_.contains("lottery")) return;
    openPage("lottery", nullptr);
    // Noted after opening, since openPage without an argument clears it.
    if (pages_.contains("lottery")) shownTags_["lottery"] = *id;
  });
}

void RigPhone::windowHidden() {
  // Repeating the call does nothing, so the pages hear of a change once.
  if (!windowVisible_) return;
  windowVisible_ = false;
  // Walks a copy of the names and looks each one up again, because a callback may lead to a page
  // being closed during the loop.
  for (const std::string& name : pageNames()) {
    auto it = pages_.find(name);
    if (it != pages_.end() && it->second.window.hidden) {
      event({{"kind", "window"}, {"text", "hidden → " + name}});
      runFor(name, [&] { it->second.window.hidden(); });
    }
  }
  event({{"kind", "phone"}});
}

void RigPhone::windowShown() {
  if (windowVisible_) return;
  windowVisible_ = true;
  for (const std::string& name : pageNames()) {
    auto it = pages_.find(name);
    if (it != pages_.end() && it->second.window.shown) {
      event({{"kind", "window"}, {"text", "shown → " + name}});
      runFor(name, [&] { it->second.window.shown(); });
    }
  }
  event({{"kind", "phone"}});
}

// Called when a link connects again after a loss, so that a page can catch up on messages sent
// meanwhile. Pages that set no callback for it are passed over.
void RigPhone::pushLinkRestored() {
  for (const std::string& name : pageNames()) {
    auto it = pages_.find(name);
    if (it != pages_.end() && it->second.window.pushLinkRestored) {
      event({{"kind", "window"}, {"text", "pushLinkRestored → " + name}});
      runFor(name, [&] { it->second.window.pushLinkRestored(); });
    }
  }
}

void RigPhone::setDelayMs(int delayMs) {
  faults_.setDelayMs(delayMs);
  event({{"kind", "phone"}});
}

void RigPhone::setFault(const std::string& endpoint, ReplyFault fault) {
  faults_.set(endpoint, fault);
  event({{"kind", "phone"}});
}

void RigPhone::setMqttCut(bool cut) {
  mqttCut_ = cut;
  if (mqtt_) mqtt_->setCut(cut);
  event({{"kind", "phone"}});
}

Json RigPhone::cacheJson() const {
  Json out = Json::object();
  for (const auto& [key, value] : cache_.entries()) out[key] = value;
  return out;
}

// ---------------------------------------------------------------- start sequence

void RigPhone::withStreamerToken(std::function<void(std::string token)> then) {
  // With a token at hand `then` runs before this method returns; otherwise it runs after the
  // reply, so callers must be ready for both. Calls made before the first reply each send their
  // own request.
  if (streamerToken_) return then(*streamerToken_);
  nlohmann::ordered_json form = {
      {"platformId", profile_.platformId}, {"uid", profile_.uid}, {"roomId", profile_.roomId}};
  postForm("streamer/hy_config", form, [this, then = std::move(then)](const Json& envelope) {
    const Json* data = rec::object(envelope, "data");
    auto token = data != nullptr ? rec::asText(*data, "streamerToken") : std::nullopt;
    // Without a token `then` is not called, so whatever the caller planned ends here with the
    // toast.
    if (!rec::isSuccess(envelope) || !token) {
      toast("没有互动权限");
      return;
    }
    streamerToken_ = *token;
    cacheSave(keys::TULVA_CONFIG_STREAMER_TOKEN, *streamerToken_);
    // data cannot be null here, since the token was read from it.
    if (auto audit = rec::asText(*data, "isNeedAudit"))
      cacheSave(keys::TULVA_CONFIG_ISNEETAUDIT, *audit);
    then(*streamerToken_);
  });
}

void RigPhone::listResources(int type, std::function<void(Json resources)> done) {
  withStreamerToken([this, type, done = std::move(done)](const std::string& token) {
    nlohmann::ordered_json form = {{"streamer_token", token}, {"t", std::to_string(type)}};
    postForm("streamer/hy_resource/get_list", form, [done](const Json& envelope) {
      const Json* data = rec::object(envelope, "data");
      const Json* results = data != nullptr ? rec::list(*data, "results") : nullptr;
      // A failed or odd reply gives an empty list, so `done` still runs. approvePending counts on
      // that.
      done(results != nullptr ? *results : Json::array());
    });
  });
}

// With an id it starts that resource and hands the new tag to the overlay. Without one it picks a
// resource from the list and calls itself again with its id.
void RigPhone::startInteraction(int type, std::string resourceId) {
  if (resourceId.empty()) {
    // Take the first resource that may run: approved, or saved without review.
    listResources(type, [this, type](const Json& resources) {
      for (const Json& resource : resources) {
        const auto audit = rec::numeric(resource, "auditStatus");
        const auto id = rec::asText(resource, "_id");
        // With statuses 1, none and 2 in the list, the second is started: 1 is still under review
        // and none means no review was asked for. The return also skips the toast below.
        if (id && (!audit || *audit == 2)) return startInteraction(type, *id);
      }
      toast("没有可开启的资源");
    });
    return;
  }
  withStreamerToken([this, resourceId](const std::string& token) {
    nlohmann::ordered_json form = {{"streamer_token", token}, {"ads", resourceId}};
    postForm("streamer/hy_tag/post_specific", form, [this](const Json& envelope) {
      // Of the failures, 500 and 501 have a text of their own to show.
      const auto status = rec::status(envelope);
      const Json* tag = rec::object(envelope, "data");
      if (!rec::isSuccess(envelope) || tag == nullptr) {
        if (status == 500.0) toast(str::TULVA_NET_POST_SPECIFIC_TAG_500);
        if (status == 501.0) toast(str::TULVA_NET_POST_SPECIFIC_TAG_501);
        return;
      }
      handOverToOverlay(*tag);
    });
  });
}

void RigPhone::continueInteraction() {
  withStreamerToken([this](const std::string& token) {
    nlohmann::ordered_json form = {{"streamer_token", token}};
    postForm("streamer/hy_tag/get_list_online", form, [this](const Json& envelope) {
      // An error or a reply without "data" becomes null, which is no array, so it ends in the same
      // toast as an empty list.
      const Json running =
          rec::isSuccess(envelope) && envelope.contains("data") ? envelope["data"] : Json();
      if (!running.is_array() || running.empty()) {
        toast("当前没有进行中的互动");
        return;
      }
      handOverToOverlay(running[0]);
    });
  });
}

void RigPhone::handOverToOverlay(const Json& tag) {
  // What the console's start sequence does: the overlay in streamer mode
  // takes the room, and the console closes.
  const std::string overlay = base64("tulva_active_main");
  // turnOff and turn post their work too, so with the post below three steps are queued in this
  // order: close the old overlay, open the new one with the tag, close the console.
  turnOff("turnOff://" + overlay, nullptr);
  turn("turn://" + overlay, tag);
  boost::asio::post(io_, [this, alive = alive_] {
    if (*alive) closePageNamed("console");
  });
}

void RigPhone::approvePending(std::function<void(std::vector<std::string> ids)> approve) {
  // Every type a streamer can send to review; the lists come back one by
  // one, and the ids under review go to `approve` once all have arrived.
  struct Gathered {
    // Must equal the number of rounds in the loop below; with a larger number `approve` would not
    // run, with a smaller one it would run too early.
    int waiting = 4;
    std::vector<std::string> ids;
  };
  // Shared by the four callbacks, which run after this method may have returned; the last of them
  // to go frees it.
  auto gathered = std::make_shared<Gathered>();
  for (int type = 1; type <= 4; ++type) {
    listResources(type, [gathered, approve](const Json& resources) {
      for (const Json& resource : resources) {
        const auto id = rec::asText(resource, "_id");
        if (id && rec::numeric(resource, "auditStatus") == 1.0) gathered->ids.push_back(*id);
      }
      // A list that failed arrives as an empty one and still counts down, so the ids from the
      // others are not held up by it.
      if (--gathered->waiting == 0) approve(gathered->ids);
    });
  }
}

// ---------------------------------------------------------------- HTTP

void RigPhone::exchange(const std::string& method, const std::string& url, const std::string& body,
                        const std::string& contentType, Json logRequest,
                        std::function<void(RawReply)> done) {
  // The one number that ties a request to its later log entries, and the key by which answerHeld
  // finds it.
  const std::uint64_t requestId = ++nextRequest_;
  HttpCall call;
  call.method = method;
  call.url = url;
  call.body = body;
  if (!contentType.empty()) call.headers["Content-Type"] = contentType;
  // The header is set when the request is made, so a held request keeps the session it was asked
  // with even if it is released later.
  if (session_ && profile_.loggedIn) call.headers["Authorization"] = "Session " + *session_;
  const std::string endpoint = endpointOf(logRequest.value("url", ""));
  // A request without a callback has nobody to mistreat. transmit also relies on this: it calls
  // `done` untested for a lost reply.
  const ReplyFault fault = done ? faults_.faultFor(endpoint) : ReplyFault::none;
  logRequest["id"] = requestId;
  logRequest["at"] = nowMs();
  logRequest["endpoint"] = endpoint;
  if (!currentPage_.empty()) logRequest["page"] = currentPage_;
  event({{"kind", "net"}, {"phase", "request"}, {"entry", logRequest}});
  if (fault == ReplyFault::hold) {
    // Nothing has been sent yet. The whole call is kept so that it can be released later, along
    // with the page's name so that closing the page drops it.
    waiting_[requestId] = {currentPage_, std::move(call), std::move(done), fault};
    event({{"kind", "net"}, {"phase", "held"}, {"entry", {{"id", requestId}}}});
    return;
  }
  transmit(requestId, std::move(call), fault, std::move(done));
}

// Sends the request and delivers the reply as the fault asks. The page is captured now, because
// currentPage_ will name something else when the reply comes.
void RigPhone::transmit(std::uint64_t requestId, HttpCall call, ReplyFault fault,
                        std::function<void(RawReply)> done) {
  // Measured in real time, not on the room's clock, so pausing or jumping the clock does not
  // distort the duration shown.
  const auto started = std::chrono::steady_clock::now();
  httpCall(io_, std::move(call),
           [this, alive = alive_, requestId, started, fault, page = currentPage_,
            done = std::move(done)](HttpOutcome outcome) {
             if (!*alive) return;
             const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - started)
                                 .count();
             RawReply reply{outcome.transferred, outcome.status, std::move(outcome.body),
                            std::move(outcome.error)};
             Json entry = {{"id", requestId},
                           {"ms", ms},
                           {"status", reply.status},
                           {"body", clip(reply.body)},
                           {"error", reply.error}};
             if (fault == ReplyFault::lost) {
               // The service did the work; the answer is lost on the way
               // back, and the phone's request fails as on a bad network.
               entry["fault"] = "lost";
               // The reply is logged before `done` runs, so the log shows it ahead of whatever the
               // page does in answer. The other branches keep this order too.
               logReply(std::move(entry));
               done(RawReply{false, 0, "", "reply lost by the rig"});
               observer_.phoneTouched(*this);
               return;
             }
             if (fault == ReplyFault::hang) {
               // The service did the work; the phone waits for ever (until
               // its page closes), as behind a connection that stalled.
               entry["fault"] = "hung";
               logReply(std::move(entry));
               // The call is left empty because it has already gone out. The entry stays so that
               // closing the page logs the drop, and answerHeld refuses it since its fault is not
               // hold.
               waiting_[requestId] = {page, HttpCall{}, done, fault};
               return;
             }
             // Read when the reply arrives, so a delay set while a request is under way still
             // applies to it. It comes on top of the time the service took.
             if (faults_.delayMs() > 0 && done) {
               entry["fault"] = "delayed " + std::to_string(faults_.delayMs()) + " ms";
               logReply(std::move(entry));
               // The handler holds the timer itself; without that the timer would be destroyed at
               // the end of this block and the wait cancelled. It runs in real time, so stopping
               // the room's clock does not stop it.
               auto timer = std::make_shared<boost::asio::steady_timer>(io_);
               timer->expires_after(std::chrono::milliseconds(faults_.delayMs()));
               timer->async_wait([this, alive, timer, done, reply](boost::system::error_code) {
                 if (!*alive) return;
                 done(reply);
                 observer_.phoneTouched(*this);
               });
               return;
             }
             logReply(std::move(entry));
             // Empty for a request sent without a completion; its reply is logged all the same.
             if (done) done(std::move(reply));
             observer_.phoneTouched(*this);
           });
}

void RigPhone::logReply(Json entry) {
  event({{"kind", "net"}, {"phase", "reply"}, {"entry", std::move(entry)}});
}

// Ends a held request, either by sending it on or with an answer typed by a person. False means
// there is nothing to answer: the id is unknown, was answered before, or belongs to a request that
// hangs.
bool RigPhone::answerHeld(std::uint64_t request, const HandReply& answer) {
  auto it = waiting_.find(request);
  if (it == waiting_.end() || it->second.fault != ReplyFault::hold) return false;
  Waiting held = std::move(it->second);
  // Taken out before `done` runs, so the same id cannot be answered twice, not even from inside
  // the callback.
  waiting_.erase(it);
  if (answer.release) {
    // transmit notes the running page, so the page that made the request is put in place for the
    // call; otherwise a release by hand would count as no page's request.
    const std::string saved = std::exchange(currentPage_, held.page);
    // The fault is none here, since the rule that held the request may still be set. A delay set
    // for the phone still applies.
    transmit(request, std::move(held.call), ReplyFault::none, std::move(held.done));
    currentPage_ = saved;
    return true;
  }
  Json entry = {{"id", request}, {"ms", 0}, {"fault", "answered by hand"}};
  RawReply reply;
  // An error text wins over status and body, and the entry is logged with status 0, as when the
  // transfer failed.
  if (!answer.error.empty()) {
    reply.error = answer.error;
    entry["error"] = answer.error;
    entry["status"] = 0;
  } else {
    reply = {true, answer.status, answer.body, ""};
    entry["status"] = answer.status;
    entry["body"] = clip(answer.body);
  }
  logReply(std::move(entry));
  held.done(std::move(reply));
  observer_.phoneTouched(*this);
  return true;
}

// Drops what is held or hung in one page's name, logging an end for each request. The callbacks
// are discarded without being called, since the page they would answer is gone.
void RigPhone::dropWaitingOf(const std::string& page) {
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if (it->second.page != page) {
      ++it;
      continue;
    }
    logReply(
        {{"id", it->first},
         {"ms", 0},
         {"status", 0},
         {"fault", page.empty() ? "dropped with the session" : "dropped: " + page + " closed"}});
    // erase returns the entry after the one removed, so the loop must not step on in this branch.
    it = waiting_.erase(it);
  }
}

void RigPhone::postForm(const std::string& path, nlohmann::ordered_json form,
                        std::function<void(const Json& envelope)> done) {
  const std::string body = encodeFields(form);
  exchange("POST", services_.root + "api/" + path, body, "application/x-www-form-urlencoded",
           {{"method", "POST"}, {"url", "api/" + path}, {"form", form}},
           [done = std::move(done)](RawReply reply) {
             // A failed transfer and a status other than 200 both give null, so callers need no
             // test beyond rec::isSuccess.
             done(reply.transferred && reply.status == 200 ? toTable(Json(reply.body)) : Json());
           });
}

void RigPhone::send(platform::HttpRequest request, platform::HttpCompletion completion) {
  using Method = platform::HttpRequest::Method;
  std::string url = request.url;
  if (!request.query.empty())
    url += (url.find('?') == std::string::npos ? "?" : "&") + encodeFields(request.query);
  // Addresses under the service's root are shown without it, so a fault rule can name an endpoint
  // as "api/..."; addresses elsewhere stay whole.
  std::string shown = url.rfind(services_.root, 0) == 0 ? url.substr(services_.root.size()) : url;
  Json logRequest = {{"url", shown}};
  std::string method = "POST";
  std::string body;
  std::string contentType;
  switch (request.method) {
    case Method::get:
      method = "GET";
      logRequest["query"] = request.query;
      break;
    case Method::post:
      body = encodeFields(request.form);
      contentType = "application/x-www-form-urlencoded";
      logRequest["form"] = request.form;
      break;
    case Method::upload: {
      std::ifstream in(request.filePath, std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      // The directory is left off, so the upload and the log carry the bare file name.
      const std::string name = std::filesystem::path(request.filePath).filename().string();
      Multipart multipart = multipartFile(name, bytes.str(), request.form);
      body = std::move(multipart.body);
      contentType = "multipart/form-data; boundary=" + multipart.boundary;
      logRequest["file"] = name;
      if (!request.form.empty()) logRequest["form"] = request.form;
      break;
    }
  }
  logRequest["method"] = method;
  std::function<void(RawReply)> done;
  if (completion) {
    // Bound now, while currentPage_ still names the page that asks; when the reply comes it may
    // name another or none.
    auto bound = bindToCurrentPage<const Json&, const Json&>(std::move(completion));
    done = [bound](RawReply reply) {
      // The completion takes a body and an error. A failed transfer gives null and a message,
      // status 200 gives the body and null, and other statuses give the body and the status. The
      // body is passed as text, or as null when it is empty.
      if (!reply.transferred) return bound(Json(), Json{{"message", reply.error}});
      const Json text = reply.body.empty() ? Json() : Json(reply.body);
      if (reply.status == 200) return bound(text, Json());
      bound(text, Json{{"status", reply.status}});
    };
  }
  exchange(method, url, body, contentType, std::move(logRequest), std::move(done));
}

// ---------------------------------------------------------------- clock

std::int64_t RigPhone::nowMs() const {
  return services_.clock->nowMs();
}

// Wraps a timer of the room's clock so that it belongs to the running page and goes when that page
// closes. The id returned is this phone's own and differs from the clock's.
platform::TimerId RigPhone::startTimer(std::int64_t delayMs, bool repeating,
                                       std::function<void()> fire) {
  const platform::TimerId id = ++nextTimer_;
  const std::string page = currentPage_;
  // The clock takes a period of 0 as firing once, so a repeating timer with no delay gets a period
  // of 1 ms.
  const std::int64_t period = repeating ? std::max<std::int64_t>(delayMs, 1) : 0;
  const RigClock::TimerId clockTimer = services_.clock->start(
      delayMs, period, [this, alive = alive_, id, page, fire = std::move(fire)] {
        if (!*alive) return;
        auto found = timers_.find(id);
        // A timer that is no longer listed was cancelled or lost its page, and must not fire.
        if (found == timers_.end()) return;
        // When the clock no longer holds the timer it was a single shot, so its record goes before
        // the callback runs. The callback can then start or cancel timers freely, and the page
        // name comes from the capture, not from the erased record.
        if (!services_.clock->pending(found->second.clockTimer)) timers_.erase(found);
        runFor(page, fire);
      });
  timers_.emplace(id, Timer{clockTimer, page});
  return id;
}

void RigPhone::cancelTimer(platform::TimerId id) {
  auto found = timers_.find(id);
  // Cancelling a single shot that has already fired ends here, since its record was erased when it
  // fired.
  if (found == timers_.end()) return;
  services_.clock->cancel(found->second.clockTimer);
  timers_.erase(found);
}

// ---------------------------------------------------------------- identity, cache

Json RigPhone::loggedInUser() const {
  if (!profile_.loggedIn || profile_.uid.empty()) return nullptr;
  // Bridges hand the user over as JSON text.
  return Json(Json{{"uid", profile_.uid}}.dump());
}

void RigPhone::cacheSave(const std::string& key, const std::string& value) {
  cache_.save(key, value);
  cacheDirty_ = true;
}

std::optional<std::string> RigPhone::cacheRead(const std::string& key) const {
  return cache_.read(key);
}

std::map<std::string, std::string> RigPhone::cacheReadPrefix(const std::string& prefix) const {
  return cache_.readPrefix(prefix);
}

void RigPhone::cacheDelete(const std::vector<std::string>& keys) {
  cache_.erase(keys);
  cacheDirty_ = true;
}

// ---------------------------------------------------------------- actions

void RigPhone::closePage() {
  // Deferred: the page asking to close is still on the stack.
  const std::string name = currentPage_;
  // Empty when no page's code is running, so there is nothing to close.
  if (name.empty()) return;
  event({{"kind", "action"}, {"text", "closePage " + name}});
  boost::asio::post(io_, [this, alive = alive_, name] {
    if (*alive) closePageNamed(name);
  });
}

// Opens the page an action address names. The action is logged even when no page matches, so the
// log shows what was asked. The payload is copied into the posted handler, because the caller's
// object may be gone when it runs.
void RigPhone::turn(const std::string& value, const Json& payload) {
  auto name = pageForAction(value);
  event({{"kind", "action"}, {"text", value}, {"payload", payload}});
  if (!name) return;
  boost::asio::post(io_, [this, alive = alive_, name = *name, payload] {
    if (*alive) openPage(name, payload);
  });
}

// The counterpart of turn. The payload is logged and has no further effect.
void RigPhone::turnOff(const std::string& value, const Json& payload) {
  auto name = pageForAction(value);
  event({{"kind", "action"}, {"text", value}, {"payload", payload}});
  if (!name) return;
  boost::asio::post(io_, [this, alive = alive_, name = *name] {
    if (*alive) closePageNamed(name);
  });
}

std::string RigPhone::base64(const std::string& text) const {
  return base64Encode(text);
}

void RigPhone::hideKeyboard() {
  event({{"kind", "keyboard"}, {"state", "hidden"}});
}

bool RigPhone::turnToPortrait() {
  event({{"kind", "action"},
         {"text", profile_.layout == Layout::landscape ? "turnToPortrait"
                                                       : "turnToPortrait (already portrait)"}});
  boost::asio::post(io_, [this, alive = alive_] {
    // Tested again here because the layout may have changed since the post. The turn waits for
    // this moment because setLayout calls into the pages, and the one asking is still running.
    if (*alive && profile_.layout == Layout::landscape) setLayout(lastPortrait_);
  });
  return true;
}

void RigPhone::focusNotice(const std::string& fieldTag) {
  event({{"kind", "action"}, {"text", "focus " + fieldTag}});
}

std::optional<double> RigPhone::measureTextWidth(const std::string& text, double fontSize) const {
  return platform::estimateTextWidth(text, fontSize);
}

void RigPhone::toast(const std::string& text) {
  event({{"kind", "toast"}, {"text", text}, {"at", nowMs()}});
}

void RigPhone::openImagePicker(std::function<void(std::optional<std::string>)> done) {
  // Ties the answer to the page that asks, as picking can take longer than the page stays open.
  auto bound = bindToCurrentPage<std::optional<std::string>>(std::move(done));
  if (!profile_.drawn) {
    // Nobody can choose a file for a bulk watcher.
    boost::asio::post(io_, [bound] { bound(std::nullopt); });
    return;
  }
  // Kept until pick() answers; the event tells the observer that a file is wanted.
  picker_ = std::move(bound);
  event({{"kind", "picker"}});
}

// Stores the callbacks for the page whose code is running, which works during its construction
// too, since openPage makes the slot first. Called outside a page, it does nothing.
void RigPhone::setWindowCallbacks(platform::WindowCallbacks callbacks) {
  auto it = pages_.find(currentPage_);
  if (it == pages_.end()) return;
  it->second.window = std::move(callbacks);
}

void RigPhone::event(Json e) {
  // During reconfigure the pages close one by one and would each report a phone whose profile is
  // about to change, so those reports are left out.
  if (reconfiguring_ && e.value("kind", "") == "phone") return;
  observer_.phoneEvent(*this, std::move(e));
}

}  // namespace tulva::rig
