// A like drive through the overlay page and the script runner, the way an
// outside scenario drives it: push messages in, taps on the screen, the
// transcript out. Only the like's own records are compared, step by step.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "headless/script_runner.h"

namespace tulva::overlay {
namespace {

using Record = nlohmann::ordered_json;

// The runner's exit status and its output records, grouped by the step that produced them. Steps
// count the script's lines from 1, so an expectation on step 8 is about the eighth line. Records
// printed before any step header would land under 0.
struct Transcript {
  int status = 0;
  std::map<int, std::vector<Record>> byStep;

  // The records of one step that are about the like: its requests (by the
  // end of their address) and screens.
  std::vector<std::string> like(int step) const {
    std::vector<std::string> out;
    // A step without output has no entry, and the answer is then an empty list. That is what lets
    // a test assert that a step did nothing.
    auto it = byStep.find(step);
    if (it == byStep.end()) return out;
    for (const Record& r : it->second) {
      if (r.contains("screen")) out.push_back("screen " + r["screen"].dump());
      if (r.contains("toast")) out.push_back("toast " + r["toast"].get<std::string>());
      if (!r.contains("request")) continue;
      const std::string url = r["request"]["url"].get<std::string>();
      // No path here is the ending of another, so a request is listed at most once. Requests to
      // other addresses are left out.
      for (const char* path :
           {"v2/hy_streamer_tag/get_specific", "v2/hy_streamer_tag/post_participate",
            "streamer/hy_tag/get_specific", "streamer/hy_tag/delete_specific"}) {
        // The form is dumped from ordered JSON, so the expected strings also pin the order of its
        // fields.
        if (url.ends_with(path))
          out.push_back(std::string(path) + " " + r["request"]["form"].dump());
      }
    }
    return out;
  }
};

// Runs the whole script first and reads the output afterwards. An output line that is not JSON
// makes the parser throw, which fails the test.
Transcript run(const std::string& script) {
  std::ostringstream out;
  headless::ScriptRunner runner(out);
  std::istringstream in(script);
  Transcript t;
  t.status = runner.run(in);
  std::istringstream lines(out.str());
  std::string line;
  int step = 0;
  while (std::getline(lines, line)) {
    Record r = Record::parse(line);
    // Only a record whose single key is the step is a header. One that carries other keys too is
    // kept as output of the current step.
    if (r.contains("step") && r.size() == 1) {
      step = r["step"].get<int>();
      continue;
    }
    t.byStep[step].push_back(r);
  }
  return t;
}

using Lines = std::vector<std::string>;

// The first advance stops 1 ms short of the 4 s wait and the second completes it, so steps 9 and
// 10 together fix the moment the batch leaves.
TEST(LikeScenario, AWatcherLikesThroughPushMessagesUntilTheEnd) {
  const Transcript t = run(R"({"open":"overlay"}
{"call":"show","args":[]}
{"reply":{"url":"v2/get_watcher_info","body":{"status":1}}}
{"call":"updateActive","args":[{"type":"hy_CreateStreamerTag","msg":{"_id":"lk9","t":4,"ads":{"t":4,"title":"点赞","likeImage":"https://cdn.test/a.png"},"count":99998}}]}
{"reply":{"url":"v2/hy_streamer_tag/get_specific","body":{"status":0,"data":{"count":99998}}}}
{"tap":{"image":"TULVA_FAVOR_BUTTON"}}
{"tap":{"image":"TULVA_FAVOR_BUTTON"}}
{"dump":"screen"}
{"advance":3999}
{"advance":1}
{"reply":{"url":"v2/hy_streamer_tag/post_participate","body":{"status":0,"data":{"guessStatus":1,"count":123456}}}}
{"dump":"screen"}
{"call":"updateActive","args":["{\"type\":\"hy_SyncTagData\",\"msg\":{\"_id\":\"lk9\",\"t\":4,\"count\":100}}"]}
{"dump":"screen"}
{"call":"updateActive","args":[{"type":"hy_RemoveStreamerTag","msg":{"_id":"lk9","t":4,"count":130000,"isDeleted":true}}]}
{"dump":"screen"}
{"tap":{"image":"TULVA_LIKE_CLOSE"}}
{"dump":"screen"}
{"call":"updateActive","args":[{"type":"hy_CreateStreamerTag","msg":{"_id":"lk9","t":4,"ads":{"t":4,"likeImage":"https://cdn.test/a.png"},"count":5}}]}
)");
  ASSERT_EQ(t.status, 0);
  EXPECT_EQ(t.like(4), (Lines{R"(v2/hy_streamer_tag/get_specific {"_id":"lk9","uid":"u1"})"}));
  // The two taps show before they are sent: 99998 + 2 = 100000, the first total written with a
  // unit.
  EXPECT_EQ(t.like(8),
            (Lines{R"(screen ["[https://cdn.test/a.png]","[TULVA_FAVOR_BUTTON]","10.0万"])"}));
  EXPECT_TRUE(t.like(9).empty()) << "the second tap extended the wait to 4 s";
  // Both taps travel in one request with count 2, not in one request each.
  EXPECT_EQ(
      t.like(10),
      (Lines{
          R"(v2/hy_streamer_tag/post_participate {"_id":"lk9","platformId":"100","roomId":"200","uid":"u1","count":2,"batchId":"1700000004000-1"})"}));
  // The service's total from the like reply replaces the local one: 123456 is cut to 12.3万.
  EXPECT_EQ(t.like(12),
            (Lines{R"(screen ["[https://cdn.test/a.png]","[TULVA_FAVOR_BUTTON]","12.3万"])"}));
  EXPECT_EQ(t.like(14), t.like(12)) << "a lower sync total is not shown";
  // The end message brings its own total, 130000, and adds the end text and the close button while
  // the like button stays in place.
  EXPECT_EQ(
      t.like(16),
      (Lines{
          R"(screen ["[https://cdn.test/a.png]","点赞已结束","[TULVA_FAVOR_BUTTON]","13.0万","[TULVA_LIKE_CLOSE]"])"}));
  EXPECT_EQ(t.like(18), (Lines{"screen []"}));
  EXPECT_EQ(t.like(19), (Lines{R"(v2/hy_streamer_tag/get_specific {"_id":"lk9","uid":"u1"})"}))
      << "closing cleared the dispatcher's key, so the same drive can open again";
}

// The cached streamer token is what opens the widget in streamer mode, and show passes the record
// directly instead of a push message.
TEST(LikeScenario, TheStreamerStopsTheDrive) {
  const Transcript t = run(R"({"cache":{"TULVA_CONFIG_STREAMER_TOKEN":"st-1"}}
{"open":"overlay"}
{"call":"show","args":[{"_id":"lk3","ads":{"t":4,"likeImage":"https://cdn.test/b.png"},"count":7}]}
{"dump":"screen"}
{"advance":10000}
{"reply":{"url":"streamer/hy_tag/get_specific","body":{"status":0,"data":{"count":12,"isDeleted":false}}}}
{"tap":{"image":"TULVA_LIKE_STOP"}}
{"reply":{"url":"streamer/hy_tag/delete_specific","body":{"status":3}}}
{"tap":{"image":"TULVA_LIKE_STOP"}}
{"reply":{"url":"streamer/hy_tag/delete_specific","body":{"status":0}}}
{"reply":{"url":"streamer/hy_tag/get_specific","body":{"status":0,"data":{"count":15}}}}
{"dump":"screen"}
{"advance":30000}
)");
  ASSERT_EQ(t.status, 0);
  EXPECT_EQ(t.like(3), Lines{}) << "streamer mode asks nothing at the opening";
  EXPECT_EQ(
      t.like(4),
      (Lines{
          R"(screen ["[https://cdn.test/b.png]","[TULVA_FAVOR_BUTTON]","7","[TULVA_LIKE_STOP]"])"}));
  // The first refresh leaves after 10 s, with the streamer's token and no uid.
  EXPECT_EQ(t.like(5),
            (Lines{R"(streamer/hy_tag/get_specific {"streamer_token":"st-1","_id":"lk3"})"}));
  EXPECT_EQ(t.like(7),
            (Lines{R"(streamer/hy_tag/delete_specific {"streamer_token":"st-1","_id":"lk3"})"}));
  // A refused stop gives a toast and leaves the drive running. The stop button must still work,
  // because the script taps it again in step 9 and answers that second request in step 10.
  EXPECT_EQ(t.like(8), (Lines{"toast 网络请求失败"}));
  // A successful stop asks for the view again at once, without waiting for the next refresh.
  EXPECT_EQ(t.like(10),
            (Lines{R"(streamer/hy_tag/get_specific {"streamer_token":"st-1","_id":"lk3"})"}));
  // The last reply carries a count but no isDeleted, so the end state here comes from the
  // successful stop, while the 15 comes from the reply.
  EXPECT_EQ(
      t.like(12),
      (Lines{
          R"(screen ["[https://cdn.test/b.png]","点赞已结束","[TULVA_FAVOR_BUTTON]","15","[TULVA_LIKE_CLOSE]"])"}));
  // 30 s would be time enough for three more refreshes at the 10 s pace seen in step 5.
  EXPECT_EQ(t.like(13), Lines{}) << "no refresh after the end";
}

}  // namespace
}  // namespace tulva::overlay
