// The streamer's editor against the real service: the console pages run on
// the headless host, and every request they send goes over loopback to the
// service binary in the rig's wire form (a url-encoded form, or a multipart
// body with the file part "file" and the token in the query). A vote with
// two uploaded pictures is created, found in the list, opened and started.
#include <filesystem>
#include <fstream>

#include "console/console_pages.h"
#include "console/tulva_main.h"
#include "form_encoding.h"
#include "foundation/tulva_common.h"
#include "headless/headless_host.h"
#include "headless/scene_query.h"
#include "service_suite.h"

namespace tulva::test {
namespace {

using headless::HeadlessHost;
using headless::SceneQuery;
using headless::Selector;
using platform::HttpRequest;

class EditorAgainstService : public ServiceSuite {
 protected:
  void SetUp() override {
    ServiceSuite::SetUp();
    host.properties.fullScreen = false;  // portrait half screen: the start button shows
    host.properties.user = json{{"uid", "streamer1"}};
    host.hostSettings.pointAt("http://127.0.0.1:" + std::to_string(service().port()) + "/");
    console = std::make_unique<console::ConsolePage>(host);
    query = std::make_unique<SceneQuery>(console->context().scene);
    picture = scratch.path() + "/photo.png";
    std::ofstream(picture, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << "pixels";
  }

  // Sends the oldest waiting request to the service as the rig would and
  // hands the reply to its completion, until nothing waits.
  void pump() {
    for (int guard = 0; guard < 50 && !host.pending().empty(); ++guard) {
      const HttpRequest request = host.pending().front().request;
      const Reply reply = forward(request);
      ASSERT_EQ(reply.http, 200) << request.url << ": " << reply.body;
      // The whole address matches the oldest request first: the one sent.
      ASSERT_TRUE(host.reply(request.url, json(reply.body)));
    }
    ASSERT_TRUE(host.pending().empty());
  }

  Reply forward(const HttpRequest& request) {
    const std::string root = "http://127.0.0.1:" + std::to_string(service().port());
    std::string target = request.url.substr(root.size());
    if (!request.query.empty()) target += "?" + rig::encodeFields(request.query);
    const Fields headers = {{"Authorization", "Session " + session("streamer1")}};
    if (request.method == HttpRequest::Method::upload) {
      std::ifstream in(request.filePath, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), {});
      const rig::Multipart body = rig::multipartFile(
          std::filesystem::path(request.filePath).filename().string(), bytes, request.form);
      return http().send("POST", target, body.body,
                         "multipart/form-data; boundary=" + body.boundary, headers);
    }
    return http().send("POST", target, rig::encodeFields(request.form),
                       "application/x-www-form-urlencoded", headers);
  }

  console::ConsolePages& pages() { return console->pages(); }

