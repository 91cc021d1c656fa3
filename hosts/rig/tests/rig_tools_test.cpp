// The rig's developer tools: the room's clock, the saved set-up file, the
// story files, and the checks on the messages that drive them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "rig_clock.h"
#include "rig_commands.h"
#include "rig_scene_reading.h"
#include "rig_session.h"
#include "rig_setup_store.h"
#include "rig_stories.h"
#include "ui/build.h"

namespace tulva::rig {
namespace {

// RigClock::advance() runs due callbacks itself before it returns, so the list is read right after
// the jump without running the io context again.
TEST(RigClock, PausedTimeStandsAndAJumpFiresEachTimerAtItsOwnDueTime) {
  boost::asio::io_context io;
  RigClock clock(io);
  // Pausing before start is read keeps every later figure exact, since only advance() then moves
  // the time.
  clock.setPaused(true);
  const std::int64_t start = clock.nowMs();
  using Fire = std::pair<std::string, std::int64_t>;
  std::vector<Fire> fired;
  clock.start(30000, 0, [&] { fired.push_back({"end", clock.nowMs() - start}); });
  clock.start(1000, 1000, [&] { fired.push_back({"tick", clock.nowMs() - start}); });
  // This timer would be due at 5000, well inside the jump below, so its absence from the 31
  // firings is what proves the cancel.
  const auto cancelled = clock.start(5000, 0, [&] { fired.push_back({"cancelled", 0}); });
  clock.cancel(cancelled);
  // The context has to run here, or a timer wrongly left going in real time would have no chance
  // to show itself.
  io.run_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(fired.empty()) << "a paused clock fires nothing";
  EXPECT_EQ(clock.nowMs(), start);

  clock.advance(30500);
  // The ticks at 1000, 2000 and so on to 30000 make 30, and the end makes 31. The last 500 ms fire
  // nothing, as the next tick is due at 31000. The assertion stops the test before the indexes
  // below could run past the list.
  ASSERT_EQ(fired.size(), 31u);
  // A callback that reads the clock sees its own due time, not the end of the jump: fired[0] holds
  // 1000 and fired[28] holds 29000.
  for (int i = 0; i < 29; ++i) EXPECT_EQ(fired[i], Fire("tick", (i + 1) * 1000));
  // Equal due times keep the order the timers were started in.
  EXPECT_EQ(fired[29], Fire("end", 30000));
  EXPECT_EQ(fired[30], Fire("tick", 30000));
  // After the last callback the clock still goes on to the end of the jump, 500 ms past the last
  // due time.
  EXPECT_EQ(clock.nowMs(), start + 30500);
}

TEST(RigClock, ARepeatingTimerCatchesUpAtMostTheCapInOneJump) {
  boost::asio::io_context io;
  RigClock clock(io);
  clock.setPaused(true);
  int ticks = 0;
  const auto poll = clock.start(10000, 10000, [&] { ++ticks; });
  // A day holds 8640 periods of ten seconds, so the jump asks for far more firings than the cap
  // lets through.
  clock.advance(24LL * 3600 * 1000);
  EXPECT_EQ(ticks, RigClock::kMaxCatchUp);
  // The cap drops the periods that were missed, not the timer, which must still be running.
  EXPECT_TRUE(clock.pending(poll));
  clock.advance(10000);  // back in step: the next period fires once
  EXPECT_EQ(ticks, RigClock::kMaxCatchUp + 1);
}

TEST(RigClock, RunsFasterAtAHigherRate) {
  boost::asio::io_context io;
  RigClock clock(io);
  clock.setRate(60);
  bool fired = false;
  const std::int64_t start = clock.nowMs();
  clock.start(3000, 0, [&] { fired = true; });  // 50 ms of real time
  // At the normal rate 3000 ms could not pass within this window, so a firing shows that the rate
  // is applied. The window is eight times the 50 ms needed, which leaves room for a slow machine.
  io.run_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(fired);
  // Only a lower bound can be checked, because this clock is not paused and goes on running after
  // the timer has fired.
  EXPECT_GE(clock.nowMs() - start, 3000);
}

// A phone that parseSetup accepts and that is written back unchanged. The refusal cases below each
// spoil one part of it, so it must stay valid: the page under "shown", for instance, has to be
// among "pages".
Json savedPhone() {
  return {{"role", "watcher"},
          {"uid", "watcher1"},
          {"os", "android"},
          {"layout", "landscape"},
          {"loggedIn", true},
          {"roomId", "200"},
          {"pages", {"overlay", "lottery"}},
          {"shown", {{"lottery", "t42"}}},
          {"panels", {{"tab", "push"}, {"inspector", true}}}};
}

TEST(SetupStore, KeepsThePhonesAcrossARestartAndSetsABrokenFileAside) {
  namespace fs = std::filesystem;
  // The process id keeps test processes that run at the same time out of each other's directory.
  // Clearing it first removes what an earlier process with the same id may have left.
  const fs::path dir = fs::temp_directory_path() / ("tulva-setup-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  SetupStore store(dir.string());
  auto parsed = parseSetup({{"version", 1}, {"phones", {savedPhone()}}});
  // The parse functions here return either the value or a text saying what is wrong. The text
  // after << is only evaluated when the assertion fails, so taking the string out of the variant
  // does not throw on success.
  ASSERT_TRUE(std::holds_alternative<std::vector<SavedPhone>>(parsed))
      << std::get<std::string>(parsed);
  ASSERT_TRUE(store.save(std::get<std::vector<SavedPhone>>(parsed)));

  std::string problem;
  // A second store on the same directory stands for the restart: it can know the phones only from
  // the file.
  auto loaded = SetupStore(dir.string()).load(&problem);
  ASSERT_TRUE(loaded.has_value()) << problem;
  ASSERT_EQ(loaded->size(), 1u);
  // Comparing the whole document covers every key of the phone, including those with no check of
  // their own below.
  EXPECT_EQ(setupDocument(*loaded)["phones"][0], savedPhone());
  EXPECT_EQ((*loaded)[0].profile.layout, Layout::landscape);
  EXPECT_EQ((*loaded)[0].profile.os, platform::Os::android);

  // The text is valid JSON with an unknown role, so it is the content check that refuses it and
  // not the JSON parser. The temporary stream closes at the end of the statement, so the file is
  // complete before load() reads it.
  std::ofstream(store.file()) << "{\"version\": 1, \"phones\": [{\"role\": \"boss\"}]}";
  EXPECT_FALSE(store.load(&problem).has_value());
  EXPECT_NE(problem.find("role"), std::string::npos) << problem;
  // A refused file is moved to the .bad name: its content is kept for a person to look at, and the
  // next load finds nothing saved.
  EXPECT_TRUE(fs::exists(store.file() + ".bad"));
  EXPECT_FALSE(fs::exists(store.file()));
  // The text of the failed load is still in here and has to go before the check that a missing
  // file leaves it empty.
  problem.clear();
  EXPECT_FALSE(store.load(&problem).has_value());  // nothing saved: no complaint
  EXPECT_TRUE(problem.empty());
  fs::remove_all(dir);
}

TEST(SetupStore, RefusesFilesThatWouldBuildAnImpossibleRoom) {
  // Builds a document with one phone in which a single key is replaced, so that a refusal can only
  // come from that key.
  auto with = [](const char* key, Json value) {
    Json phone = savedPhone();
    phone[key] = std::move(value);
    return Json{{"version", 1}, {"phones", {phone}}};
  };
  // The cases go from the document's own shape, through ids with characters such as slashes and
  // spaces, to values of the wrong type or length. A new rule in parseSetup needs its case here.
  const Json cases[] = {
      Json::array(),
      {{"version", 2}, {"phones", Json::array()}},
      {{"version", 1}, {"phones", {savedPhone(), savedPhone()}}},  // one account on two phones
      with("uid", "../../etc"),
      with("uid", ""),
      with("layout", "sideways"),
      with("roomId", "200; drop"),
      with("pages", {"settings"}),
      with("loggedIn", "yes"),
      with("shown", {{"console", "t42"}}),  // a page the phone does not open
      with("shown", {{"lottery", "t/../42"}}),
      with("panels", {{"tab", Json::array()}}),
      with("panels", {{"note", std::string(100, 'x')}}),
  };
  for (const Json& document : cases) {
    EXPECT_TRUE(std::holds_alternative<std::string>(parseSetup(document))) << document.dump();
  }
}

TEST(Stories, AStoryReadsAsTheRoomItSetsUp) {
  // The first phone has no uid and the first crowd group no balance, so that the checks below can
  // tell a missing value from a given one.
  const Json document = {
      {"title", "投票平票"},
      {"phones",
       {{{"role", "streamer"}, {"pages", {"overlay"}}},
        {{"role", "watcher"}, {"uid", "watcher8"}, {"os", "android"}, {"layout", "portraitFull"}}}},
      {"interaction", {{"resource", "vote"}, {"end", true}}},
      {"crowd", {{{"count", 3}, {"answer", 0}}, {{"count", 3}, {"answer", 1}, {"balance", 0}}}}};
  auto parsed = parseStory("vote-tie", document);
  ASSERT_TRUE(std::holds_alternative<Story>(parsed)) << std::get<std::string>(parsed);
  const Story& story = std::get<Story>(parsed);
  EXPECT_EQ(story.resource, "vote");
  EXPECT_TRUE(story.end);
  ASSERT_EQ(story.phones.size(), 2u);
  // A missing uid stays empty in the parsed story instead of being filled in by the parser.
  EXPECT_FALSE(story.phones[0].uid.has_value());
  EXPECT_EQ(story.phones[1].layout, Layout::portraitFull);
  ASSERT_EQ(story.crowd.size(), 2u);
  // A balance of 0 that is written down must survive. Only a missing one becomes 1000, so the
  // parser may not treat zero as absent.
  EXPECT_EQ(story.crowd[1].balance, 0);
  EXPECT_EQ(story.crowd[0].balance, 1000);

  // The checks are added to a copy of a story already known to parse, so a failure from here on
  // lies in the "expect" part.
  Json checked = document;
  checked["phones"][1]["expect"] = {
      {"texts", {"已结束"}}, {"screenshot", {{"file", "tie-watcher.png"}, {"tolerance", 0.05}}}};
  auto withChecks = parseStory("vote-tie", checked);
  ASSERT_TRUE(std::holds_alternative<Story>(withChecks)) << std::get<std::string>(withChecks);
  const StoryPhone& watcher = std::get<Story>(withChecks).phones[1];
  EXPECT_EQ(watcher.expectTexts, std::vector<std::string>{"已结束"});
  EXPECT_EQ(watcher.expectScreenshot, "tie-watcher.png");
  EXPECT_DOUBLE_EQ(watcher.screenshotTolerance, 0.05);
}

// A person reads what is shown: hidden views and what lies under them are
// not on the screen, and a view is found again by its kind, tag and text.
TEST(SceneReading, ReadsTheScreenAndFindsAViewByWhatItShows) {
  // The scene needs a clock, but nothing here may depend on time: it stays at 0, and a started
  // timer gets an id while its callback is never run.
  struct StillClock : platform::Clock {
    std::int64_t nowMs() const override { return 0; }
    platform::TimerId startTimer(std::int64_t, bool, std::function<void()>) override { return 1; }
    void cancelTimer(platform::TimerId) override {}
  } clock;
  ui::Scene scene(clock);
  // The three rows share kind and tag, so only their text tells them apart. They lie at heights 0,
  // 40 and 80 and do not overlap, so none is covered by another.
  ui::View* row = ui::view(scene.root()).at({0, 0, 100, 40}).tag("row");
  ui::label(*row, "晴天", {}).at({0, 0, 50, 40});
  ui::View* other = ui::view(scene.root()).at({0, 40, 100, 40}).tag("row");
  ui::label(*other, "稻香", {}).at({0, 0, 50, 40});
  ui::View* hidden = ui::view(scene.root()).at({0, 80, 100, 40}).tag("row");
  ui::label(*hidden, "七里香", {}).at({0, 0, 50, 40});
  // Only the row is hidden, not its label, yet the label's text must vanish from the screen with
  // it.
  hidden->setHidden(true);

  EXPECT_EQ(visibleTexts(scene), (std::vector<std::string>{"晴天", "稻香"}));
  // The row has no text of its own: describeView takes it from the label inside.
  const Json described = describeView(scene, *other);
  EXPECT_EQ(described, Json({{"kind", "view"}, {"tag", "row"}, {"text", "稻香"}}));
  EXPECT_EQ(findDescribed(scene, described), other);
  // An empty text asks for nothing: both visible rows match by kind and tag, and the first one
  // added is returned.
  EXPECT_EQ(findDescribed(scene, {{"kind", "view"}, {"tag", "row"}, {"text", ""}}), row);
  EXPECT_EQ(findDescribed(scene, {{"kind", "view"}, {"tag", "row"}, {"text", "七里香"}}), nullptr);
  // The text is on the screen, but the tag belongs to the row and not to its label. Kind and tag
  // must match on the same view.
  EXPECT_EQ(findDescribed(scene, {{"kind", "label"}, {"tag", "row"}, {"text", "晴天"}}), nullptr);
}

TEST(Stories, BrokenStoriesSayWhatIsWrong) {
  const Json phone = {{"role", "watcher"}};
  // The field "mentions" is a piece of the message that names the faulty part. Searching for it,
  // rather than comparing whole messages, leaves the wording free to change.
  struct Case {
    Json document;
    const char* mentions;
  };
  // Some phones leave out the role and are still reported for another key, so a missing role is no
  // error. The crowd is also limited as a whole: groups of 150 and 60 make 210 and are refused.
  const Case cases[] = {
      {{{"phones", {phone}}}, "title"},
      {{{"title", "x"}, {"phones", Json::array()}}, "phones"},
      {{{"title", "x"}, {"phones", {{{"role", "admin"}}}}}, "role"},
      {{{"title", "x"}, {"phones", {{{"role", "streamer"}}, {{"role", "streamer"}}}}}, "streamer"},
      {{{"title", "x"}, {"phones", {{{"uid", "a b"}}}}}, "uid"},
      {{{"title", "x"}, {"phones", {phone}}, {"interaction", {{"resource", "quiz"}}}}, "resource"},
      {{{"title", "x"}, {"phones", {phone}}, {"crowd", {{{"count", 1}, {"answer", 0}}}}},
       "interaction"},
      {{{"title", "x"}, {"phones", {phone}}, {"crowd", {{{"count", 201}}}}}, "count"},
      {{{"title", "x"}, {"phones", {phone}}, {"crowd", {{{"count", 150}}, {{"count", 60}}}}},
       "crowd"},
      {{{"title", "x"}, {"phones", {phone}}, {"lottery", {{"winners", 0}}}}, "winners"},
      {{{"title", "x"}, {"phones", {{{"expect", {{"texts", {""}}}}}}}}, "expected text"},
      {{{"title", "x"}, {"phones", {{{"expect", {{"screenshot", {{"file", "../a.png"}}}}}}}}},
       "screenshot.file"},
      {{{"title", "x"},
        {"phones", {{{"expect", {{"screenshot", {{"file", "a.png"}, {"tolerance", 2}}}}}}}}},
       "tolerance"},
  };
  for (const Case& c : cases) {
    auto parsed = parseStory("x", c.document);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.document.dump();
    EXPECT_NE(std::get<std::string>(parsed).find(c.mentions), std::string::npos)
        << std::get<std::string>(parsed);
  }
}

// The gallery's files are the ones the browser tests open: every one parses.
TEST(Stories, EveryStoryInTheGalleryParses) {
  std::vector<std::string> problems;
  const auto stories = loadStories(TULVA_RIG_STORIES_DIR, &problems);
  EXPECT_TRUE(problems.empty()) << problems.front();
  // Without a lower limit, a directory that holds no stories could pass this test.
  EXPECT_GE(stories.size(), 4u);
}

TEST(SessionFiles, ASessionPlaysAgainWithItsPhoneAndItsInputsAtTheirPace) {
  SessionRecorder recorder;
  // The two inputs are recorded 60000 ms apart, which gives the shortened pause checked below
  // something to shorten.
  recorder.record(1000, {{"page", "console"}, {"action", "tap"}},
                  {{"kind", "view"}, {"tag", "type_row"}, {"text", "投票"}}, Json::array());
  recorder.record(61000, {{"page", "console"}, {"action", "textChange"}, {"text", "周末"}},
                  {{"kind", "textField"}, {"tag", "title"}, {"text", ""}}, Json::array());
  const Json phone = {{"role", "streamer"},    {"uid", "streamer1"}, {"os", "android"},
                      {"layout", "landscape"}, {"loggedIn", true},   {"roomId", "200"}};
  const Json file = sessionFile(phone, Json::object(), Json::object(), recorder.steps(), {});
  auto parsed = parseReplay(file);
  ASSERT_TRUE(std::holds_alternative<Replay>(parsed)) << std::get<std::string>(parsed);
  const Replay& replay = std::get<Replay>(parsed);
  EXPECT_EQ(replay.profile.uid, "streamer1");
  EXPECT_EQ(replay.profile.os, platform::Os::android);
  ASSERT_EQ(replay.steps.size(), 2u);
  EXPECT_EQ(replay.steps[0].target["text"], "投票");
  EXPECT_EQ(replay.steps[1].text, "周末");
  EXPECT_EQ(replay.steps[1].afterMs, 3000) << "a minute's pause is not waited out again";

  // What a file holds of the phone's tokens and sessions: nothing.
  const Json panels = {
      {"net",
       {{{"entry", {{"form", {{"streamer_token", "t0k3n"}, {"t", "1"}}}}}},
        {{"entry",
          {{"body", R"({"data":{"streamerToken":"t0k3n","isNeedAudit":1},"status":0})"}}}}}}};
  // The same token is planted in three places: a setting, a form field, and JSON held as text in a
  // body. Each needs its own handling in sessionFile.
  const Json shared =
      sessionFile(phone, {{"TULVA_CONFIG_STREAMER_TOKEN", "t0k3n"}}, panels, recorder.steps(), {});
  // Searching the whole text for the token's value finds it wherever it might remain, whatever key
  // it stands under.
  EXPECT_EQ(shared.dump().find("t0k3n"), std::string::npos) << shared.dump();
  EXPECT_EQ(shared["panels"]["net"][0]["entry"]["form"]["t"], "1");
  // The body is a string that holds JSON, so it is parsed again. This also shows that removing the
  // token left it well formed and kept its neighbours.
  const Json body = Json::parse(shared["panels"]["net"][1]["entry"]["body"].get<std::string>());
  EXPECT_EQ(body["data"]["isNeedAudit"], 1);

  auto with = [&](const char* key, Json value) {
    Json changed = file;
    changed[key] = std::move(value);
    return changed;
  };
  // The helper above replaces top-level keys only, so faults inside a step are made on copies of
  // their own.
  Json badStep = file;
  badStep["steps"][0]["page"] = "../console";
  Json noTarget = file;
  noTarget["steps"][0].erase("target");
  const Json broken[] = {with("format", "har"),
                         with("version", 2),
                         with("phone", {{"role", "boss"}}),
                         with("steps", "tap"),
                         badStep,
                         noTarget};
  for (const Json& b : broken) {
    EXPECT_TRUE(std::holds_alternative<std::string>(parseReplay(b))) << b.dump();
  }
}

TEST(ToolCommands, AreCheckedLikeEveryOtherMessage) {
  // The field "ok" is true when commandProblem finds nothing to report, which is why the check
  // below negates has_value().
  struct Case {
    Json message;
    bool ok;
  };
  // The pairs mark the limits: rate 60 passes while 0 and 1000 do not, and "args" may be left out
  // but must be an array when given. A session with nothing but a format passes, so its steps are
  // not checked at this stage.
  const Case cases[] = {
      {{{"t", "clock"}, {"paused", true}}, true},
      {{{"t", "clock"}, {"rate", 60}, {"advanceMs", 30000}}, true},
      {{{"t", "clock"}, {"rate", 0}}, false},
      {{{"t", "clock"}, {"rate", 1000}}, false},
      {{{"t", "clock"}, {"advanceMs", -5}}, false},
      {{{"t", "clock"}, {"advanceMs", 1e12}}, false},
      {{{"t", "story"}, {"name", "vote-tie"}}, true},
      {{{"t", "story"}, {"name", "../setup"}}, false},
      {{{"t", "story"}}, false},
      {{{"t", "panels"}, {"phone", 1}, {"panels", {{"tab", "net"}, {"inspector", true}}}}, true},
      {{{"t", "panels"}, {"phone", 1}, {"panels", "net"}}, false},
      {{{"t", "panels"}, {"phone", 1}, {"panels", {{"tab", {{"deep", 1}}}}}}, false},
      {{{"t", "callEntry"}, {"phone", 1}, {"page", "console"}, {"entry", "history_draw:show"}},
       true},
      {{{"t", "callEntry"}, {"phone", 1}, {"page", "console"}, {"entry", "show"}, {"args", {1}}},
       true},
      {{{"t", "callEntry"}, {"phone", 1}, {"page", "console"}, {"entry", "show"}, {"args", "1"}},
       false},
      {{{"t", "callEntry"}, {"phone", 1}, {"page", "history"}, {"entry", "show"}}, false},
      {{{"t", "callEntry"}, {"phone", 1}, {"page", "console"}}, false},
      {{{"t", "export"}, {"phone", 1}}, true},
      {{{"t", "export"}}, false},
      {{{"t", "replay"}, {"session", {{"format", "tulva-session"}}}}, true},
      {{{"t", "replay"}, {"session", "file.json"}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(!commandProblem(c.message).has_value(), c.ok) << c.message.dump();
  }
}

}  // namespace
}  // namespace tulva::rig
