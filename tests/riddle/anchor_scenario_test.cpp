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

bool contains(const std::vector<std::string>& screen, const std::string& text) {
  return std::find(screen.begin(), screen.end(), text) != screen.end();
}

std::string endsWith(const Json& request, const std::string& suffix) {
  const std::string url = request.value("url", "");
  return url.size() >= suffix.size() &&
                 url.compare(url.size() - suffix.size(), suffix.size(), suffix) == 0
             ? "yes"
             : url;
}

TEST(AnchorScenario, TheStreamerEndsTheRiddleDrawsAndClosesTheLuckyWatchers) {
  const Json tag = {{"_id", "t9"},
                    {"t", 3},
                    {"ads",
                     {{"t", 3},
                      {"title", "猜一字"},
                      {"riddleTips", "千里相逢"},
                      {"riddleAnswer", "重"},
                      {"participatePrice", 0}}}};
  const Json guessers = {{{"nickname", "小明"}, {"avatar", "http://cdn.test/m.png"}},
                         {{"nickname", "小红"}, {"avatar", "http://cdn.test/h.png"}}};
  const Json lucky = {{{"nickname", "小红"}, {"avatar", "http://cdn.test/h.png"}}};
  const std::vector<std::string> lines = {
      R"({"cache":{"TULVA_CONFIG_STREAMER_TOKEN":"tok-1"}})",  // 1
      R"({"open":"overlay"})",                                 // 2
      Json{{"call", "show"}, {"args", {tag.dump()}}}.dump(),   // 3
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
  std::string script;
  for (const std::string& line : lines) script += line + "\n";

  std::ostringstream out;
  headless::ScriptRunner runner(out);
  std::istringstream in(script);
  Transcript t;
  t.status = runner.run(in);
  t.text = out.str();
  std::istringstream records(t.text);
  for (std::string line; std::getline(records, line);) t.records.push_back(Json::parse(line));
  ASSERT_EQ(t.status, 0) << t.text;

  // Show: one poll at once, token first.
  const auto shown = t.requestsAt(3);
  ASSERT_EQ(shown.size(), 1u) << t.text;
  EXPECT_EQ(endsWith(shown[0], "streamer/hy_tag/get_specific_participant"), "yes");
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
  auto* page = dynamic_cast<OverlayPage*>(runner.page());
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->active_main.currentIDTable().empty());
}

}  // namespace
}  // namespace tulva::overlay::riddle_test
