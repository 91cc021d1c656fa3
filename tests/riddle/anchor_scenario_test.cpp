// The streamer's riddle from start to lucky watchers, driven through the
// script runner against the real overlay page: what the transcript shows is
// what a host and the service would see.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "headless/script_runner.h"
#include "overlay/tulva_active_main.h"

namespace tulva::overlay::riddle_test {
namespace {

// Transcripts keep the order in which fields were written.
using Json = nlohmann::ordered_json;

// Groups the runner's output by event: a {"step":N} record opens the group for script line N, and
// the records after it belong to that event until the next step record.
struct Transcript {
  int status = 0;
  std::vector<Json> records;
  std::string text;

  // Records printed for the event on `line`.
  std::vector<Json> at(int line) const {
    std::vector<Json> found;
    bool inside = false;
    for (const Json& r : records) {
      if (r.contains("step")) {
        // Set anew at every step record, so records before the first one belong to no line.
        inside = r["step"] == line;
        continue;
      }
      if (inside) found.push_back(r);
    }
    return found;
  }
  std::vector<std::string> screenAt(int line) const {
    for (const Json& r : at(line)) {
      if (r.contains("screen")) return r["screen"].get<std::vector<std::string>>();
    }
    return {"<no screen>"};
  }
  std::vector<Json> requestsAt(int line) const {
    std::vector<Json> found;
    for (const Json& r : at(line)) {
      if (r.contains("request")) found.push_back(r["request"]);
    }
    return found;
  }
};

// Runs `lines` (one event each) through the script runner on a fresh host.
struct Run {
  Transcript t;
  // Kept alive after the run so that a test can still ask it for the page and look at the page's
  // state.
  std::unique_ptr<headless::ScriptRunner> runner;
  std::ostringstream out;
};

// Feeds all events to one runner and parses what it printed. Entry i of the list becomes script
// line i + 1, the number that at() and its callers use, so an entry must not contain a newline
// itself; dump() without an indent gives none.
std::unique_ptr<Run> runScript(const std::vector<std::string>& lines) {
  // On the heap, since the runner writes to run->out: returning the pointer leaves the stream at
  // the same address.
  auto run = std::make_unique<Run>();
  std::string script;
  for (const std::string& line : lines) script += line + "\n";
  run->runner = std::make_unique<headless::ScriptRunner>(run->out);
  std::istringstream in(script);
  run->t.status = run->runner->run(in);
  run->t.text = run->out.str();
  std::istringstream records(run->t.text);
  for (std::string line; std::getline(records, line);) run->t.records.push_back(Json::parse(line));
  return run;
}

// The tests hand this record to show both as text (dump) and as an object, and expect its _id back
// in the request forms.
const Json kTag = {{"_id", "t9"},
                   {"t", 3},
                   {"ads",
                    {{"t", 3},
                     {"title", "猜一字"},
                     {"riddleTips", "千里相逢"},
                     {"riddleAnswer", "重"},
                     {"participatePrice", 0}}}};

std::string pollReply(const Json& data) {
  return Json{{"reply",
               {{"url", "streamer/hy_tag/get_specific_participant"},
                {"body", {{"status", 0}, {"data", data}}}}}}
      .dump();
}

// Compares whole screen entries, not parts of them: "5" is not found in an entry "15", so a check
// that a number is absent is exact.
bool contains(const std::vector<std::string>& screen, const std::string& text) {
  return std::find(screen.begin(), screen.end(), text) != screen.end();
}

// Gives "yes" on a match and otherwise the URL itself, so a failed EXPECT_EQ prints the URL that
// was really used. The size check comes first because url.size() - suffix.size() would wrap round
// for a shorter URL.
std::string endsWith(const Json& request, const std::string& suffix) {
  const std::string url = request.value("url", "");
  return url.size() >= suffix.size() &&
                 url.compare(url.size() - suffix.size(), suffix.size(), suffix) == 0
             ? "yes"
             : url;
}

// Walks the whole path from show to close. The numbers passed to at() and its helpers are the
// script lines noted beside the events, so an event added in the middle shifts all later ones.
TEST(AnchorScenario, TheStreamerEndsTheRiddleDrawsAndClosesTheLuckyWatchers) {
  const Json guessers = {{{"nickname", "小明"}, {"avatar", "http://cdn.test/m.png"}},
                         {{"nickname", "小红"}, {"avatar", "http://cdn.test/h.png"}}};
  // Only one of the two guessers is lucky, so 小明 on the screen tells the list of right guessers
  // from the list of lucky watchers.
  const Json lucky = {{{"nickname", "小红"}, {"avatar", "http://cdn.test/h.png"}}};
  const std::vector<std::string> lines = {
      R"({"cache":{"TULVA_CONFIG_STREAMER_TOKEN":"tok-1"}})",  // 1
      R"({"open":"overlay"})",                                 // 2
      Json{{"call", "show"}, {"args", {kTag.dump()}}}.dump(),  // 3
      Json{{"reply",
            {{"url", "streamer/hy_tag/get_specific_participant"},
             {"body",
              {{"status", 0},
               {"data", {{"count", 6}, {"guessCount", 2}, {"guessUserList", guessers}}}}}}}}
          .dump(),                                                                   // 4
      R"({"dump":"screen"})",                                                        // 5
      R"({"tap":{"text":"猜中名单"}})",                                              // 6
      R"({"dump":"screen"})",                                                        // 7
      R"({"tap":{"image":"TULVA_ICON_RIDDLE_CLOSE","nth":-1}})",                     // 8
      R"({"tap":{"text":"结束互动"}})",                                              // 9
      R"({"reply":{"url":"streamer/hy_tag/modify_specific","body":{"status":0}}})",  // 10
      Json{{"reply",
            {{"url", "streamer/hy_tag/get_specific_participant"},
             {"body",
              {{"status", 0},
               {"data",
                {{"count", 6},
                 {"guessCount", 2},
                 {"riddleStatus", 2},
                 {"guessUserList", guessers}}}}}}}}
          .dump(),                                            // 11
      R"({"dump":"screen"})",                                 // 12
      R"({"tap":{"text":"开奖"}})",                           // 13
      R"({"type":{"hint":"输入奖品名称","text":"签名照"}})",  // 14
      R"({"type":{"hint":"输入抽奖人数","text":"5"}})",       // 15
      R"({"dump":"screen"})",                                 // 16
      R"({"tap":{"text":"开奖","nth":-1}})",                  // 17
      R"({"advance":1000})",                                  // 18
      Json{{"reply",
            {{"url", "streamer/hy_tag/set_specific_reward"},
             {"body", {{"status", 0}, {"data", lucky}}}}}}
          .dump(),                                                // 19
      R"({"dump":"screen"})",                                     // 20
      R"({"advance":2000})",                                      // 21
      R"({"dump":"screen"})",                                     // 22
      R"({"tap":{"text":"猜中观众"}})",                           // 23
      R"({"dump":"screen"})",                                     // 24
      R"({"tap":{"image":"TULVA_ICON_RIDDLE_CLOSE","nth":-1}})",  // 25
      R"({"dump":"screen"})",                                     // 26
      R"({"advance":60000})",                                     // 27
  };
  const auto run = runScript(lines);
  const Transcript& t = run->t;
  // Stops here on failure: if an event could not be carried out, the checks by line below would
  // mislead.
  ASSERT_EQ(t.status, 0) << t.text;

  // Show: one poll at once, token first.
  const auto shown = t.requestsAt(3);
  ASSERT_EQ(shown.size(), 1u) << t.text;
  EXPECT_EQ(endsWith(shown[0], "streamer/hy_tag/get_specific_participant"), "yes");
  // Compared as text, which also fixes the field order, because ordered_json keeps the order in
  // which the fields were written.
  EXPECT_EQ(shown[0]["form"].dump(), R"({"streamer_token":"tok-1","_id":"t9"})");

  const auto running = t.screenAt(5);
  for (const char* text : {"猜一字", "提示:(千里相逢)", "谜底:", "重", "已猜总数", "6", "猜对次数",
                           "2", "猜中名单", "结束互动"}) {
    EXPECT_TRUE(contains(running, text)) << text << "\n" << t.text;
  }

  const auto guessList = t.screenAt(7);
  for (const char* text : {"猜中观众", "1.", "小明", "2.", "小红"}) {
    EXPECT_TRUE(contains(guessList, text)) << text;
  }

  const auto end = t.requestsAt(9);
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0]["form"].dump(), R"({"streamer_token":"tok-1","_id":"t9","tagStatus":2})");
  ASSERT_EQ(t.requestsAt(10).size(), 1u) << "one poll after the end";

