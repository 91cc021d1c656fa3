// Whole scenarios through the script runner, the way `./tulva script` runs
// them: the transcript is compared record by record, and pictures are picked
// by the file names the page documents.

#include <sstream>

#include "headless/script_runner.h"
#include "lottery_fixture.h"

namespace tulva::lottery_test {
namespace {

// What one run leaves behind: the runner's return value, 0 in a good run, and its output with one
// parsed record per line.
struct Transcript {
  int status = 0;
  std::vector<Json> records;
};

Transcript run(const std::vector<Json>& events) {
  std::string script = "// lottery scenario\n";
  // dump() without an indent escapes newlines inside strings, so an event keeps to one line.
  for (const Json& event : events) script += event.dump() + "\n";
  std::istringstream in(script);
  std::ostringstream out;
  headless::ScriptRunner runner(out);
  Transcript t;
  t.status = runner.run(in);
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) t.records.push_back(Json::parse(line));
  return t;
}

// Stops at the first differing record, since one missing record would shift those after it. The
// length comes last, so a transcript that is only cut short or too long is reported by its next
// record.
void expectTranscript(const Transcript& actual, const std::vector<Json>& expected) {
  EXPECT_EQ(actual.status, 0);
  const std::size_t common = std::min(actual.records.size(), expected.size());
  for (std::size_t i = 0; i < common; ++i) {
    ASSERT_EQ(actual.records[i], expected[i]) << "first difference at record " << i;
  }
  // The message is built only when the sizes differ, and then the longer list does have a record
  // at index common.
  EXPECT_EQ(actual.records.size(), expected.size())
      << "next record: "
      << (actual.records.size() > common ? actual.records[common] : expected[common]).dump();
}

// Comes before whatever script line n prints; a step with nothing after it printed nothing.
Json step(int n) {
  return {{"step", n}};
}
Json screen(std::vector<std::string> seen) {
  return {{"screen", seen}};
}

// The level arrives as the text "3" and still counts as below the required 8. No request record
// stands between step(5) and step(6): the page refuses by itself, without asking the service.
TEST(LotteryScenario, ARefusedWatcherAndTheMinimisedButton) {
  Json watcher = eligibleWatcher();
  watcher["userLevel"] = "3";
  watcher["attention"] = false;  // a later step fails too; only the first one speaks
  // The card prints payCurrency, 12 in the fixture, as the number of participants.
  const std::string bottom = bottomLineOf("12", "5");
  const Transcript t = run({
      {{"open", "lottery"}},
      {{"call", "show"}, {"args", Json::array({watcher})}},
      {{"dump", "screen"}},
      {{"tap", {{"image", "tulva_draw_enable@3x.png"}}}},
      {{"dump", "screen"}},
      {{"tap", {{"image", "tulva_draw_disable@3x.png"}}}},
      {{"tap", {{"image", "tulva_draw_shrink@3x.png"}}}},
      {{"dump", "screen"}},
      {{"tap", {{"image", "tulva_draw_hot_point_icon@3x.png"}}}},
      {{"dump", "screen"}},
  });
  // Expected twice, because neither a tap on the disabled button nor minimising and reopening the
  // card may bring the bottom line or the enabled button back.
  const std::vector<std::string> refused = {"[TULVA_DRAW_BACKGROUND]", "[TULVA_DRAW_SHRINK]",
                                            "新年福袋", "[TULVA_DRAW_DISABLE]",
                                            "等级未达到8级,无法参与抽奖"};
  expectTranscript(t, {
                          step(2),
                          step(3),
                          step(4),
                          screen({"[TULVA_DRAW_BACKGROUND]", "[TULVA_DRAW_SHRINK]", "新年福袋",
                                  "[TULVA_DRAW_ENABLE]", bottom}),
                          step(5),
                          step(6),
                          screen(refused),
                          step(7),
                          step(8),
                          step(9),
                          screen({"[TULVA_DRAW_HOT_POINT_ICON]"}),
                          step(10),
                          step(11),
                          screen(refused),
                      });
}

// An empty argument list makes show fetch the description. Of its 2000 ms, the first advance
// leaves one second, shown as 00:01 on the card and 00:00:01 beside the minimised icon. The second
// runs to 3000 ms, past the end, yet the page stays minimised at 00:00:00 until the icon is
// tapped.
TEST(LotteryScenario, AFetchedCountdownEndsWithTheWinners) {
  Json lottery = streamer(2, 2000);
  lottery["title"] = "限时福袋";
  lottery["payCurrency"] = 3;
  lottery["participatePrice"] = 10;
  lottery["winners"] = Json::array({{{"image", "http://cdn.test/a.png"}, {"name", "小明"}}});
  const Transcript t = run({
      {{"host", {{"env", 2}}}},
      {{"open", "lottery"}},
      {{"call", "show"}, {"args", Json::array()}},
      {{"reply", {{"url", "tulva/draw"}, {"text", Json{{"status", 0}, {"data", lottery}}.dump()}}}},
      {{"dump", "screen"}},
      {{"advance", 1000}},
      {{"dump", "screen"}},
      {{"tap", {{"image", "tulva_draw_shrink@3x.png"}}}},
      {{"dump", "screen"}},
      {{"advance", 2000}},
      {{"dump", "screen"}},
      {{"tap", {{"image", "tulva_draw_hot_point_icon@3x.png"}}}},
      {{"dump", "screen"}},
  });
  const std::string bottom = bottomLineOf("3", "10");
  expectTranscript(
      t, {
             step(2),
             step(3),
             step(4),
             {{"request",
               {{"method", "GET"},
                {"url", "http://127.0.0.1:8302/tulva/draw"},
                {"query", Json::object()}}}},
             step(5),
             step(6),
             // The streamer's card label gets its first text at the first tick.
             screen({"[TULVA_DRAW_BACKGROUND]", "[TULVA_DRAW_SHRINK]", "限时福袋",
                     "[TULVA_DRAW_COUNT_DOWN]", "倒计时", bottom}),
             step(7),
             step(8),
             screen({"[TULVA_DRAW_BACKGROUND]", "[TULVA_DRAW_SHRINK]", "限时福袋",
                     "[TULVA_DRAW_COUNT_DOWN]", "00:01", "倒计时", bottom}),
             step(9),
             step(10),
             screen({"[TULVA_DRAW_HOT_POINT_ICON]", "00:00:01"}),
             step(11),
             step(12),
             screen({"[TULVA_DRAW_HOT_POINT_ICON]", "00:00:00"}),
             step(13),
             step(14),
             screen({"[TULVA_DRAW_WINNERS_LIST]", "[TULVA_DRAW_CLOSE]", "抱歉!你与奖品擦肩而过~",
                     "[http://cdn.test/a.png]", "小明 获奖"}),
         });
}

// The description is passed as JSON text, where the first scenario passes an object; show takes
// both. No reply event follows the tap, so the last screen shows that the waiting line and the
// animation do not wait for the service's answer.
TEST(LotteryScenario, ALayoutChangeAndAWaitingWatcher) {
  Json watcher = eligibleWatcher();
  watcher["winners"] = Json::array();
  const Transcript t = run({
      {{"host", {{"fullScreen", false}}}},
      {{"open", "lottery"}},
      {{"call", "show"}, {"args", Json::array({watcher.dump()})}},
      {{"call", "updateLayout"}, {"args", {true, false, 667, 375}}},
      {{"tap", {{"image", "tulva_draw_enable@3x.png"}}}},
      {{"dump", "screen"}},
  });
  expectTranscript(
      t, {
             step(2),
             step(3),
             step(4),
             step(5),
             step(6),
             // Passing the page's check enters the watcher with the service.
             {{"request",
               {{"method", "POST"},
                {"url", "http://127.0.0.1:8300/api/v2/hy_streamer_tag/post_participate"},
                {"form",
                 {{"_id", "lottery1"}, {"platformId", "100"}, {"roomId", "200"}, {"uid", "u1"}}}}}},
             step(7),
             screen({"[TULVA_DRAW_BACKGROUND]", "[TULVA_DRAW_SHRINK]", "新年福袋",
                     "[TULVA_DRAW_ANIMATE]", "[TULVA_DRAW_DISABLE]", "等待主播开奖,请稍后..."}),
         });
}

}  // namespace
}  // namespace tulva::lottery_test
