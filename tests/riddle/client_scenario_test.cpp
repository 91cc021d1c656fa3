// A watcher's riddle from the create message to the lucky watchers, run
// through the overlay page and the script runner the way `./tulva script`
// runs it. The checks read the records of the steps that concern the riddle
// widget; what the dispatcher adds (beacon, watcher information) is its own.

#include <sstream>

#include "client_fixture.h"
#include "headless/script_runner.h"

namespace tulva::overlay::riddle_client_test {
namespace {

class Transcript {
 public:
  explicit Transcript(const std::vector<Json>& events) {
    std::string script = "// riddle scenario\n";
    for (const Json& event : events) script += event.dump() + "\n";
    std::istringstream in(script);
    std::ostringstream out;
    headless::ScriptRunner runner(out);
    status = runner.run(in);
    std::istringstream lines(out.str());
    int step = 0;
    for (std::string line; std::getline(lines, line);) {
      Json record = Json::parse(line);
      if (record.contains("step")) {
        step = record["step"].get<int>();
        continue;
      }
      steps[step].push_back(record);
    }
  }

  // The records caused by the event on line `line` of the script (the
  // comment is line 1, so the first event is line 2).
  const std::vector<Json>& of(int line) { return steps[line]; }
  std::vector<std::string> screenAt(int line) {
    for (const Json& r : of(line)) {
      if (r.contains("screen")) return r["screen"].get<std::vector<std::string>>();
    }
    ADD_FAILURE() << "no screen at line " << line;
    return {};
  }
  std::vector<Json> requestsAt(int line, const std::string& suffix) {
    std::vector<Json> out;
    for (const Json& r : of(line)) {
      if (r.contains("request") && r["request"]["url"].get<std::string>().ends_with(suffix)) {
        out.push_back(r["request"]);
      }
    }
    return out;
  }

  int status = -1;
  std::map<int, std::vector<Json>> steps;
};

bool contains(const std::vector<std::string>& seen, const std::string& text) {
  return std::find(seen.begin(), seen.end(), text) != seen.end();
}

Json createMessage() {
  return {{"type", "hy_CreateStreamerTag"},
          {"msg",
           {{"_id", "r1"},
            {"t", 3},
            {"ads",
             {{"t", 3},
              {"title", "猜一个字"},
              {"riddleTips", "一口咬掉牛尾巴"},
              {"participatePrice", 5}}},
            {"count", 0},
            {"guessCount", 0}}}};
}

TEST(RiddleScenario, AWatcherGuessesWrongThenRightAndSeesTheLuckyWatchers) {
  const Json guessers = Json::array({guesser("阿一"), guesser("我")});
  Transcript t({
      /* 2 */ {{"open", "overlay"}},
      /* 3 */ {{"call", "show"}, {"args", Json::array()}},
      /* 4 */
      {{"reply",
        {{"url", "v2/get_watcher_info"},
         {"body", {{"status", 0}, {"data", {{"streamer_id", "s1"}, {"watcherToken", "wt1"}}}}}}}},
      /* 5 */
      {{"reply",
        {{"url", "v2/hy_streamer_tag/get_list"},
         {"body", {{"status", 0}, {"data", {{"cdn", Json::array()}}}}}}}},
      /* 6 */ {{"call", "updateActive"}, {"args", Json::array({createMessage()})}},
      /* 7 */ {{"dump", "screen"}},
      /* 8 */
      {{"reply",
        {{"url", "get_interaction_result"},
         {"body", {{"status", 0}, {"data", {{"count", 3}, {"guessCount", 1}}}}}}}},
      /* 9 */ {{"type", {{"hint", "请输入您的答案"}, {"text", "牛"}}}},
      /* 10 */ {{"tap", {{"text", "我猜"}}}},
      /* 11 */
      {{"reply",
        {{"url", "post_participate"},
         {"body", {{"status", 0}, {"data", {{"guessStatus", 1}, {"count", 4}}}}}}}},
      /* 12 */ {{"dump", "screen"}},
      /* 13 */ {{"advance", 300}},
      /* 14 */ {{"type", {{"hint", "请输入您的答案"}, {"text", "告"}}}},
      /* 15 */ {{"tap", {{"text", "我猜"}}}},
      /* 16 */
      {{"reply",
        {{"url", "post_participate"},
         {"text", R"({"status":0,"data":{"guessStatus":2,"count":5,"guessCount":2}})"}}}},
      /* 17 */ {{"dump", "screen"}},
      /* 18 */
      {{"call", "updateActive"},
       {"args", Json::array({{{"type", "hy_SyncTagData"},
                              {"msg",
                               {{"_id", "r1"},
                                {"t", 3},
                                {"count", 5},
                                {"guessCount", 2},
                                {"riddleStatus", 2},
                                {"guessUserList", guessers}}}}})}},
      /* 19 */ {{"dump", "screen"}},
      /* 20 */
      {{"call", "updateActive"},
       {"args", Json::array({{{"type", "hy_RemoveStreamerTag"},
                              {"msg",
                               {{"_id", "r1"},
                                {"t", 3},
                                {"rewardsTitle", "口红一支"},
                                {"winner", Json::array({guesser("我")})}}}}})}},
      // The lucky watchers are the ones the service names.
      /* 21 */
      {{"reply",
        {{"url", "get_interaction_result"},
         {"body",
          {{"status", 0},
           {"data",
            {{"_id", "r1"},
             {"rewardsTitle", "口红一支"},
             {"rewardUserList", Json::array({guesser("我")})}}}}}}}},
      /* 22 */ {{"dump", "screen"}},
      /* 23 */ {{"advance", 1000}},
      /* 24 */ {{"dump", "screen"}},
      /* 25 */ {{"advance", 2000}},
      /* 26 */ {{"dump", "screen"}},
      /* 27 */ {{"tap", {{"tag", "riddle_user_list_close"}}}},
      /* 28 */ {{"dump", "screen"}},
      /* 29 */ {{"call", "updateActive"}, {"args", Json::array({createMessage()})}},
      /* 30 */ {{"dump", "screen"}},
  });
  ASSERT_EQ(t.status, 0);

  // The create message opens the board and asks for the watcher's result.
  const auto results = t.requestsAt(6, kResultUrl);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["form"], (Json{{"_id", "r1"}, {"watcher_token", "wt1"}}));
  auto seen = t.screenAt(7);
  for (const char* text :
       {"猜一个字", "提示:(一口咬掉牛尾巴)", "我猜", "参与消耗5萤币", "已猜总数0", "查看名单>"}) {
    EXPECT_TRUE(contains(seen, text)) << text;
  }

