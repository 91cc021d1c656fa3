// Picking and uploading an option's picture from the vote editor: the
// requests in order, the address placed in the option, failures, and
// completions that overlap or arrive late.
#include "config_fixture.h"

namespace tulva::console::config_testing {
namespace {

class PictureTest : public ConfigTest {
 public:
  // The failure test also calls this by hand to get a new console for each of its cases.
  void SetUp() override {
    start(Layout::portraitFullScreen);
    openNew();
  }
  // Rows count from 1 while the options list counts from 0, so row 1 is options()[0]. The function
  // returns void because ASSERT_TRUE needs that.
  void tapPicture(int row) {
    ASSERT_TRUE(query->tap(Selector::tag("config_vote_pic_" + std::to_string(row))));
  }
  // Returns a copy, so a value taken before an upload does not change with it. Call it again to
  // see the new state.
  Json options() { return vote().data()["options"]; }
};

TEST_F(PictureTest, AnUploadAsksForTheSignatureThenSendsTheFileWithTheTokenInTheQuery) {
  tapPicture(2);
  ASSERT_TRUE(host->pick("/tmp/photo.png"));
  ASSERT_EQ(sentTo(kSignature).size(), 1u);
  EXPECT_EQ(sentTo(kSignature)[0].form, (nlohmann::ordered_json{{"streamer_token", "tok"}}));
  // The two requests run strictly in sequence: the file is not sent until the signature has been
  // answered.
  EXPECT_TRUE(sentTo(kUpload).empty());
  // The content of the signature's data plays no part; a successful status is enough to go on.
  ASSERT_TRUE(host->replyOk(kSignature, {{"anything", "unused"}}));

  ASSERT_EQ(sentTo(kUpload).size(), 1u);
  const platform::HttpRequest upload = sentTo(kUpload)[0];
  EXPECT_EQ(upload.method, platform::HttpRequest::Method::upload);
  EXPECT_EQ(upload.filePath, "/tmp/photo.png");
  EXPECT_EQ(upload.query, (nlohmann::ordered_json{{"streamer_token", "tok"}}));
  EXPECT_EQ(headless::HeadlessHost::describe(upload)["url"], upload.url);
  // The box keeps its look until the address arrives.
  EXPECT_EQ(inEditor(Selector::image("TULVA_ICON_WHITE_LEFT_ADD")), 2);
  ASSERT_TRUE(host->replyOk(kUpload, {{"url", "http://cdn/img/p.png"}}));

  // A row without a record gets one with the picture and no name yet.
  EXPECT_EQ(options(), Json::parse(R"([null, {"pic": "http://cdn/img/p.png"}])"));
  EXPECT_TRUE(query->visible(Selector::image("http://cdn/img/p.png")));
  // Of the two empty boxes seen before the reply, only row 2 has changed; row 1 keeps its icon.
  EXPECT_EQ(inEditor(Selector::image("TULVA_ICON_WHITE_LEFT_ADD")), 1);
  EXPECT_TRUE(toasts().empty());

  // Saving then asks for the option's name.
  type("config_vote_title", "标题");
  type("config_vote_price", "1");
  type("config_vote_option_1", "甲");
  // Row 1 is made complete so that the one thing left to complain about is row 2, which has a
  // picture but no name.
  uploadPicture("config_vote_pic_1", "/tmp/a.png", "http://cdn/img/a.png");
  tapRight();
  EXPECT_EQ(toasts(), std::vector<std::string>{"请输入投票选项标题,投票标题不能为空"});
}

TEST_F(PictureTest, EveryFailureShowsTheSameToastAndStoresNothing) {
  struct Case {
    // Each case describes how far the sequence gets: what the picker returns, how each request is
    // answered, and whether the upload request goes out at all.
    std::string name;
    std::optional<std::string> picked;
    Json signature;  // null: never answered
    Json signatureError;
    Json upload;  // null with a non-null signature: answered with no reply
    Json uploadError;
    bool uploadSent;
  };
  const Json ok = {{"status", 0}, {"data", Json::object()}};
  // The cases follow the sequence from picker to upload reply. In "signature transfer failed" the
  // body is a good one and the error alone must stop the upload; the last three have status 0 but
  // no usable address.
  const Case cases[] = {
      {"picker closed", std::nullopt, nullptr, nullptr, nullptr, nullptr, false},
      {"empty path", "", nullptr, nullptr, nullptr, nullptr, false},
      {"signature refused", "/tmp/p.png", {{"status", 403}}, nullptr, nullptr, nullptr, false},
      {"signature not json", "/tmp/p.png", "<html>", nullptr, nullptr, nullptr, false},
      {"signature transfer failed", "/tmp/p.png", ok, {{"status", 502}}, nullptr, nullptr, false},
      {"upload refused", "/tmp/p.png", ok, nullptr, {{"status", 400}}, nullptr, true},
      {"upload without reply", "/tmp/p.png", ok, nullptr, nullptr, {{"message", "reset"}}, true},
      {"upload without url",
       "/tmp/p.png",
       ok,
       nullptr,
       {{"status", 0}, {"data", {}}},
       nullptr,
       true},
      {"upload url not text",
       "/tmp/p.png",
       ok,
       nullptr,
       {{"status", 0}, {"data", {{"url", 12}}}},
       nullptr,
       true},
      {"upload data is a list",
       "/tmp/p.png",
       ok,
       nullptr,
       {{"status", 0}, {"data", {1}}},
       nullptr,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // A first upload succeeds so that the row already holds an address, which the failing second
    // one must leave alone.
    uploadPicture("config_vote_pic_1", "/tmp/first.png", "http://cdn/img/first.png");
    tapPicture(1);
    ASSERT_TRUE(host->pick(c.picked));
    // With both values null the signature is left unanswered, because the picker cases end before
    // any request is made.
    if (!c.signature.is_null() || !c.signatureError.is_null()) {
      ASSERT_TRUE(host->reply(kSignature, c.signature, c.signatureError));
    }
    // The first picture accounts for one upload, so the count is 2 if the failing attempt got that
    // far and 1 if it did not.
    EXPECT_EQ(sentTo(kUpload).size(), c.uploadSent ? 2u : 1u);
    if (c.uploadSent) {
      ASSERT_TRUE(host->reply(kUpload, c.upload, c.uploadError));
    }
    EXPECT_EQ(toasts(), std::vector<std::string>{"图片上传失败"});
    EXPECT_EQ(options()[0]["pic"], "http://cdn/img/first.png");
  }
}

TEST_F(PictureTest, WithoutAStreamerTokenTheSequenceStopsSilently) {
  // The token is removed after SetUp has opened the editor, so this passes only if the token is
  // looked up when the upload starts, not kept from opening.
  host->presetCache(keys::TULVA_CONFIG_STREAMER_TOKEN, std::nullopt);
  tapPicture(1);
  ASSERT_TRUE(host->pick("/tmp/p.png"));
  EXPECT_TRUE(sentTo(kSignature).empty());
  EXPECT_TRUE(toasts().empty());
}

TEST_F(PictureTest, TheLastCompletionWins) {
  tapPicture(1);
  ASSERT_TRUE(host->pick("/tmp/slow.png"));
  ASSERT_TRUE(host->replyOk(kSignature, Json::object()));
  // The box accepts another tap while its first upload is still under way, which is how two can
  // overlap on one row.
  tapPicture(1);
  ASSERT_TRUE(host->pick("/tmp/fast.png"));
  ASSERT_TRUE(host->replyOk(kSignature, Json::object()));
  ASSERT_EQ(host->pending().size(), 2u);
  // The second upload finishes first; the first one arrives last and wins.
  const auto second = std::find_if(host->pending().begin(), host->pending().end(),
                                   [](auto& p) { return p.request.filePath == "/tmp/fast.png"; });
  ASSERT_NE(second, host->pending().end());
  // The reply helper is given only the kind of request and cannot single out the second of two
  // uploads. The completion is therefore copied from the pending entry and called directly, with
  // the status wrapper written out.
  platform::HttpCompletion done = second->completion;
  done(Json{{"status", 0}, {"data", {{"url", "http://cdn/img/fast.png"}}}}, nullptr);
  ASSERT_TRUE(host->replyOk(kUpload, {{"url", "http://cdn/img/slow.png"}}));
  EXPECT_EQ(options()[0]["pic"], "http://cdn/img/slow.png");
  EXPECT_TRUE(query->visible(Selector::image("http://cdn/img/slow.png")));
}

TEST_F(PictureTest, UploadingTwiceToARowKeepsTheSecondAddress) {
  uploadPicture("config_vote_pic_1", "/tmp/a.png", "http://cdn/img/a.png");
  uploadPicture("config_vote_pic_1", "/tmp/b.png", "http://cdn/img/b.png");
  // The second address replaces the first in the same record. The list also stays one entry long,
  // since nothing was stored for row 2.
  EXPECT_EQ(options(), Json::parse(R"([{"pic": "http://cdn/img/b.png"}])"));
}

TEST_F(PictureTest, AnUploadThatCompletesAfterTheFrameClosedIsIgnored) {
  tapPicture(1);
  ASSERT_TRUE(host->pick("/tmp/p.png"));
  ASSERT_TRUE(host->replyOk(kSignature, Json::object()));
  // Closing clears the vote's data while the upload is pending. The late reply is still delivered
  // and must not bring the data back.
  tapBack();
  ASSERT_FALSE(frameOpen());
  EXPECT_TRUE(host->replyOk(kUpload, {{"url", "http://cdn/img/late.png"}}));
  EXPECT_TRUE(vote().data().is_null());
  // A later vote starts clean.
  openNew();
  // An empty list shows that the late address was not held over for the next vote.
  EXPECT_EQ(options(), Json::array());
  EXPECT_TRUE(toasts().empty());
}

}  // namespace
}  // namespace tulva::console::config_testing