  HeadlessHost host;
  TempDir scratch{"tulva-editor"};
  std::string picture;
  std::unique_ptr<console::ConsolePage> console;
  std::unique_ptr<SceneQuery> query;
};

TEST_F(EditorAgainstService, AVoteWithUploadedPicturesIsSavedListedAndStarted) {
  ASSERT_TRUE(console->callEntry("show", json::array()));
  pump();
  ASSERT_TRUE(query->tap(Selector::text("投票")));
  pump();

  // A new vote, filled in as a streamer would, with two real uploads.
  ASSERT_TRUE(query->tap(Selector::tag("head_new", -1)));
  ASSERT_NE(pages().config.panel(), nullptr);
  ASSERT_TRUE(query->type(Selector::tag("config_vote_title"), "周末去哪"));
  ASSERT_TRUE(query->type(Selector::tag("config_vote_price"), "3"));
  query->scrollListsToEnd();
  std::vector<std::string> urls;
  for (int row = 1; row <= 2; ++row) {
    const std::string n = std::to_string(row);
    ASSERT_TRUE(query->type(Selector::tag("config_vote_option_" + n), row == 1 ? "爬山" : "看海"));
    ASSERT_TRUE(query->tap(Selector::tag("config_vote_pic_" + n)));
    ASSERT_TRUE(host.pick(picture));
    pump();
    const json& option = pages().config_vote.data()["options"][row - 1];
    ASSERT_TRUE(option.contains("pic")) << host.toasts().size();
    urls.push_back(option["pic"]);
  }
  EXPECT_NE(urls[0], urls[1]);
  const Reply served = http().get(urls[0].substr(urls[0].find("/cdn/")));
  EXPECT_EQ(served.http, 200);
  EXPECT_EQ(served.contentType, "image/png");

  ASSERT_TRUE(query->tap(Selector::tag("head_right", -1)));
  pump();
  EXPECT_TRUE(host.toasts().empty()) << host.toasts().front();
  EXPECT_EQ(pages().config.panel(), nullptr);

  // The list shows it; the service keeps both pictures.
  Reply listed = streamerCall("streamer/hy_resource/get_list", {{"t", "1"}});
  json mine;
  for (const json& resource : listed.data()["results"]) {
    if (resource.value("title", "") == "周末去哪") mine = resource;
  }
  ASSERT_TRUE(mine.is_object()) << listed.body;
  EXPECT_EQ(mine["participatePrice"], 3);
  EXPECT_EQ(mine["options"][0]["pic"], urls[0]);
  EXPECT_EQ(mine["options"][1]["pic"], urls[1]);
  EXPECT_TRUE(query->shows("周末去哪"));

  // Opened from the list and started: the overlay gets the new tag.
  ASSERT_TRUE(query->tap(Selector::text("周末去哪")));
  pump();
  query->scrollListsToEnd();
  EXPECT_TRUE(query->shows("看海"));
  host.takeEvents();
  ASSERT_TRUE(query->tap(Selector::tag("config_start")));
  pump();
  json turned;
  for (const auto& event : host.takeEvents()) {
    if (event.contains("action") && event["action"]["name"] == "turn") {
      turned = json::parse(event["action"]["payload"].dump());
    }
  }
  ASSERT_TRUE(turned.is_object()) << "no turn action";
  EXPECT_EQ(turned["ads"]["options"][1]["pic"], urls[1]);
  Reply online = streamerCall("streamer/hy_tag/get_list_online", {});
  ASSERT_EQ(online.data().size(), 1u);
  EXPECT_EQ(online.data()[0]["_id"], turned["_id"]);
}

TEST_F(EditorAgainstService, TheServiceTakesTheRiddleAndLikeEditorsForms) {
  ASSERT_TRUE(console->callEntry("show", json::array()));
  pump();

  // A riddle, its price typed with a leading zero.
  ASSERT_TRUE(query->tap(Selector::text("猜字谜")));
  pump();
  ASSERT_TRUE(query->tap(Selector::tag("head_new", -1)));
  ASSERT_TRUE(query->type(Selector::tag("config_riddle_title"), "千里相逢"));
  ASSERT_TRUE(query->type(Selector::tag("config_riddle_answer"), "重"));
  ASSERT_TRUE(query->type(Selector::tag("config_riddle_tip"), "打一字"));
  ASSERT_TRUE(query->type(Selector::tag("config_riddle_price"), "007"));
  ASSERT_TRUE(query->tap(Selector::tag("head_right", -1)));
  pump();
  EXPECT_TRUE(host.toasts().empty()) << host.toasts().front();
  EXPECT_EQ(pages().config.panel(), nullptr);
  json riddle;
  const Reply riddles = streamerCall("streamer/hy_resource/get_list", {{"t", "3"}});
  for (const json& r : riddles.data()["results"]) {
    if (r.value("title", "") == "千里相逢") riddle = r;
  }
  ASSERT_TRUE(riddle.is_object());
  EXPECT_EQ(riddle["participatePrice"], 7);
  EXPECT_EQ(riddle["riddleAnswer"], "重");
  EXPECT_EQ(riddle["riddleTips"], "打一字");

  // A like drive with an uploaded picture.
  ASSERT_TRUE(query->tap(Selector::tag("head_back", -1)));
  ASSERT_TRUE(query->tap(Selector::text("点赞")));
  pump();
  ASSERT_TRUE(query->tap(Selector::tag("head_new", -1)));
  ASSERT_TRUE(query->type(Selector::tag("config_like_title"), "点点赞"));
  ASSERT_TRUE(query->tap(Selector::tag("config_like_pic")));
  ASSERT_TRUE(host.pick(picture));
  pump();
  const std::string url = pages().config_like.data().value("likeImage", "");
  ASSERT_FALSE(url.empty());
  ASSERT_TRUE(query->tap(Selector::tag("head_right", -1)));
  pump();
  EXPECT_TRUE(host.toasts().empty()) << host.toasts().front();
  json like;
  const Reply likes = streamerCall("streamer/hy_resource/get_list", {{"t", "4"}});
  for (const json& r : likes.data()["results"]) {
    if (r.value("title", "") == "点点赞") like = r;
  }
  ASSERT_TRUE(like.is_object());
  EXPECT_EQ(like["likeImage"], url);
  EXPECT_EQ(like["likeMultiple"], 1);
  EXPECT_EQ(like["participatePrice"], 0);
}

}  // namespace
}  // namespace tulva::test