  // A wrong guess: the request, the animation, the count.
  const auto wrong = t.requestsAt(10, kGuessUrl);
  ASSERT_EQ(wrong.size(), 1u);
  EXPECT_EQ(wrong[0]["form"].dump(),
            R"({"_id":"r1","platformId":"100","roomId":"200","uid":"u1","userAnswer":"牛"})");
  seen = t.screenAt(12);
  EXPECT_TRUE(contains(seen, "回答错误"));
  EXPECT_TRUE(contains(seen, "已猜总数4"));
  EXPECT_TRUE(contains(seen, "猜对次数1"));

  // A right guess, answered as raw text: the marker and the success view.
  ASSERT_EQ(t.requestsAt(15, kGuessUrl).size(), 1u);
  EXPECT_EQ(t.of(16),
            (std::vector<Json>{
                {{"cacheSave", {{"key", "huyu_riddle_r1_u1"}, {"value", "1700000000"}}}}}));
  seen = t.screenAt(17);
  EXPECT_TRUE(contains(seen, "恭喜你 猜中啦"));
  EXPECT_TRUE(contains(seen, "[TULVA_GIF_RIDDLE_RIGHT]"));
  EXPECT_FALSE(contains(seen, "我猜"));
  EXPECT_TRUE(contains(seen, "猜对次数2"));

  // The end: the right guessers open over the board.
  seen = t.screenAt(19);
  EXPECT_TRUE(contains(seen, "猜中观众"));
  EXPECT_TRUE(contains(seen, "阿一"));
  EXPECT_TRUE(contains(seen, "[TULVA_ICON_RIDDLE_CLOSE]"));

  // The lottery: appear, last, then the lucky watchers under the prize.
  EXPECT_EQ(t.requestsAt(20, kResultUrl).size(), 1u) << "the draw is checked with the service";
  seen = t.screenAt(22);
  EXPECT_TRUE(contains(seen, "[TULVA_GIF_RIDDLE_APPEAR]"));
  EXPECT_TRUE(contains(seen, "奖品 口红一支"));
  EXPECT_FALSE(contains(seen, "猜中观众"));
  seen = t.screenAt(24);
  EXPECT_TRUE(contains(seen, "[TULVA_GIF_RIDDLE_LAST]"));
  EXPECT_FALSE(contains(seen, "幸运观众"));
  seen = t.screenAt(26);
  EXPECT_TRUE(contains(seen, "幸运观众"));
  EXPECT_TRUE(contains(seen, "我"));

  // Closing the lucky watchers closes the riddle and frees its place: the
  // same riddle announced again opens afresh.
  EXPECT_TRUE(t.screenAt(28).empty());
  EXPECT_EQ(t.requestsAt(29, kResultUrl).size(), 1u);
  EXPECT_TRUE(contains(t.screenAt(30), "恭喜你 猜中啦")) << "the marker remembers the right guess";
}

TEST(RiddleScenario, InLandscapeTheRiddleWaitsBehindTheHotSpotAndAsksToTurn) {
  Transcript t({
      /* 2 */ {{"host", {{"portrait", false}, {"screen", {667, 375}}}}},
      /* 3 */ {{"open", "overlay"}},
      /* 4 */ {{"call", "show"}, {"args", Json::array()}},
      /* 5 */ {{"call", "updateActive"}, {"args", Json::array({createMessage()})}},
      /* 6 */ {{"dump", "screen"}},
      /* 7 */ {{"tap", {{"image", "TULVA_ICON_RIDDLE_ICON"}}}},
      /* 8 */ {{"dump", "screen"}},
  });
  ASSERT_EQ(t.status, 0);
  EXPECT_EQ(t.screenAt(6), std::vector<std::string>{"[TULVA_ICON_RIDDLE_ICON]"});
  EXPECT_EQ(t.of(7).front(), (Json{{"action", {{"name", "turnPortrait"}}}}));
  EXPECT_TRUE(contains(t.screenAt(8), "我猜"));
}

}  // namespace
}  // namespace tulva::overlay::riddle_client_test
