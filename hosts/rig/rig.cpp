/*
 * Runs the simulated phones of one room and mirrors them to the connected browser tabs. A tab's
 * message enters through handle(), which checks it, serves room-wide commands first and then
 * passes the rest to one phone. Phones answer through the observer callbacks: a touch posts a
 * flush that sends scene and cache changes, while events go to the log and the tabs straight away.
 * A tab that joins or asks again gets the whole state from sendWhole(). Bulk watchers use the same
 * phone class but are not drawn; bulkTick() plays for them. Posted handlers and service replies
 * that use the rig carry a copy of alive_ and do nothing once it is false.
 */
#include "rig.h"

#include <algorithm>
#include <boost/asio/post.hpp>

#include "form_encoding.h"
#include "foundation/tulva_common.h"
#include "foundation/tulva_record.h"
#include "http_client.h"
#include "rig_commands.h"
#include "ui/image.h"
#include "ui/label.h"
#include "ui/text_field.h"

namespace tulva::rig {

namespace {

constexpr int kMaxBulkWatchers = 500;
// Tested only by the addWatcher command, and it counts every drawn phone, the streamer's included:
// with one streamer there is room for 11 drawn watchers. The watchers made by start() are not held
// to it.
constexpr int kMaxDrawnPhones = 12;

// A key that yields no text reads as an empty string, so callers cannot tell the two apart; where
// absence matters, the code asks rec::text or rec::asText directly.
std::string textOf(const Json& command, const char* key) {
  auto value = rec::asText(command, key);
  return value.value_or("");
}

// A bulk watcher's finger avoids whatever would close or shrink the widget:
// it should keep taking part, not leave.
bool leavesTheWidget(const ui::View& view) {
  if (const auto* image = dynamic_cast<const ui::Image*>(&view)) {
    const std::string& name = image->source().name;
    for (const char* word : {"CLOSE", "SHRINK", "STOP", "BACK"}) {
      if (name.find(word) != std::string::npos) return true;
    }
  }
  for (const auto& child : view.children()) {
    if (leavesTheWidget(*child)) return true;
  }
  return false;
}

// A hidden or disabled view cuts off its whole subtree. A view that merely fails another test is
// left out itself, yet its children are still searched, so a pass-through container can hold
// targets. A text field never lands in `taps`; one already being edited lands in neither list.
void collectTargets(const ui::Scene& scene, const ui::View& view,
                    std::vector<const ui::View*>& taps, std::vector<ui::TextField*>& fields) {
  if (view.hidden() || !view.enabled()) return;
  if (auto* field = dynamic_cast<ui::TextField*>(const_cast<ui::View*>(&view))) {
    if (scene.isVisible(view) && !field->editing()) fields.push_back(field);
  } else if (!view.passThrough() && view.handles(ui::Gesture::tap) && scene.isVisible(view) &&
             !leavesTheWidget(view)) {
    taps.push_back(&view);
  }
  for (const auto& child : view.children()) collectTargets(scene, *child, taps, fields);
}

// Every phone's time and timers run on the room's clock.
RigOptions withClock(RigOptions options, boost::asio::io_context& io) {
  // A clock supplied by the caller is kept; the rig makes its own only when there is none.
  if (!options.services.clock) options.services.clock = std::make_shared<RigClock>(io);
  return options;
}

}  // namespace

// Members are initialised in the order the header declares them, not the order written here.
// options_ must stay declared before pushConsole_, setupStore_ and countdownsSyncedRoomMs_, which
// read the services, the data directory and the clock from it.
Rig::Rig(boost::asio::io_context& io, RigOptions options)
    : io_(io),
      options_(withClock(std::move(options), io)),
      pushConsole_(io, options_.services),
      bulkTimer_(io),
      setupStore_(options_.dataDir),
      countdownTimer_(io),
      countdownsSyncedRoomMs_(options_.services.clock->nowMs()),
      countdownsSyncedAt_(std::chrono::steady_clock::now()) {}

// The flag goes down first, so handlers still queued on the loop see it through their own copy and
// leave the rig alone. The phones, which hold this rig as their observer, are then destroyed while
// the other members still exist; left to the default order, phones_ would go after members
// declared below it, such as logs_.
Rig::~Rig() {
  *alive_ = false;
  phones_.clear();
}

void Rig::start() {
  pushConsole_.start();
  // A restored set-up replaces the default phones altogether, but the bulk timer has to be started
  // on either path.
  if (restoreSetup()) return bulkTick();
  PhoneProfile streamer;
  streamer.role = "streamer";
  streamer.uid = rec::asText(options_.seed, "streamer").value_or("streamer1");
  streamer.layout = Layout::portraitHalf;
  addPhone(streamer);
  for (int i = 0; i < options_.initialWatchers; ++i) {
    auto uid = freeUid("watcher");
    // Running out of free watcher accounts ends the loop early, so fewer than initialWatchers may
    // start. The systems alternate: with two watchers the first is iOS and the second Android.
    if (!uid) break;
    PhoneProfile watcher;
    watcher.uid = *uid;
    watcher.os = i % 2 == 0 ? platform::Os::ios : platform::Os::android;
    addPhone(watcher);
  }
  bulkTick();
}

// ---------------------------------------------------------------- phones

RigPhone* Rig::addPhone(PhoneProfile profile) {
  const int id = ++nextPhone_;
  auto created = std::make_unique<RigPhone>(id, std::move(profile), io_, options_.services, *this);
  RigPhone* raw = created.get();
  phones_[id] = std::move(created);
  if (raw->profile().drawn) {
    broadcast({{"t", "phone"}, {"phone", raw->describe()}});
    scheduleSetupSave();
  }
  raw->start();
  return raw;
}

void Rig::removePhone(int id) {
  auto it = phones_.find(id);
  if (it == phones_.end()) return;
  // Read now, because the phone has left the map by the time the flag is needed below.
  const bool drawn = it->second->profile().drawn;
  // Deferred: the phone may be the one whose event brought us here.
  std::unique_ptr<RigPhone> doomed = std::move(it->second);
  // From here on, lookups by id miss the phone, although the object itself lives until the posted
  // handler runs. Removing the id from bulk_ here is also what lets setBulkCount() shrink the
  // crowd by calling this method in a loop.
  phones_.erase(it);
  std::erase(bulk_, id);
  logs_.erase(id);
  boost::asio::post(
      io_, [doomed = std::shared_ptr<RigPhone>(std::move(doomed))]() mutable { doomed.reset(); });
  panels_.erase(id);
  pendingPages_.erase(id);
  sessions_.erase(id);
  if (drawn) {
    broadcast({{"t", "removed"}, {"phone", id}});
    scheduleSetupSave();
  }
}

// Null when the command has no phone number or the number matches no phone, so callers must test
// the result.
RigPhone* Rig::phone(const Json& command) {
  auto id = rec::number(command, "phone");
  if (!id) return nullptr;
  auto it = phones_.find(static_cast<int>(*id));
  return it == phones_.end() ? nullptr : it->second.get();
}

// Undrawn bulk phones hold their uids too. A streamer is offered the seed's streamer, then its
// otherStreamer. If the seed gives no watchers, the names watcher1 to watcher8 stand in: with
// watcher1 and watcher2 in use the answer is watcher3, and with all eight in use it is nullopt.
std::optional<std::string> Rig::freeUid(const std::string& role) const {
  std::vector<std::string> candidates;
  if (role == "streamer") {
    if (auto uid = rec::text(options_.seed, "streamer")) candidates.push_back(*uid);
    if (const Json* other = rec::object(options_.seed, "otherStreamer")) {
      if (auto uid = rec::text(*other, "uid")) candidates.push_back(*uid);
    }
    if (candidates.empty()) candidates.push_back("streamer1");
  } else if (const Json* watchers = rec::list(options_.seed, "watchers")) {
    for (const Json& w : *watchers) {
      if (auto uid = rec::asText(w, "uid")) candidates.push_back(*uid);
    }
  }
  if (role != "streamer" && candidates.empty()) {
    for (int i = 1; i <= 8; ++i) candidates.push_back("watcher" + std::to_string(i));
  }
  for (const std::string& uid : candidates) {
    const bool taken = std::any_of(phones_.begin(), phones_.end(), [&](const auto& entry) {
      return entry.second->profile().uid == uid;
    });
    if (!taken) return uid;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- observer

void Rig::phoneTouched(RigPhone&) {
  // Undrawn phones come this way too, since flush() also has to empty their pending changes.
  scheduleFlush();
}

void Rig::pageOpened(RigPhone& phone, const std::string& page) {
  if (!phone.profile().drawn) return;
  // A page's earlier life went with its scene; the new layer starts empty and
  // the new scene's first changes (every view it made so far) follow.
  broadcast({{"t", "layer"}, {"phone", phone.id()}, {"page", page}, {"state", "open"}});
}

void Rig::pageClosed(RigPhone& phone, const std::string& page) {
  if (!phone.profile().drawn) return;
  broadcast({{"t", "layer"}, {"phone", phone.id()}, {"page", page}, {"state", "closed"}});
}

// Undrawn phones only feed the bulk counters; nothing of theirs is logged or sent. For drawn
// phones, a "phone" event refreshes the card and goes no further, whereas an "mqtt" event
// refreshes the card and is then logged like the others.
void Rig::phoneEvent(RigPhone& phone, Json event) {
  const std::string kind = textOf(event, "kind");
  if (!phone.profile().drawn) {
    if (kind == "push") ++bulkPushes_;
    if (kind == "net" && textOf(event, "phase") == "request") ++bulkRequests_;
    return;
  }
  if (kind == "phone") {
    broadcast({{"t", "phone"}, {"phone", phone.describe()}});
    openPendingPages(phone.id());
    scheduleSetupSave();
    return;
  }
  if (kind == "mqtt") {
    broadcast({{"t", "phone"}, {"phone", phone.describe()}});
  }
  event["t"] = "event";
  event["phone"] = phone.id();
  // An event that brings its own time keeps it; otherwise it gets the phone's present time. The
  // log receives the finished event, with type, phone and time filled in, exactly as the tabs do.
  if (!event.contains("at")) event["at"] = phone.nowMs();
  logs_[phone.id()].add(event);
  broadcast(event);
}

// ---------------------------------------------------------------- browsers

BrowserHandlers Rig::browserHandlers() {
  BrowserHandlers handlers;
  handlers.opened = [this](const std::shared_ptr<BrowserConnection>& connection) {
    browsers_.push_back(connection);
    sendWhole(connection);
  };
  handlers.closed = [this](const std::shared_ptr<BrowserConnection>& connection) {
    std::erase(browsers_, connection);
  };
  handlers.message = [this](const std::shared_ptr<BrowserConnection>& connection,
                            const std::string& text) {
    handle(connection, text);
  };
  handlers.resync = [this](const std::shared_ptr<BrowserConnection>& connection) {
    sendWhole(connection);
  };
  return handlers;
}

Json Rig::hello() const {
  Json phones = Json::array();
  Json panelsJson = Json::object();
  for (const auto& [id, p] : phones_) {
    if (!p->profile().drawn) continue;
    phones.push_back(p->describe());
    if (auto panels = panels_.find(id); panels != panels_.end())
      panelsJson[std::to_string(id)] = panels->second;
  }
  // Tabs learn only whether an admin key is set, not the key itself. Panel state is keyed by phone
  // id as text, because JSON object keys are strings, and a phone without stored panels has no
  // entry.
  return {{"t", "hello"},
          {"phones", phones},
          {"service", options_.services.root},
          {"seed", options_.seed},
          {"admin", options_.adminKey.has_value()},
          {"bulk", {{"count", static_cast<int>(bulk_.size())}, {"auto", bulkAuto_}}},
          {"bulkStats", bulkStats()},
          {"clock", clockMessage()},
          {"stories", storyList()},
          {"panels", panelsJson},
          {"setupFile", setupStore_.file()}};
}

Json Rig::bulkStats() const {
  return {{"t", "bulkStats"},
          {"count", static_cast<int>(bulk_.size())},
          {"taps", bulkTaps_},
          {"pushes", bulkPushes_},
          {"requests", bulkRequests_}};
}

// The order matters to the tab: first the greeting with its list of phones, then for each drawn
// phone its pages, cache and log. Each page is opened before its snapshot is sent, because an
// opened layer starts empty.
void Rig::sendWhole(const std::shared_ptr<BrowserConnection>& to) {
  // Everything pending goes to the others first, so the snapshot below is
  // exactly the state that later changes build on.
  flush();
  to->send(hello().dump(-1, ' ', false, Json::error_handler_t::replace));
  for (const auto& [id, p] : phones_) {
    if (!p->profile().drawn) continue;
    for (const std::string& name : p->pageNames()) {
      Page* page = p->page(name);
      to->send(Json{{"t", "layer"}, {"phone", id}, {"page", name}, {"state", "open"}}.dump());
      to->send(Json{
          {"t", "scene"}, {"phone", id}, {"page", name}, {"ops", page->context().scene.snapshot()}}
                   .dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    to->send(Json{{"t", "cache"}, {"phone", id}, {"cache", p->cacheJson()}}.dump(
        -1, ' ', false, Json::error_handler_t::replace));
    if (auto log = logs_.find(id); log != logs_.end()) {
      Json message = log->second.panels();
      message["t"] = "log";
      message["phone"] = id;
      to->send(message.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
  }
}

// The text is built once and shared by all tabs. With no tab connected the message is simply
// dropped, since a later tab gets the state from sendWhole(). The replace handler swaps invalid
// UTF-8 for a substitute character, where a plain dump() would throw.
void Rig::broadcast(const Json& message, bool sceneUpdate) {
  if (browsers_.empty()) return;
  const std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  for (const auto& browser : browsers_) browser->send(text, sceneUpdate);
}

void Rig::scheduleFlush() {
  // One posted flush serves any number of touches: three changes in the same turn still lead to a
  // single flush.
  if (flushPosted_) return;
  flushPosted_ = true;
  // At the end of this turn of the loop: everything one event changed goes
  // out as one batch per page.
  boost::asio::post(io_, [this, alive = alive_] {
    if (!*alive) return;
    // Cleared before the flush, so a change reported while it runs can post the next one.
    flushPosted_ = false;
    flush();
  });
}

void Rig::flush() {
  for (const auto& [id, p] : phones_) {
    for (const std::string& name : p->pageNames()) {
      Page* page = p->page(name);
      if (page == nullptr) continue;
      // Taken before the drawn test on purpose: an undrawn phone's changes are discarded here,
      // where otherwise they would pile up for as long as it lives.
      Json ops = page->context().scene.takeChanges();
      if (!p->profile().drawn || ops.empty()) continue;
      broadcast({{"t", "scene"}, {"phone", id}, {"page", name}, {"ops", std::move(ops)}}, true);
    }
    // The order of the two conditions matters: takeCacheDirty() runs for undrawn phones as well,
    // and only the sending depends on `drawn`.
    if (p->takeCacheDirty() && p->profile().drawn) {
      broadcast({{"t", "cache"}, {"phone", id}, {"cache", p->cacheJson()}});
    }
  }
}

// ---------------------------------------------------------------- commands

void Rig::handle(const std::shared_ptr<BrowserConnection>& from, const std::string& text) {
  auto reply = [&](Json message) {
    from->send(message.dump(-1, ' ', false, Json::error_handler_t::replace));
  };
  // Nothing of a message reaches a phone before all of it is checked.
  const Json command = Json::parse(text, nullptr, false);
  // The parser was told not to throw, so broken text arrives here as a discarded value. That value
  // is no object, which is why the command name is copied into the error only after is_object().
  if (auto problem = commandProblem(command)) {
    Json error = {{"t", "error"}, {"text", *problem}};
    if (command.is_object() && command.contains("t")) error["command"] = command["t"];
    return reply(error);
  }
  const std::string type = textOf(command, "t");

  if (type == "addWatcher") {
    const int drawn = static_cast<int>(std::count_if(
        phones_.begin(), phones_.end(), [](const auto& e) { return e.second->profile().drawn; }));
    auto uid = freeUid("watcher");
    // `drawn` counts streamers as well as watchers, and it also picks the new phone's system: with
    // three drawn phones the next is iOS, with four Android.
    if (!uid || drawn >= kMaxDrawnPhones)
      return reply({{"t", "notice"}, {"text", "no more watchers to add"}});
    PhoneProfile profile;
    profile.uid = *uid;
    profile.os = drawn % 2 == 0 ? platform::Os::android : platform::Os::ios;
    addPhone(profile);
    return;
  }
  if (type == "bulk") {
    if (auto count = rec::number(command, "count")) setBulkCount(static_cast<int>(*count));
    if (command.contains("auto") && command["auto"].is_boolean())
      bulkAuto_ = command["auto"].get<bool>();
    return;
  }
  if (type == "admin") {
    const std::string name = textOf(command, "command");  // one of the commands a tab may send
    nlohmann::ordered_json form = nlohmann::ordered_json::object();
    if (command.contains("form") && command["form"].is_object()) {
      for (auto it = command["form"].begin(); it != command["form"].end(); ++it)
        form[it.key()] = it.value();
    }
    // The reply may come after the tab has closed. A weak pointer lets the connection go in the
    // meantime, and the answer is then dropped.
    std::weak_ptr<BrowserConnection> weak = from;
    admin(name, form, [weak, name](const Json& envelope) {
      if (auto to = weak.lock()) {
        to->send(Json{{"t", "admin"}, {"command", name}, {"reply", envelope}}.dump(
            -1, ' ', false, Json::error_handler_t::replace));
      }
    });
    return;
  }
  if (type == "state") return sendWhole(from);
  if (type == "clock") return clockCommand(command);
  if (type == "story") return openStory(textOf(command, "name"), from);
  // `command` is const, and reading an absent key with [] is not allowed on a const value, so this
  // relies on commandProblem() having required "session". The same holds for "panels" further
  // down.
  if (type == "replay") return replaySession(command["session"], from);
  if (type == "push") return handlePush(from, command);
  if (type == "roomTag") {
    // The service builds the messages from the tag's state now, with the
    // same code that publishes them: a template never carries stale counts.
    const std::string room = textOf(command, "room");
    std::weak_ptr<BrowserConnection> weak = from;
    admin("push_messages", {{"room", room}}, [weak, room](const Json& envelope) {
      auto to = weak.lock();
      if (!to) return;
      // Stays null when the service refuses or sends no data object; the tab then gets a null tag
      // and the service's message under "why".
      const Json* data = rec::isSuccess(envelope) ? rec::object(envelope, "data") : nullptr;
      Json answer = {{"t", "roomTag"}, {"room", room}, {"tag", nullptr}};
      if (data != nullptr) {
        answer["tag"] = data->value("_id", Json());
        answer["messages"] = data->value("messages", Json::object());
      } else {
        answer["why"] = rec::asText(envelope, "msg").value_or("?");
      }
      to->send(answer.dump(-1, ' ', false, Json::error_handler_t::replace));
    });
    return;
  }

  // The commands from here on act on one phone, so a missing or unknown id ends them with an
  // error. Anything that concerns the room as a whole has to be handled above this point.
  RigPhone* target = phone(command);
  if (target == nullptr) {
    return reply({{"t", "error"},
                  {"command", type},
                  {"text", "no phone " + textOf(command, "phone") + " on this rig"}});
  }
  if (type == "input") {
    // What the hit-testing chose is for the inspector; with it closed the
    // line would only crowd the phone's events.
    if (auto panels = panels_.find(target->id());
        panels != panels_.end() && rec::isTrue(panels->second, "inspector"))
      reportHit(*target, command);
    const Json aimedAt = inputTarget(*target, command);  // before the input may remove it
    handleInput(*target, command);
    return recordInput(*target, command, aimedAt);
  }
  if (type == "export") return exportSession(*target, from);
  if (type == "panels") {
    panels_[target->id()] = command["panels"];
    return scheduleSetupSave();
  }
  if (type == "remove") return removePhone(target->id());
  if (type == "layout") {
    if (auto layout = parseLayout(textOf(command, "layout"))) target->setLayout(*layout);
    return;
  }
  if (type == "rotate") return target->rotate();
  if (type == "window") {
    if (rec::isTrue(command, "visible")) {
      target->windowShown();
    } else {
      target->windowHidden();
    }
    return;
  }
  if (type == "faults") {
    // Delay and fault are independent, and one message may set either or both. The delay is held
    // between 0 and 60000 ms: 90000 becomes 60000 and -5 becomes 0.
    if (auto delay = rec::number(command, "delayMs")) {
      target->setDelayMs(static_cast<int>(std::clamp(*delay, 0.0, 60000.0)));
    }
    if (auto fault = parseFault(textOf(command, "fault"))) {
      target->setFault(textOf(command, "endpoint"), *fault);
    }
    return;
  }
  if (type == "answer") {
    HandReply answer;
    answer.release = rec::isTrue(command, "release");
    answer.status = static_cast<int>(rec::numberOr(command, "status", 200));
    answer.body = textOf(command, "body");
    answer.error = textOf(command, "error");
    const auto request = static_cast<std::uint64_t>(rec::numberOr(command, "request", 0));
    // False means the phone holds no request with this number, and the tab is told so. A command
    // without a number asks for request 0.
    if (!target->answerHeld(request, answer)) {
      return reply({{"t", "error"},
                    {"command", type},
                    {"text", "phone " + std::to_string(target->id()) + " holds no request " +
                                 std::to_string(request)}});
    }
    return;
  }
  if (type == "mqttCut") return target->setMqttCut(rec::isTrue(command, "cut"));
  if (type == "configure") {
    // Edits go to a copy, and the phone takes them in one step through reconfigure(). Until then
    // target->profile() still has the old role, which the comparison below depends on.
    PhoneProfile profile = target->profile();
    if (auto uid = rec::text(command, "uid"); uid && !uid->empty()) profile.uid = *uid;
    if (auto role = rec::text(command, "role");
        role && (*role == "streamer" || *role == "watcher")) {
      profile.role = *role;
    }
    if (auto os = rec::text(command, "os"))
      profile.os = *os == "android" ? platform::Os::android : platform::Os::ios;
    if (command.contains("loggedIn") && command["loggedIn"].is_boolean()) {
      profile.loggedIn = command["loggedIn"].get<bool>();
    }
    if (auto layout = parseLayout(textOf(command, "layout"))) profile.layout = *layout;
    if (auto room = rec::text(command, "roomId")) profile.roomId = *room;
    // A new role without a uid takes an account of that role: a watcher's
    // account on a streamer's phone is refused everything it asks for.
    if (profile.role != target->profile().role && !rec::text(command, "uid")) {
      const std::string fallback = profile.role == "streamer"
                                       ? rec::text(options_.seed, "streamer").value_or("streamer1")
                                       : "watcher1";
      // Example: a streamer's phone turned watcher while watcher1 is in use gets watcher2. If no
      // account is free, the fallback is used even though another phone has it.
      profile.uid = freeUid(profile.role).value_or(fallback);
      // A phone that turns watcher this way moves to the seed's room, even if the command named
      // another; without a seed room it keeps the one set so far.
      if (profile.role == "watcher")
        profile.roomId = rec::text(options_.seed, "roomId").value_or(profile.roomId);
    }
    // A streamer sits in their own room.
    if (profile.role == "streamer") {
      // An absent seed entry gives nullopt, which equals no uid. A streamer who is neither of the
      // seed's two therefore keeps the room chosen above.
      if (const Json* other = rec::object(options_.seed, "otherStreamer");
          other != nullptr && rec::text(*other, "uid") == profile.uid) {
        profile.roomId = rec::text(*other, "roomId").value_or(profile.roomId);
      } else if (rec::text(options_.seed, "streamer") == profile.uid) {
        profile.roomId = rec::text(options_.seed, "roomId").value_or(profile.roomId);
      }
    }
    return target->reconfigure(profile);
  }
  if (type == "openPage") {
    const std::string page = textOf(command, "page");
    if (page == "overlay" || page == "lottery" || page == "console")
      target->openPage(page, nullptr);
    return;
  }
  if (type == "closePage") return target->closePageNamed(textOf(command, "page"));
  if (type == "callEntry") {
    return target->callPageEntry(textOf(command, "page"), textOf(command, "entry"),
                                 command.value("args", Json::array()));
  }
  if (type == "resources") {
    const int kind = static_cast<int>(rec::numberOr(command, "type", 1));
    // The answer carries the phone id and type as they were when asked, because the list can
    // arrive after the phone or the tab is gone.
    std::weak_ptr<BrowserConnection> weak = from;
    const int id = target->id();
    target->listResources(kind, [weak, id, kind](Json resources) {
      if (auto to = weak.lock()) {
        to->send(Json{{"t", "resources"}, {"phone", id}, {"type", kind}, {"list", resources}}.dump(
            -1, ' ', false, Json::error_handler_t::replace));
      }
    });
    return;
  }
  if (type == "start") {
    return target->startInteraction(static_cast<int>(rec::numberOr(command, "type", 1)),
                                    textOf(command, "resource"));
  }
  if (type == "continue") return target->continueInteraction();
  if (type == "approvePending") {
    // One click for the review a person would do on the admin side.
    std::weak_ptr<BrowserConnection> weak = from;
    target->approvePending([this, weak, alive = alive_](std::vector<std::string> ids) {
      // This callback goes on to call admin(), so it needs the rig itself and not just the tab.
      if (!*alive) return;
      auto notify = [weak](const std::string& message) {
        if (auto to = weak.lock()) {
          to->send(Json{{"t", "notice"}, {"text", message}}.dump(-1, ' ', false,
                                                                 Json::error_handler_t::replace));
        }
      };
      if (ids.empty()) return notify("没有审核中的资源");
      // Shared by the reply callbacks and set to the full number before the first call, because
      // admin() answers at once when there is no key. With three ids it goes 3, 2, 1, 0, and the
      // closing notice goes out on the last reply, whatever order they come in.
      auto left = std::make_shared<std::size_t>(ids.size());
      for (const std::string& id : ids) {
        admin("approve", {{"_id", id}}, [notify, left, count = ids.size()](const Json& envelope) {
          if (!rec::isSuccess(envelope)) {
            notify("审核失败：" + rec::asText(envelope, "msg").value_or("?"));
          }
          if (--*left == 0) notify("已通过审核 " + std::to_string(count) + " 个资源");
        });
      }
    });
    return;
  }
  if (type == "pick") {
    if (rec::isTrue(command, "cancel")) return target->pick(std::nullopt);
    auto bytes = base64Decode(textOf(command, "data"));
    // Data that does not decode ends the pick the way a cancel does, so the phone gets an answer
    // either way.
    if (!bytes) return target->pick(std::nullopt);
    return target->pick(std::make_pair(textOf(command, "name"), *bytes));
  }
}

void Rig::handlePush(const std::shared_ptr<BrowserConnection>& from, const Json& command) {
  auto tell = [&](const std::string& text) {
    from->send(
        Json{{"t", "notice"}, {"text", text}}.dump(-1, ' ', false, Json::error_handler_t::replace));
  };
  std::string topic = PushConsole::roomTopic(textOf(command, "room"));
  std::string whom = "房间 " + textOf(command, "room");
  // The room is the default audience. Once a phone is named it must be a drawn one; an unknown id
  // gives an error and does not fall back to the whole room.
  if (command.contains("phone")) {
    RigPhone* one = phone(command);
    if (one == nullptr || !one->profile().drawn) {
      return from->send(Json{{"t", "error"},
                             {"command", "push"},
                             {"text", "no phone " + textOf(command, "phone") + " on this rig"}}
                            .dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    topic = PushConsole::phoneTopic(one->id());
    whom = one->profile().uid;
  }
  if (auto problem = pushConsole_.publish(topic, textOf(command, "payload"))) {
    return tell("推送失败：" + *problem);
  }
  tell("已推送到 " + whom);
}

void Rig::handleInput(RigPhone& target, const Json& command) {
  using Action = ui::Input::Action;
  static const std::pair<const char*, Action> kActions[] = {
      {"tap", Action::tap},
      {"longPress", Action::longPress},
      {"textBegin", Action::beginEditing},
      {"textChange", Action::changeText},
      {"textEnd", Action::endEditing},
      {"scroll", Action::scroll},
      {"pullDown", Action::pullDown},
  };
  const std::string action = textOf(command, "action");
  const auto known = std::find_if(std::begin(kActions), std::end(kActions),
                                  [&](const auto& entry) { return action == entry.first; });
  if (known == std::end(kActions)) return;
  // Node ids are whole positive numbers; anything else names no view (0).
  const Json node = command.value("node", Json());
  // A node of 7 is passed on as 7, while -1, 2.5 or "7" becomes 0. Text and offset are filled in
  // for every action, empty or 0 when the command has none.
  ui::Input input{known->second, node.is_number_unsigned() ? node.get<ui::NodeId>() : 0,
                  textOf(command, "text"), rec::numberOr(command, "offset", 0)};
  target.input(textOf(command, "page"), input);
}

void Rig::admin(const std::string& command, nlohmann::ordered_json form,
                std::function<void(const Json& envelope)> done) {
  // Without a key `done` runs before this method returns, otherwise later from the loop, so
  // callers must be ready for both. Transport errors are wrapped in the same status and msg form,
  // which lets callers test a single kind of envelope. If the rig is gone by the time the reply
  // comes, `done` is not called.
  if (!options_.adminKey) return done(Json{{"status", -1}, {"msg", "the rig has no admin key"}});
  HttpCall call;
  call.method = "POST";
  // The root is joined as it stands, so it has to end with a slash.
  call.url = options_.services.root + "admin/" + command;
  call.body = encodeFields(form);
  call.headers["Content-Type"] = "application/x-www-form-urlencoded";
  call.headers["X-Admin-Key"] = *options_.adminKey;
  httpCall(io_, std::move(call), [alive = alive_, done = std::move(done)](HttpOutcome outcome) {
    if (!*alive) return;
    done(outcome.transferred ? toTable(Json(outcome.body))
                             : Json{{"status", -1}, {"msg", outcome.error}});
  });
}

// ---------------------------------------------------------------- bulk watchers

void Rig::setBulkCount(int count) {
  // Shrinking removes the newest phones first. The loop ends because removePhone() takes the id
  // out of bulk_, which it does only for ids still in phones_; the two must stay in step.
  bulkWanted_ = std::clamp(count, 0, kMaxBulkWatchers);
  while (static_cast<int>(bulk_.size()) > bulkWanted_) removePhone(bulk_.back());
  // No bulk watchers left: a new crowd starts its statistics from zero.
  if (bulkWanted_ == 0) bulkTaps_ = bulkPushes_ = bulkRequests_ = 0;
  // bulkCreated_ is the highest number already asked for, which may be ahead of the phones that
  // exist. With 5 requested and none answered, raising the count to 8 asks only for 6 to 8. After
  // shrinking from 10 to 4 it falls back to 4, so a later 6 asks for 5 and 6.
  bulkCreated_ = std::max(static_cast<int>(bulk_.size()), std::min(bulkCreated_, bulkWanted_));
  // Each bulk watcher needs an account; the service's admin command makes
  // one (an existing one is reused).
  for (int n = bulkCreated_ + 1; n <= bulkWanted_; ++n) {
    bulkCreated_ = n;
    const std::string uid = "bulk" + std::to_string(n);
    nlohmann::ordered_json form = {{"uid", uid},      {"nickname", "观众" + std::to_string(n)},
                                   {"balance", 1000}, {"platformLevel", 10},
                                   {"fanLevel", 10},  {"follows", "streamer1"}};
    auto createPhone = [this, uid, n](const Json&) {
      // The count may have changed while the account was being made: if 5 were requested and the
      // count then fell to 3, the replies for 4 and 5 create nothing. The size test keeps the
      // crowd from growing past the wanted number.
      if (n > bulkWanted_ || static_cast<int>(bulk_.size()) >= bulkWanted_) return;
      PhoneProfile profile;
      profile.uid = uid;
      // Must be set before addPhone(), which decides by this flag whether to announce the phone
      // and save the set-up.
      profile.drawn = false;
      profile.os = n % 2 == 0 ? platform::Os::android : platform::Os::ios;
      RigPhone* created = addPhone(profile);
      bulk_.push_back(created->id());
      broadcast({{"t", "bulk"}, {"count", static_cast<int>(bulk_.size())}, {"auto", bulkAuto_}});
    };
    if (options_.adminKey) {
      admin("add_watcher", form, createPhone);
    } else {
      createPhone(Json());
    }
  }
  // Gives the count as it stands now; while accounts are still being made, createPhone() sends a
  // new one for each phone that joins.
  broadcast({{"t", "bulk"}, {"count", static_cast<int>(bulk_.size())}, {"auto", bulkAuto_}});
  broadcast(bulkStats());
}

// The timer fires once per call and is set again at the end of the handler, so rounds never
// overlap and the time a round takes is added to the second between them.
void Rig::bulkTick() {
  bulkTimer_.expires_after(std::chrono::milliseconds(1000));
  bulkTimer_.async_wait([this, alive = alive_](boost::system::error_code ec) {
    if (ec || !*alive) return;
    if (bulkAuto_) {
      static const char* kGuesses[] = {"告", "口", "牛", "一", "吉"};
      std::uniform_real_distribution<double> chance(0, 1);
      // Walks a copy and looks each id up again, because an input may lead to phones being
      // removed, which changes bulk_ and phones_ during the loop.
      for (int id : std::vector<int>(bulk_)) {
        auto it = phones_.find(id);
        // Each watcher acts in roughly three rounds out of ten, so a crowd of 100 makes about 30
        // attempts per round.
        if (it == phones_.end() || chance(random_) > 0.3) continue;
        RigPhone& p = *it->second;
        Page* overlay = p.page("overlay");
        if (overlay == nullptr) continue;
        ui::Scene& scene = overlay->context().scene;
        std::vector<const ui::View*> taps;
        std::vector<ui::TextField*> fields;
        collectTargets(scene, scene.root(), taps, fields);
        // With both fields and buttons on offer, half the turns type and half tap. With only
        // fields, the other half of the turns does nothing.
        if (!fields.empty() && chance(random_) < 0.5) {
          ui::TextField* field =
              fields[std::uniform_int_distribution<size_t>(0, fields.size() - 1)(random_)];
          // The id is copied first because the inputs below can change the scene, after which the
          // field pointer may no longer be valid.
          const std::uint64_t node = field->id();
          // The range 0 to 4 has to match the five entries of kGuesses.
          const std::string guess = kGuesses[std::uniform_int_distribution<int>(0, 4)(random_)];
          using Action = ui::Input::Action;
          p.input("overlay", {Action::beginEditing, node});
          p.input("overlay", {Action::changeText, node, guess});
          p.input("overlay", {Action::endEditing, node});
          continue;
        }
        if (taps.empty()) continue;
        const ui::View* view =
            taps[std::uniform_int_distribution<size_t>(0, taps.size() - 1)(random_)];
        // Only taps the phone reports as delivered are counted; typed guesses do not add to this
        // number.
        if (p.input("overlay", {ui::Input::Action::tap, view->id()}) ==
            ui::InputResult::delivered) {
          ++bulkTaps_;
        }
      }
    }
    // Sent even with automatic play off, since pushes and requests of the undrawn phones are still
    // being counted.
    if (!bulk_.empty()) broadcast(bulkStats());
    bulkTick();
  });
}

}  // namespace tulva::rig