  const auto ended = t.screenAt(12);
  EXPECT_TRUE(contains(ended, "开奖"));
  EXPECT_TRUE(contains(ended, "猜谜已结束"));
  EXPECT_TRUE(contains(ended, "[TULVA_ICON_RIDDLE_CLOSE]"));
  EXPECT_FALSE(contains(ended, "结束互动"));

  const auto settings = t.screenAt(16);
  EXPECT_TRUE(contains(settings, "抽奖设置"));
  EXPECT_TRUE(contains(settings, "签名照"));
  EXPECT_TRUE(contains(settings, "2")) << "5 is lowered to the 2 right guessers";
  EXPECT_FALSE(contains(settings, "5"));

  const auto reward = t.requestsAt(17);
  ASSERT_EQ(reward.size(), 1u);
  EXPECT_EQ(endsWith(reward[0], "streamer/hy_tag/set_specific_reward"), "yes");
  EXPECT_EQ(reward[0]["form"].dump(),
            R"({"streamer_token":"tok-1","_id":"t9","title":"签名照","count":2})");

  const auto drawing = t.screenAt(20);
  EXPECT_TRUE(contains(drawing, "[TULVA_GIF_RIDDLE_LAST]")) << t.text;
  EXPECT_FALSE(contains(drawing, "幸运观众")) << "the list waits for the animation";

