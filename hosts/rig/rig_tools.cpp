// The rig's developer tools: the room's clock, the hit-testing report the
// scene inspector shows, the saved phone set-up and the stories.
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <iostream>
#include <set>

#include "form_encoding.h"
#include "foundation/tulva_common.h"
#include "foundation/tulva_record.h"
#include "http_client.h"
#include "rig.h"
#include "rig_scene_reading.h"

namespace tulva::rig {

namespace {

// How long a replayed input waits for its view to show (x 200 ms).
constexpr int kReplayLookTries = 25;

// How long a story's phones have to show what they must (x 250 ms).
constexpr int kStoryCheckTries = 40;

// Below this the service's countdowns are left alone until more is gained.
constexpr std::int64_t kLeastCountdownShiftMs = 20;

std::string textOf(const Json& command, const char* key) {
  return rec::asText(command, key).value_or("");
}

}  // namespace

// ---------------------------------------------------------------- clock

Json Rig::clockMessage() const {
  // The clock describes itself; this adds the message type and either "follow" or the last
  // complaint from syncCountdowns.
  Json message = options_.services.clock->describe();
  message["t"] = "clock";
  // Said plainly in the toolbar: whether the service's countdowns keep pace.
  message["countdowns"] = countdownsProblem_.empty() ? Json("follow") : Json(countdownsProblem_);
  return message;
}

// The pause and the rate are applied before the jump, and fields missing from the command leave
// the clock as it is. A jump of zero or less is ignored, so this command cannot turn the room's
// time back. The countdowns are brought along before the new state is broadcast.
void Rig::clockCommand(const Json& command) {
  RigClock& clock = *options_.services.clock;
  if (command.contains("paused")) clock.setPaused(rec::isTrue(command, "paused"));
  if (auto rate = rec::number(command, "rate")) clock.setRate(*rate);
  const auto advance = static_cast<std::int64_t>(rec::numberOr(command, "advanceMs", 0));
  if (advance > 0) clock.advance(advance);
  followClock();
  broadcast(clockMessage());
}

// Restarting the loop is harmless at any moment: cancelling ends the previous wait with an error,
// which its handler ignores, so one chain of 250 ms rounds runs at a time. At normal speed a
// single sync is enough and the chain stops.
void Rig::followClock() {
  countdownTimer_.cancel();
  syncCountdowns();
  const RigClock& clock = *options_.services.clock;
  if (clock.rate() == 1 && !clock.paused()) return;  // no more to gain until the next change
  countdownTimer_.expires_after(std::chrono::milliseconds(250));
  // The handler can run after the Rig is gone, so it looks at the shared flag before it touches
  // `this`. The other delayed handlers here that copy alive_ do the same.
  countdownTimer_.async_wait([this, alive = alive_](boost::system::error_code ec) {
    if (!ec && *alive) followClock();
  });
}

// The service's countdowns run on real time, so they are told only the difference between room
// time and real time since the last sync. At double speed, 250 ms of real time are 500 ms in the
// room and the gain is 250; while paused the room gains nothing and the shift is -250.
void Rig::syncCountdowns() {
  const std::int64_t roomNow = options_.services.clock->nowMs();
  const auto realNow = std::chrono::steady_clock::now();
  const auto realPassed =
      std::chrono::duration_cast<std::chrono::milliseconds>(realNow - countdownsSyncedAt_).count();
  const std::int64_t gained = (roomNow - countdownsSyncedRoomMs_) - realPassed;
  // Rounding of a clock running at real time is no gain.
  if (std::abs(gained) < kLeastCountdownShiftMs) return;
  // The starting points move only when a shift is sent, so small gains add up instead of getting
  // lost. At rate 1.05 a round gains about 12 ms and is held back; after the next one about 25 ms
  // are due and go out.
  countdownsSyncedRoomMs_ = roomNow;
  countdownsSyncedAt_ = realNow;
  // Every room a phone is in, so pages and service agree on a draw's time.
  std::set<std::string> rooms;
  // Collected as a set, so a room with several phones is shifted once and not once per phone.
  for (const auto& [id, p] : phones_) rooms.insert(p->profile().roomId);
  for (const std::string& room : rooms) {
    admin("advance_countdowns", {{"room", room}, {"ms", gained}},
          [this, alive = alive_, room](const Json& envelope) {
            if (!*alive) return;
            const std::string problem =
                rec::isSuccess(envelope) ? ""
                                         : "服务的抽奖倒计时不随房间时钟（房间 " + room + "）：" +
                                               rec::asText(envelope, "msg").value_or("?");
            // The sync may run four times a second, so browsers hear about the outcome only when
            // it differs from the last one known. A recovery sends the clock message without a
            // notice.
            if (problem == countdownsProblem_) return;
            countdownsProblem_ = problem;
            if (!problem.empty()) broadcast({{"t", "notice"}, {"text", problem}});
            broadcast(clockMessage());
          });
  }
}

// ---------------------------------------------------------------- inspector

void Rig::reportHit(RigPhone& phone, const Json& command) {
  const std::string action = textOf(command, "action");
  if (action != "tap" && action != "longPress") return;
  Page* page = phone.page(textOf(command, "page"));
  if (page == nullptr) return;
  ui::Scene& scene = page->context().scene;
  const Json node = command.value("node", Json());
  // A missing node, or a negative or fractional one, gives no view, and the report is dropped
  // without a message.
  const ui::View* asked = node.is_number_unsigned() ? scene.find(node.get<ui::NodeId>()) : nullptr;
  if (asked == nullptr) return;
  // Where a finger on the asked view lands, and the view that takes it there.
  const ui::Rect frame = scene.absoluteFrame(*asked);
  const double x = frame.x + frame.w / 2;
  const double y = frame.y + frame.h / 2;
  const ui::Gesture gesture = action == "tap" ? ui::Gesture::tap : ui::Gesture::longPress;
  // The scene is asked who would take the gesture at the middle of the view, which may be another
  // view lying over it or around it. A frame at x 10 with width 100 is probed at x 60. Where
  // nobody takes it, "chosen" is null and "chosenKind" is left out.
  const ui::View* chosen = scene.gestureTarget(gesture, x, y);
  Json event = {{"kind", "hit"},    {"page", textOf(command, "page")},
                {"action", action}, {"node", asked->id()},
                {"point", {x, y}},  {"chosen", chosen != nullptr ? Json(chosen->id()) : Json()}};
  if (chosen != nullptr) event["chosenKind"] = ui::kindName(chosen->kind());
  phoneEvent(phone, std::move(event));
}

// ---------------------------------------------------------------- saved set-up

bool Rig::restoreSetup() {
  // Returns true only when at least one phone was brought back, so the caller can tell a restored
  // room from an empty, missing or broken set-up.
  std::string problem;
  auto saved = setupStore_.load(&problem);
  if (!problem.empty()) {
    std::cerr << "tulva-rig: the saved set-up " << setupStore_.file()
              << " was set aside (.bad): " << problem << "\n";
  }
  if (!saved || saved->empty()) return false;
  for (SavedPhone& phone : *saved) {
    phone.profile.drawn = true;
    RigPhone* added = addPhone(phone.profile);
    panels_[added->id()] = phone.panels;
    // Pages are only noted here, since a phone just added may still have to log in;
    // openPendingPages opens them once it is up.
    if (options_.reopenPages) pendingPages_[added->id()] = {phone.pages, phone.shown};
  }
  return true;
}

// The 200 ms count from the first change, and further changes in that time are covered by the same
// save, because the set-up is read when the timer fires. The handler holds the timer itself, which
// would otherwise be destroyed on return and cancel the wait.
void Rig::scheduleSetupSave() {
  if (!setupStore_.enabled() || setupSavePosted_) return;
  setupSavePosted_ = true;
  // Once per burst of changes, after the turn that made them.
  auto timer = std::make_shared<boost::asio::steady_timer>(io_, std::chrono::milliseconds(200));
  timer->async_wait([this, timer, alive = alive_](boost::system::error_code ec) {
    if (ec || !*alive) return;
    // Cleared before saving, so a change made from here on can schedule the next save.
    setupSavePosted_ = false;
    saveSetup();
  });
}

// Collects the phones marked as drawn and leaves the others out; the whole file is replaced by
// what is found now.
void Rig::saveSetup() {
  std::vector<SavedPhone> phones;
  for (const auto& [id, p] : phones_) {
    if (!p->profile().drawn) continue;
    SavedPhone saved{p->profile(), p->pageNames(), p->shownTags(), Json::object()};
    // Pages a restored phone has yet to reopen are still part of the set-up.
    if (auto pending = pendingPages_.find(id); pending != pendingPages_.end()) {
      for (const std::string& page : pending->second.pages) {
        if (std::find(saved.pages.begin(), saved.pages.end(), page) == saved.pages.end())
          saved.pages.push_back(page);
      }
      // insert keeps entries that already exist, so a tag the phone reports for a page wins over
      // the one remembered from the last run.
      saved.shown.insert(pending->second.shown.begin(), pending->second.shown.end());
    }
    if (auto panels = panels_.find(id); panels != panels_.end()) saved.panels = panels->second;
    phones.push_back(std::move(saved));
  }
  if (!setupStore_.save(phones))
    std::cerr << "tulva-rig: could not write " << setupStore_.file() << "\n";
}

// Can be called as often as the phone's state changes: it does nothing until the phone is ready,
// and nothing again once the pages have been handed over.
void Rig::openPendingPages(int phoneId) {
  auto pending = pendingPages_.find(phoneId);
  auto it = phones_.find(phoneId);
  if (pending == pendingPages_.end() || it == phones_.end()) return;
  RigPhone& phone = *it->second;
  // Up once logged in and on its start page: a phone still logging in has no link yet.
  if (phone.describe().value("mqtt", "off") == "off" || phone.pageNames().empty()) return;
  // The entry is taken out before the work is posted, so a second call in between cannot open the
  // pages twice. The posted part runs in a later turn and looks the phone up again by id, as it
  // may have been removed by then.
  PendingPages pages = std::move(pending->second);
  pendingPages_.erase(pending);
  boost::asio::post(io_, [this, alive = alive_, phoneId, pages = std::move(pages)] {
    if (!*alive) return;
    auto found = phones_.find(phoneId);
    if (found == phones_.end()) return;
    found->second->reopenPages(pages.pages, pages.shown, RigPhone::Reopen::afterRestart);
  });
}

// ---------------------------------------------------------------- stories

struct Rig::StoryRun {
  // What one opening of a story gathers on its way. Each step holds it through a shared pointer,
  // so it lives as long as a reply is still due. The sessions, the streamer's token and the ids
  // stay empty until the step that obtains them has run, and later steps rely on that order.
  Story story;
  // The value of storyGeneration_ when the run began; once the two differ, the run is over.
  int generation = 0;
  std::weak_ptr<BrowserConnection> from;
  std::vector<int> phones;  // the story's phones, in the story's order
  struct Member {
    std::string uid;
    // Null for an account that gives no answer; storyParticipate and storyEnterLottery split the
    // crowd by this.
    Json answer;
    int balance = 0;
    std::string session;
  };
  std::vector<Member> crowd;
  std::string roomId;
  std::string streamerUid;
  std::string streamerSession;
  std::string streamerToken;
  std::string tagId;
  std::string lotteryId;
};

// Reads the directory anew on each call, so edited files show up without a restart. Broken files
// are left out silently; openStory is where their problem is told.
Json Rig::storyList() const {
  Json list = Json::array();
  for (const Story& story : loadStories(options_.storiesDir, nullptr)) {
    const bool checks = std::any_of(story.phones.begin(), story.phones.end(), [](const auto& p) {
      return !p.expectTexts.empty() || p.expectScreenshot.has_value();
    });
    list.push_back({{"name", story.name},
                    {"title", story.title},
                    {"description", story.description},
                    {"checks", checks}});
  }
  return list;
}

// Steps ask this first, and again after a reply, because another story or a replay may have taken
// over the room in the meantime. A run that is no longer current simply stops, without a message.
bool Rig::storyCurrent(const std::shared_ptr<StoryRun>& run) const {
  return run->generation == storyGeneration_;
}

// `done` gets the parsed reply, or a null value when the transfer failed or the status was not
// 200, so callers find no "data" in it and need no separate error path. It is not called once the
// Rig is gone. An empty session sends no Authorization header.
void Rig::callService(const std::string& path, nlohmann::ordered_json form,
                      const std::string& session, std::function<void(const Json&)> done) {
  HttpCall call;
  call.method = "POST";
  call.url = options_.services.root + path;
  call.body = encodeFields(form);
  call.headers["Content-Type"] = "application/x-www-form-urlencoded";
  if (!session.empty()) call.headers["Authorization"] = "Session " + session;
  httpCall(io_, std::move(call), [alive = alive_, done = std::move(done)](HttpOutcome outcome) {
    if (!*alive) return;
    done(outcome.transferred && outcome.status == 200 ? toTable(Json(outcome.body)) : Json());
  });
}

// Starts a chain in which each step calls the next when its reply is in: crowd accounts, waiting
// for phones, ending what runs, publishing, answers, lottery, opening pages and checking texts. A
// story that cannot be found or parsed is reported to the asking browser alone and leaves the room
// untouched.
void Rig::openStory(const std::string& name, const std::shared_ptr<BrowserConnection>& from) {
  std::vector<std::string> problems;
  const std::vector<Story> stories = loadStories(options_.storiesDir, &problems);
  auto story =
      std::find_if(stories.begin(), stories.end(), [&](const Story& s) { return s.name == name; });
  if (story == stories.end()) {
    std::string why = "没有这个故事：" + name;
    for (const std::string& problem : problems) {
      // Problems begin with the file name, so the prefix with ".json:" finds the one for this
      // story and does not confuse "vote" with "vote-2".
      if (problem.starts_with(name + ".json:")) why = "故事文件有误：" + problem;
    }
    from->send(Json{{"t", "story"}, {"name", name}, {"state", "failed"}, {"text", why}}.dump());
    return;
  }
  auto run = std::make_shared<StoryRun>();
  run->story = *story;
  // Raising the number makes any earlier run stale, before the room is cleared under it.
  run->generation = ++storyGeneration_;
  run->from = from;
  run->roomId = rec::text(options_.seed, "roomId").value_or("200");
  run->streamerUid = rec::text(options_.seed, "streamer").value_or("streamer1");
  broadcast({{"t", "story"}, {"name", name}, {"state", "running"}, {"title", run->story.title}});

  // The room starts over: the story's phones only, no crowd of bulk watchers.
  setBulkCount(0);
  // The ids are gathered first because removing phones while walking through phones_ would upset
  // the loop.
  std::vector<int> drawn;
  for (const auto& [id, p] : phones_) {
    if (p->profile().drawn) drawn.push_back(id);
  }
  for (int id : drawn) removePhone(id);
  int watcherIndex = 0;
  for (const StoryPhone& wanted : run->story.phones) {
    PhoneProfile profile;
    profile.role = wanted.role;
    profile.os = wanted.os;
    profile.layout = wanted.layout;
    profile.loggedIn = wanted.loggedIn;
    profile.roomId = run->roomId;
    if (wanted.uid) {
      profile.uid = *wanted.uid;
    } else if (wanted.role == "streamer") {
      profile.uid = run->streamerUid;
    } else {
      // The argument of value_or is worked out even when a free account exists, so the fallback
      // number is the phone's place among the watchers without a uid: the third one becomes
      // watcher3.
      profile.uid = freeUid("watcher").value_or("watcher" + std::to_string(++watcherIndex));
    }
    RigPhone* added = addPhone(profile);
    run->phones.push_back(added->id());
  }
  int serial = 0;
  for (const StoryCrowd& group : run->story.crowd) {
    for (int i = 0; i < group.count; ++i) {
      // Numbered through across the groups: groups of 2 and 3 give story1 to story2 and story3 to
      // story5. storyAccounts cuts off the first five letters to get the number back for the
      // nickname.
      run->crowd.push_back({"story" + std::to_string(++serial), group.answer, group.balance, ""});
    }
  }
  storyAccounts(run, 0);
}

// Tells all browsers and leaves the phones as they are. The run ends because the calling step
// returns without starting the next one.
void Rig::storyFailed(std::shared_ptr<StoryRun> run, const std::string& why) {
  if (!storyCurrent(run)) return;
  broadcast({{"t", "story"}, {"name", run->story.name}, {"state", "failed"}, {"text", why}});
}

// Handles one crowd member and calls itself with the next index after the last reply, so the
// accounts are made strictly one after another. With an empty crowd it goes straight on to the
// phones.
void Rig::storyAccounts(std::shared_ptr<StoryRun> run, std::size_t next) {
  if (!storyCurrent(run)) return;
  if (next == run->crowd.size()) return storyWaitForPhones(run, 0);
  const StoryRun::Member& member = run->crowd[next];
  nlohmann::ordered_json account = {{"uid", member.uid},
                                    {"nickname", "故事观众" + member.uid.substr(5)},
                                    {"balance", member.balance},
                                    {"platformLevel", 10},
                                    {"fanLevel", 10},
                                    {"follows", run->streamerUid}};
  // An account left by an earlier opening is reused as it is.
  admin("add_watcher", account, [this, run, next](const Json&) {
    if (!storyCurrent(run)) return;
    const std::string uid = run->crowd[next].uid;
    // The login decides whether the account can be used; the reply to add_watcher is not looked
    // at, since the account may exist already.
    callService("dev/login", {{"uid", uid}}, "", [this, run, next, uid](const Json& envelope) {
      if (!storyCurrent(run)) return;
      const Json* data = rec::object(envelope, "data");
      auto session = data != nullptr ? rec::text(*data, "session") : std::nullopt;
      if (!session) return storyFailed(run, "故事观众 " + uid + " 无法登录");
      run->crowd[next].session = *session;
      // Being in the room is what a lottery's draw looks at.
      callService("api/v2/get_watcher_info",
                  {{"platformId", "100"}, {"roomId", run->roomId}, {"uid", uid}}, *session,
                  [this, run, next](const Json&) { storyAccounts(run, next + 1); });
    });
  });
}

void Rig::storyWaitForPhones(std::shared_ptr<StoryRun> run, int tries) {
  if (!storyCurrent(run)) return;
  // The interaction starts once every phone listens to the room, so none
  // misses its first push.
  const bool allUp = std::all_of(run->phones.begin(), run->phones.end(), [&](int id) {
    auto it = phones_.find(id);
    // A phone removed in the meantime must not hold the story up, and neither must one that is
    // meant to stay logged out.
    if (it == phones_.end()) return true;
    return !it->second->profile().loggedIn ||
           it->second->describe().value("mqtt", "") == "connected";
  });
  // After 100 looks, 100 ms apart, so about ten seconds, the story goes on with the phones that
  // are up.
  if (allUp || tries >= 100) return storyInteraction(run);
  auto timer = std::make_shared<boost::asio::steady_timer>(io_, std::chrono::milliseconds(100));
  timer->async_wait([this, run, tries, timer, alive = alive_](boost::system::error_code ec) {
    if (!ec && *alive) storyWaitForPhones(run, tries + 1);
  });
}

// The seed maps the story's resource name to the id the service knows; this is looked up before
// any call, so a gap in the seed ends the story early. Without an interaction the chain still logs
// in and ends what is running, then skips to the lottery.
void Rig::storyInteraction(std::shared_ptr<StoryRun> run) {
  if (!storyCurrent(run)) return;
  std::optional<std::string> resource;
  if (run->story.resource) {
    const Json* resources = rec::object(options_.seed, "resources");
    resource = resources != nullptr ? rec::text(*resources, *run->story.resource) : std::nullopt;
    if (!resource) return storyFailed(run, "种子数据里没有资源 " + *run->story.resource);
  }
  // The runner acts as the seeded streamer with a session of its own.
  callService("dev/login", {{"uid", run->streamerUid}}, "", [this, run, resource](const Json& e) {
    if (!storyCurrent(run)) return;
    const Json* data = rec::object(e, "data");
    // A failed login is not reported here: the session stays empty, and the story fails below if
    // no streamer token comes back.
    run->streamerSession = data != nullptr ? rec::text(*data, "session").value_or("") : "";
    nlohmann::ordered_json form = {
        {"platformId", "100"}, {"uid", run->streamerUid}, {"roomId", run->roomId}};
    callService("api/streamer/hy_config", form, run->streamerSession,
                [this, run, resource](const Json& config) {
                  if (!storyCurrent(run)) return;
                  const Json* d = rec::object(config, "data");
                  run->streamerToken =
                      d != nullptr ? rec::asText(*d, "streamerToken").value_or("") : "";
                  if (run->streamerToken.empty()) return storyFailed(run, "主播没有互动权限");
                  storyEndRunning(run, [this, run, resource] {
                    if (resource) return storyPublish(run, *resource);
                    storyLottery(run);
                  });
                });
  });
}

// Asks for all running interactions, deletes them side by side and calls `then` once, when the
// last reply is in. If the list is empty or could not be fetched, `then` runs at once.
void Rig::storyEndRunning(std::shared_ptr<StoryRun> run, std::function<void()> then) {
  // One interaction runs in a room at a time: whatever runs now ends first.
  callService("api/streamer/hy_tag/get_list_online", {{"streamer_token", run->streamerToken}},
              run->streamerSession, [this, run, then](const Json& online) {
                if (!storyCurrent(run)) return;
                const Json* list = rec::list(online, "data");
                // Shared by the delete replies: with two interactions it goes from 2 to 1 to 0,
                // and the reply that reaches 0 continues the story. Refused deletions count as
                // well, so the chain cannot get stuck on one.
                auto left =
                    std::make_shared<std::size_t>(list != nullptr ? list->size() : std::size_t{0});
                if (*left == 0) return then();
                for (const Json& tag : *list) {
                  nlohmann::ordered_json form = {{"streamer_token", run->streamerToken},
                                                 {"_id", rec::asText(tag, "_id").value_or("")}};
                  callService("api/streamer/hy_tag/delete_specific", form, run->streamerSession,
                              [left, then](const Json&) {
                                if (--*left == 0) then();
                              });
                }
              });
}

void Rig::storyPublish(std::shared_ptr<StoryRun> run, const std::string& resource) {
  if (!storyCurrent(run)) return;
  nlohmann::ordered_json form = {{"streamer_token", run->streamerToken}, {"ads", resource}};
  callService("api/streamer/hy_tag/post_specific", form, run->streamerSession,
              [this, run](const Json& published) {
                if (!storyCurrent(run)) return;
                const Json* tag = rec::object(published, "data");
                // The id is needed for answering and for ending the interaction, so without it the
                // story stops here with the service's own message.
                run->tagId = tag != nullptr ? rec::asText(*tag, "_id").value_or("") : "";
                if (run->tagId.empty())
                  return storyFailed(
                      run, "互动未能开启：" + rec::asText(published, "msg").value_or("?"));
                storyParticipate(run, 0);
              });
}

// Sends the answers one by one in crowd order and passes over accounts without one. Replies are
// not examined: a refused answer does not stop the story.
void Rig::storyParticipate(std::shared_ptr<StoryRun> run, std::size_t next) {
  if (!storyCurrent(run)) return;
  while (next < run->crowd.size() && run->crowd[next].answer.is_null()) ++next;
  if (next == run->crowd.size()) return storyEnd(run);
  const StoryRun::Member& member = run->crowd[next];
  nlohmann::ordered_json form = {
      {"_id", run->tagId}, {"platformId", "100"}, {"roomId", run->roomId}, {"uid", member.uid}};
  // parseStory lets through only whole numbers from 0 to 9 and non-empty texts, and nulls were
  // skipped above, so what is not a number here is a text.
  if (member.answer.is_number_integer()) {
    form["optionIdx"] = member.answer.get<int>();
  } else {
    form["userAnswer"] = member.answer.get<std::string>();
  }
  callService("api/v2/hy_streamer_tag/post_participate", form, member.session,
              [this, run, next](const Json&) { storyParticipate(run, next + 1); });
}

// Reached only when an interaction was published. Unless the story asks for its end, the
// interaction stays open and the lottery follows directly.
void Rig::storyEnd(std::shared_ptr<StoryRun> run) {
  if (!storyCurrent(run)) return;
  // The streamer's phone takes its place in the running interaction, as
  // after 继续互动.
  for (int id : run->phones) {
    auto it = phones_.find(id);
    if (it != phones_.end() && it->second->profile().role == "streamer")
      it->second->continueInteraction();
  }
  if (!run->story.end) return storyLottery(run);
  // A moment for the streamer's overlay to open before its interaction ends.
  auto timer = std::make_shared<boost::asio::steady_timer>(io_, std::chrono::milliseconds(1500));
  timer->async_wait([this, run, timer, alive = alive_](boost::system::error_code ec) {
    if (ec || !*alive || !storyCurrent(run)) return;
    callService("api/streamer/hy_tag/delete_specific",
                {{"streamer_token", run->streamerToken}, {"_id", run->tagId}}, run->streamerSession,
                [this, run](const Json& ended) {
                  if (!rec::isSuccess(ended))
                    return storyFailed(run,
                                       "互动未能结束：" + rec::asText(ended, "msg").value_or("?"));
                  storyLottery(run);
                });
  });
}

void Rig::storyLottery(std::shared_ptr<StoryRun> run) {
  if (!storyCurrent(run)) return;
  if (!run->story.lottery) return storyReady(run);
  // A countdown lottery: the crowd enters while it counts down; one drawn
  // at once is drawn by the admin after the entries, and its pages open on
  // the winners.
  const StoryLottery& lottery = *run->story.lottery;
  // The price, the level and the number of winners come from the story, already checked against
  // their ranges by parseStory.
  nlohmann::ordered_json form = {{"roomId", run->roomId},
                                 {"title", "幸运抽奖"},
                                 {"lotteryMethod", 2},
                                 {"delayMs", lottery.delayMs},
                                 {"participatePrice", lottery.price},
                                 {"mark", 1},
                                 {"level", lottery.level},
                                 {"winnerAmount", lottery.winners}};
  admin("create_lottery", form, [this, run](const Json& created) {
    if (!storyCurrent(run)) return;
    const Json* data = rec::object(created, "data");
    auto id = data != nullptr ? rec::asText(*data, "_id") : std::nullopt;
    if (!id) return storyFailed(run, "抽奖未能创建：" + rec::asText(created, "msg").value_or("?"));
    run->lotteryId = *id;
    storyEnterLottery(run, 0);
  });
}

// The counterpart of storyParticipate: accounts with an answer are passed over here, so a crowd
// member takes part in either the interaction or the lottery. Again one at a time, with refusals
// ignored.
void Rig::storyEnterLottery(std::shared_ptr<StoryRun> run, std::size_t next) {
  if (!storyCurrent(run)) return;
  // The crowd without an answer of its own takes part in the lottery.
  while (next < run->crowd.size() && !run->crowd[next].answer.is_null()) ++next;
  if (next < run->crowd.size()) {
    const StoryRun::Member& member = run->crowd[next];
    nlohmann::ordered_json form = {{"_id", run->lotteryId},
                                   {"platformId", "100"},
                                   {"roomId", run->roomId},
                                   {"uid", member.uid}};
    callService("api/v2/hy_streamer_tag/post_participate", form, member.session,
                [this, run, next](const Json&) { storyEnterLottery(run, next + 1); });
    return;
  }
  // Without "draw" the lottery is left counting down and the story is ready as soon as the entries
  // are in.
  if (!run->story.lottery->draw) return storyReady(run);
  admin("draw_lottery", {{"_id", run->lotteryId}}, [this, run](const Json& drawn) {
    if (!rec::isSuccess(drawn))
      return storyFailed(run, "抽奖未能开奖：" + rec::asText(drawn, "msg").value_or("?"));
    storyReady(run);
  });
}

// run->phones was filled in the order of story.phones, so the same index gives the phone and its
// page list. Phones removed since then are passed over.
void Rig::storyReady(std::shared_ptr<StoryRun> run) {
  if (!storyCurrent(run)) return;
  // Listed pages open now, on the finished state: one a push opened on the
  // way (a lottery's page when it was created) opens again.
  for (std::size_t i = 0; i < run->phones.size(); ++i) {
    auto it = phones_.find(run->phones[i]);
    if (it == phones_.end()) continue;
    for (const std::string& page : run->story.phones[i].pages) it->second->openPage(page, nullptr);
  }
  broadcast({{"t", "story"},
             {"name", run->story.name},
             {"state", "ready"},
             {"title", run->story.title},
             {"tag", run->tagId}});
  storyCheck(run, 0);
}

// Compares what the phones show with the expected texts and repeats until all are found or time is
// up, then broadcasts one result. Each round starts from nothing, so a text that was visible
// earlier but has gone counts as missing.
void Rig::storyCheck(std::shared_ptr<StoryRun> run, int tries) {
  if (!storyCurrent(run)) return;
  Json phones = Json::array();
  bool everyOne = true;
  bool anything = false;
  for (std::size_t i = 0; i < run->phones.size(); ++i) {
    const StoryPhone& wanted = run->story.phones[i];
    // Phones without expectations do not appear in the result, and a story with none at all sends
    // no storyCheck message.
    if (wanted.expectTexts.empty() && !wanted.expectScreenshot) continue;
    anything = true;
    auto it = phones_.find(run->phones[i]);
    std::vector<std::string> shown;
    // A phone that has been removed shows nothing, so all its expected texts are missing and its
    // uid is reported empty.
    if (it != phones_.end()) {
      for (const std::string& name : it->second->pageNames()) {
        const auto texts = visibleTexts(it->second->page(name)->context().scene);
        shown.insert(shown.end(), texts.begin(), texts.end());
      }
    }
    Json missing = Json::array();
    for (const std::string& text : wanted.expectTexts) {
      // Part of a shown text is enough: "3" is also found in "13", so short expectations can match
      // more than intended.
      const bool seen = std::any_of(shown.begin(), shown.end(), [&](const std::string& s) {
        return s.find(text) != std::string::npos;
      });
      if (!seen) missing.push_back(text);
    }
    everyOne = everyOne && missing.empty();
    Json result = {{"phone", run->phones[i]},
                   {"uid", it != phones_.end() ? it->second->profile().uid : ""},
                   {"pass", missing.empty()},
                   {"missing", missing}};
    // The picture is only named here together with its tolerance; "pass" speaks of the texts
    // alone, so a phone with just a screenshot passes this check.
    if (wanted.expectScreenshot) {
      result["screenshot"] = *wanted.expectScreenshot;
      result["tolerance"] = wanted.screenshotTolerance;
    }
    phones.push_back(std::move(result));
  }
  if (!anything) return;
  // Replies and pushes may still be on their way: look again for a while.
  if (!everyOne && tries < kStoryCheckTries) {
    auto timer = std::make_shared<boost::asio::steady_timer>(io_, std::chrono::milliseconds(250));
    timer->async_wait([this, run, tries, timer, alive = alive_](boost::system::error_code ec) {
      if (!ec && *alive) storyCheck(run, tries + 1);
    });
    return;
  }
  broadcast(
      {{"t", "storyCheck"}, {"name", run->story.name}, {"pass", everyOne}, {"phones", phones}});
}

// ---------------------------------------------------------------- bug reports

Json Rig::inputTarget(RigPhone& phone, const Json& command) {
  // Describes the touched view by its features, since a replay builds its own scene and has to
  // find the view there by that description. The result is null when the page or the view is not
  // there.
  Page* page = phone.page(textOf(command, "page"));
  const Json node = command.value("node", Json());
  if (page == nullptr || !node.is_number_unsigned()) return nullptr;
  const ui::Scene& scene = page->context().scene;
  const ui::View* view = scene.find(node.get<ui::NodeId>());
  return view != nullptr ? describeView(scene, *view) : Json();
}

// Keeps the input together with its description and the page as it looks at the moment of the
// call. Phones that are not drawn leave no record.
void Rig::recordInput(RigPhone& phone, const Json& command, const Json& target) {
  if (!phone.profile().drawn) return;
  Page* page = phone.page(textOf(command, "page"));
  sessions_[phone.id()].record(phone.nowMs(), command, target,
                               page != nullptr ? page->context().scene.snapshot() : Json());
}

// Bundles the phone's description, its cache, the logged panels, the recorded steps and the
// current scenes into one file for the asking browser. A phone without a log or recorded input
// gets an empty object or list in its place.
void Rig::exportSession(RigPhone& phone, const std::shared_ptr<BrowserConnection>& to) {
  Json scenes = Json::object();
  for (const std::string& name : phone.pageNames())
    scenes[name] = phone.page(name)->context().scene.snapshot();
  auto log = logs_.find(phone.id());
  auto session = sessions_.find(phone.id());
  const Json file =
      sessionFile(phone.describe(), phone.cacheJson(),
                  log != logs_.end() ? log->second.panels() : Json::object(),
                  session != sessions_.end() ? session->second.steps() : Json::array(), scenes);
  // Logged texts may contain bytes that are not valid UTF-8; dump would throw on them by default,
  // and here they are replaced instead.
  to->send(Json{{"t", "session"}, {"phone", phone.id()}, {"file", file}}.dump(
      -1, ' ', false, Json::error_handler_t::replace));
}

struct Rig::ReplayRun {
  // Kept by shared pointer through all steps of a replay. It draws its generation from the same
  // counter as the stories, so either kind of run ends the other.
  Replay replay;
  int generation = 0;
  int phone = 0;
  int skipped = 0;
};

void Rig::replaySession(const Json& file, const std::shared_ptr<BrowserConnection>& from) {
  // Parsed before anything is touched, so a file that does not fit leaves the present room
  // standing.
  auto parsed = parseReplay(file);
  if (auto* problem = std::get_if<std::string>(&parsed)) {
    from->send(Json{{"t", "replay"}, {"state", "failed"}, {"text", *problem}}.dump());
    return;
  }
  // The room starts over with the session's phone alone, as a story does;
  // a story opened meanwhile ends the replay.
  auto run = std::make_shared<ReplayRun>();
  run->replay = std::move(std::get<Replay>(parsed));
  run->generation = ++storyGeneration_;
  setBulkCount(0);
  std::vector<int> drawn;
  for (const auto& [id, p] : phones_) {
    if (p->profile().drawn) drawn.push_back(id);
  }
  for (int id : drawn) removePhone(id);
  run->phone = addPhone(run->replay.profile)->id();
  broadcast({{"t", "replay"}, {"state", "running"}, {"steps", run->replay.steps.size()}});
  replayStep(run, 0, 0);
}

// Carries out one step and goes on to the next. `tries` counts the looks for the current step; 0
// means that its recorded pause is still to come. The replay ends silently if its phone is removed
// or another run takes over.
void Rig::replayStep(std::shared_ptr<ReplayRun> run, std::size_t next, int tries) {
  if (run->generation != storyGeneration_) return;
  auto it = phones_.find(run->phone);
  if (it == phones_.end()) return;
  if (next == run->replay.steps.size()) return replayDone(run);
  RigPhone& phone = *it->second;
  const ReplayStep& step = run->replay.steps[next];
  const auto later = [this, run, next](int again, std::int64_t ms) {
    auto timer = std::make_shared<boost::asio::steady_timer>(io_, std::chrono::milliseconds(ms));
    timer->async_wait(
        [this, run, next, again, timer, alive = alive_](boost::system::error_code ec) {
          if (!ec && *alive) replayStep(run, again < 0 ? next + 1 : next, std::max(again, 0));
        });
  };
  // The recorded pause first, then a wait for the view to show up (a reply
  // may still be on its way), for as long as kReplayLookTries allow.
  if (tries == 0 && step.afterMs > 0) return later(1, step.afterMs);
  Page* page = phone.page(step.page);
  const ui::View* view =
      page != nullptr ? findDescribed(page->context().scene, step.target) : nullptr;
  if (view == nullptr) {
    if (tries < kReplayLookTries) return later(tries + 1, 200);
    // A view that does not turn up costs only its own step; the miss is counted and logged with
    // the step's number, starting at 1.
    ++run->skipped;
    phoneEvent(phone, {{"kind", "info"},
                       {"text", "replay step " + std::to_string(next + 1) + ": nothing like " +
                                    step.target.dump() + " on " + step.page}});
    return replayStep(run, next + 1, 0);
  }
  // Built with the node id of the present scene, as ids from the recorded session need not match.
  // The fields have the names that inputTarget, handleInput and recordInput read.
  Json command = {{"page", step.page}, {"node", view->id()}, {"action", step.action}};
  if (step.action == "textChange") command["text"] = step.text;
  if (step.action == "scroll") command["offset"] = step.offset;
  // The target is described before the input is handled, because the input may change or remove
  // the view. recordInput comes afterwards, so the recorded snapshot shows the result, and a
  // replay can itself be exported as a session.
  const Json target = inputTarget(phone, command);
  handleInput(phone, command);
  recordInput(phone, command, target);
  replayStep(run, next + 1, 0);
}

// "steps" counts all steps of the file, the skipped ones included: 10 steps with 2 skipped means
// that 8 were carried out.
void Rig::replayDone(std::shared_ptr<ReplayRun> run) {
  broadcast({{"t", "replay"},
             {"state", "done"},
             {"steps", run->replay.steps.size()},
             {"skipped", run->skipped}});
}

}  // namespace tulva::rig