  const auto luckyScreen = t.screenAt(22);
  EXPECT_TRUE(contains(luckyScreen, "幸运观众"));
  EXPECT_TRUE(contains(luckyScreen, "小红"));
  EXPECT_FALSE(contains(luckyScreen, "小明"));
  EXPECT_TRUE(contains(luckyScreen, "[TULVA_ICON_RIDDLE_BACKGROUND_SWITCH]"));

  const auto switched = t.screenAt(24);
  EXPECT_TRUE(contains(switched, "小明"));

  EXPECT_TRUE(t.screenAt(26).empty()) << t.text;
  EXPECT_TRUE(t.requestsAt(25).empty()) << "after a lottery no close request";
  EXPECT_TRUE(t.requestsAt(27).empty()) << "no polling after the end";
  auto* page = dynamic_cast<OverlayPage*>(run->runner->page());
  // dynamic_cast gives null for a page of another type, so this must hold before page is used. The
  // empty table then shows that no id is left registered.
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->active_main.currentIDTable().empty());
}

TEST(AnchorScenario, TheServiceEndsTheRiddleWithNobodyRightAndTheStreamerClosesIt) {
  const std::vector<std::string> lines = {
      R"({"cache":{"TULVA_CONFIG_STREAMER_TOKEN":"tok-1"}})",             // 1
      R"({"open":"overlay"})",                                            // 2
      Json{{"call", "show"}, {"args", {kTag}}}.dump(),                    // 3
      pollReply({{"count", 4}}),                                          // 4
      R"({"advance":10000})",                                             // 5
      pollReply({{"count", 9}, {"guessCount", 0}, {"riddleStatus", 2}}),  // 6
      R"({"dump":"screen"})",                                             // 7
      R"({"tap":{"text":"开奖"}})",                                       // 8
      R"({"dump":"screen"})",                                             // 9
      R"({"advance":30000})",                                             // 10
      R"({"tap":{"image":"TULVA_ICON_RIDDLE_CLOSE"}})",                   // 11
      R"({"dump":"screen"})",                                             // 12
  };
  const auto run = runScript(lines);
  const Transcript& t = run->t;
  ASSERT_EQ(t.status, 0) << t.text;
  ASSERT_EQ(t.requestsAt(5).size(), 1u) << "the 10-s poll";

  const auto ended = t.screenAt(7);
  EXPECT_TRUE(contains(ended, "9"));
  EXPECT_TRUE(contains(ended, "猜谜已结束"));
  EXPECT_TRUE(contains(ended, "[TULVA_ICON_RIDDLE_BUTTON_GREY]"));
  // Whole dumps are compared, so any visible change made by the tap would fail here.
  EXPECT_EQ(t.screenAt(9), ended) << "a grey 开奖 does nothing";
  EXPECT_TRUE(t.requestsAt(10).empty()) << "no polling after the end";

  // No lottery was held, so closing the panel must tell the service.
  const auto close = t.requestsAt(11);
  ASSERT_EQ(close.size(), 1u);
  EXPECT_EQ(endsWith(close[0], "streamer/hy_tag/delete_specific"), "yes");
  EXPECT_EQ(close[0]["form"].dump(), R"({"streamer_token":"tok-1","_id":"t9"})");
  EXPECT_TRUE(t.screenAt(12).empty()) << t.text;
  auto* page = dynamic_cast<OverlayPage*>(run->runner->page());
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->active_main.currentIDTable().empty());
}

TEST(AnchorScenario, AFailedDrawComesBackFilledInAndTheRetryShowsTheLuckyWatchers) {
  const std::vector<std::string> lines = {
      R"({"cache":{"TULVA_CONFIG_STREAMER_TOKEN":"tok-1"}})",  // 1
      R"({"open":"overlay"})",                                 // 2
      Json{{"call", "show"}, {"args", {kTag.dump()}}}.dump(),  // 3
      pollReply({{"count", 9},
                 {"guessCount", 1},
                 {"riddleStatus", 2},
                 {"guessUserList", {{{"nickname", "阿强"}, {"avatar", ""}}}}}),             // 4
      R"({"tap":{"text":"开奖"}})",                                                         // 5
      R"({"type":{"hint":"输入奖品名称","text":"抱枕"}})",                                  // 6
      R"({"type":{"hint":"输入抽奖人数","text":"1"}})",                                     // 7
      R"({"tap":{"text":"开奖"}})",                                                         // 8
      R"({"advance":500})",                                                                 // 9
      R"({"reply":{"url":"streamer/hy_tag/set_specific_reward","error":{"status":502}}})",  // 10
      R"({"advance":100})",                                                                 // 11
      R"({"dump":"screen"})",                                                               // 12
      R"({"advance":1500})",                                                                // 13
      R"({"tap":{"text":"开奖"}})",                                                         // 14
      R"({"reply":{"url":"streamer/hy_tag/set_specific_reward","body":{"status":0,"data":[{"nickname":"阿强","avatar":""}]}}})",  // 15
      R"({"advance":2999})",   // 16
      R"({"dump":"screen"})",  // 17
      R"({"advance":1})",      // 18
      R"({"dump":"screen"})",  // 19
  };
  const auto run = runScript(lines);
  const Transcript& t = run->t;
  ASSERT_EQ(t.status, 0) << t.text;

  const auto refilled = t.screenAt(12);
  for (const char* text : {"抽奖设置", "抱枕", "1", "网络请求失败"}) {
    EXPECT_TRUE(contains(refilled, text)) << text << "\n" << t.text;
  }
  EXPECT_FALSE(contains(refilled, "[TULVA_GIF_RIDDLE_LAST]"));

  // Nothing is typed between the failure and this tap, so title and count come from the inputs
  // that the panel kept.
  const auto retry = t.requestsAt(14);
  ASSERT_EQ(retry.size(), 1u);
  EXPECT_EQ(retry[0]["form"].dump(),
            R"({"streamer_token":"tok-1","_id":"t9","title":"抱枕","count":1})");
  EXPECT_FALSE(contains(t.screenAt(17), "幸运观众")) << "the retry's own 3 s";
  const auto lucky = t.screenAt(19);
  EXPECT_TRUE(contains(lucky, "幸运观众"));
  EXPECT_TRUE(contains(lucky, "阿强"));
}

}  // namespace
}  // namespace tulva::overlay::riddle_test
