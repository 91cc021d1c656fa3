// The like editor: its rows, the title's limit, the picture upload with its
// loading look, the save checks in their order and the posted form.
#include "config_fixture.h"

namespace tulva::console::config_testing {
namespace {

// The multiple of 3 and the price of 50 differ from what a new like posts (1 and "0"), so the save
// tests can tell a kept value from a reset one. Without an argument auditStatus is left out, not
// set to null, and openOwn then passes no status to the frame.
Json likeResource(std::optional<int> auditStatus = std::nullopt) {
  Json resource = {{"_id", "r1"},           {"t", 4},
                   {"title", "为主播点赞"}, {"likeImage", "http://cdn/heart.png"},
                   {"likeMultiple", 3},     {"participatePrice", 50},
                   {"payCurrency", "1"}};
  if (auditStatus) resource["auditStatus"] = *auditStatus;
  return resource;
}

class LikeEditorTest : public ConfigTest {
 public:
  // startType builds a new host and console, so each call starts with no toasts and no sent
  // requests. That is why the looped tests call it once per case. The mark 4 matches the
  // resource's "t".
  void startLike(Layout layout = Layout::portraitHalfScreen, Os os = Os::ios) {
    startType(4, "点赞", likeResource(2), layout, os);
  }
  ConfigLike& like() { return pages().config_like; }
  const ui::View* pictureBox() const { return query->find(Selector::tag("config_like_pic")); }
  // What the picture box shows: the name of its image, "" when it has none.
  std::string pictureShown() const {
    // Built-in icons are told apart by name, while a loaded or uploaded picture has an empty name
    // and is reported by its url. A first child that is not an image reads as "".
    const ui::View* box = pictureBox();
    if (box == nullptr || box->children().empty()) return "";
    const auto* image = dynamic_cast<const ui::Image*>(box->children().front().get());
    return image == nullptr               ? ""
           : image->source().name.empty() ? image->source().url
                                          : image->source().name;
  }
  // The host's list of sent requests is read without removing any, so the size is the number of
  // saves since startLike.
  std::vector<platform::HttpRequest> saves() const { return sentTo(kSaveResource); }
};

TEST_F(LikeEditorTest, ANewLikeShowsTheTitleAndAnEmptyPictureBoxWithTheAddIcon) {
  startLike();
  openNew();
  for (const char* text : {str::TULVA_CONGIF_LIKE_TITLE_TEXT, "点赞项"}) {
    EXPECT_TRUE(query->shows(text)) << text;
  }
  EXPECT_TRUE(query->visible(Selector::hint(str::TULVA_CONGIF_LIKE_TITLE_HINT)));
  EXPECT_EQ(pictureShown(), "TULVA_ICON_WHITE_LEFT_ADD");
  EXPECT_TRUE(fieldEditable("config_like_title"));
  EXPECT_FALSE(locksShown());
  EXPECT_FALSE(startButtonShown());
  // A new like starts with the multiple alone; the title and likeImage keys are absent until they
  // are entered.
  EXPECT_EQ(like().data(), Json({{"likeMultiple", 1}}));
}

TEST_F(LikeEditorTest, TheTitleTakesAtMostFifteenCharacters) {
  startLike();
  openNew();
  // Sixteen characters go in and fifteen stay. The limit counts characters, not bytes, as each of
  // these takes three bytes in UTF-8. The field and the data are both cut, so what is shown is
  // what would be saved.
  type("config_like_title", "一二三四五六七八九十一二三四五六");
  EXPECT_EQ(field("config_like_title")->text(), "一二三四五六七八九十一二三四五");
  EXPECT_EQ(like().data()["title"], "一二三四五六七八九十一二三四五");
}

TEST_F(LikeEditorTest, SaveChecksRunTitleFirstThenPicture) {
  struct Case {
    std::string title;
    bool picture;
    std::string toast;
  };
  // The first row lacks both values and gets the title's message, which proves the order. The
  // second shows that a picture does not make up for a missing title.
  const Case cases[] = {{"", false, "请输入点赞标题,标题不能为空"},
                        {"", true, "请输入点赞标题,标题不能为空"},
                        {"点赞", false, "请配置点赞图片,点赞图片不能为空"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toast + " " + c.title);
    startLike();
    openNew();
    if (!c.title.empty()) type("config_like_title", c.title);
    if (c.picture) uploadPicture("config_like_pic", "/tmp/h.png", "http://cdn/h.png");
    tapRight();
    // Exactly one toast means the checks stop at the first failure. It also shows that the
    // successful upload in the second row raised none.
    ASSERT_EQ(toasts().size(), 1u);
    EXPECT_EQ(toasts().back(), c.toast);
    EXPECT_TRUE(saves().empty());
  }
}

TEST_F(LikeEditorTest, ANewLikeIsPostedFreeWithTheUploadedPicture) {
  startLike();
  openNew();
  type("config_like_title", "点点赞");
  uploadPicture("config_like_pic", "/tmp/h.png", "http://cdn/h.png");
  EXPECT_EQ(pictureShown(), "http://cdn/h.png");
  tapRight();
  ASSERT_EQ(saves().size(), 1u);
  const auto form = saves()[0].form;
  // The key order is read off the form itself, since the comparison by content below cannot see
  // it.
  std::vector<std::string> order;
  for (auto it = form.begin(); it != form.end(); ++it) order.push_back(it.key());
  EXPECT_EQ(order, (std::vector<std::string>{"streamer_token", "t", "title", "participatePrice",
                                             "payCurrency", "likeImage", "likeMultiple"}));
  // Parsing into Json sorts the keys, so this compares content alone. Types count as well: "4" and
  // "0" are strings, while likeMultiple is a number.
  EXPECT_EQ(Json::parse(form.dump()), (Json{{"streamer_token", "tok"},
                                            {"t", "4"},
                                            {"title", "点点赞"},
                                            {"participatePrice", "0"},
                                            {"payCurrency", "1"},
                                            {"likeImage", "http://cdn/h.png"},
                                            {"likeMultiple", 1}}));
}

TEST_F(LikeEditorTest, ALoadedLikeKeepsItsIdAndMultipleButIsAlwaysFree) {
  struct Case {
    Json multiple;
    Json sent;
  };
  // A multiple of 3 is kept, while a missing or an empty one becomes 1. Null in the table stands
  // for a resource without the key, which is erased below.
  for (const Case& c : {Case{3, 3}, Case{nullptr, 1}, Case{"", 1}}) {
    SCOPED_TRACE(c.multiple.dump());
    // The full-screen console opens an own resource editable.
    startLike(Layout::portraitFullScreen);
    Json resource = likeResource();
    if (c.multiple.is_null()) {
      resource.erase("likeMultiple");
    } else {
      resource["likeMultiple"] = c.multiple;
    }
    openOwn(resource);
    EXPECT_EQ(field("config_like_title")->text(), "为主播点赞");
    EXPECT_EQ(pictureShown(), "http://cdn/heart.png");
    // The resource is already editable in this layout, so the first tap saves. In the half-screen
    // tests a loaded resource opens locked and the same button begins the edit.
    tapRight();
    ASSERT_EQ(saves().size(), 1u);
    const auto form = saves()[0].form;
    EXPECT_EQ(form.begin().key(), "_id");
    EXPECT_EQ(form["_id"], "r1");
    // Compared as dumped text, so a number 3 and a string "3" would differ.
    EXPECT_EQ(form["likeMultiple"].dump(), c.sent.dump());
    // The loaded price was 50; saving posts it as free regardless.
    EXPECT_EQ(form["participatePrice"], "0");
  }
}

TEST_F(LikeEditorTest, ThePictureShowsTheLoadingLookUntilItsUploadSucceeds) {
  startLike();
  openNew();
  ASSERT_TRUE(query->tap(Selector::tag("config_like_pic")));
  ASSERT_TRUE(host->pick("/tmp/h.png"));
  // The look begins as soon as a picture is picked, before the service has answered anything.
  EXPECT_EQ(pictureShown(), "tulva_vote_loading");
  EXPECT_TRUE(like().pictureLoading());
  // The signature is refused: the placeholder stays and the image is unset.
  ASSERT_TRUE(host->reply(kSignature, {{"status", 1}}));
  EXPECT_EQ(toasts().back(), "图片上传失败");
  EXPECT_EQ(pictureShown(), "tulva_vote_loading");
  // The failed upload left no image behind, so the save below is stopped by the picture check even
  // though the box is not showing the add icon.
  EXPECT_FALSE(like().data().contains("likeImage"));
  type("config_like_title", "点赞");
  tapRight();
  EXPECT_EQ(toasts().back(), "请配置点赞图片,点赞图片不能为空");

  uploadPicture("config_like_pic", "/tmp/h2.png", "http://cdn/h2.png");
  EXPECT_EQ(pictureShown(), "http://cdn/h2.png");
  // Success is what ends the loading state; the failure above did not.
  EXPECT_FALSE(like().pictureLoading());
}

TEST_F(LikeEditorTest, AFailedUploadsLookLastsUntilTheListReloadsWhileAPendingOneKeepsIt) {
  struct Case {
    const char* name;
    Json likeImage;       // of the loaded resource
    std::string editing;  // what the box shows once the edit begins again
  } cases[] = {
      {"with a picture", "http://cdn/heart.png", "http://cdn/heart.png"},
      {"without one", nullptr, "TULVA_ICON_WHITE_LEFT_ADD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startLike();
    Json resource = likeResource(2);
    // Null stands for a resource saved without a picture, so the key is removed instead of being
    // sent as null.
    if (c.likeImage.is_null()) resource.erase("likeImage");
    openOwn(resource);
    tapRight();  // 编辑
    ASSERT_TRUE(query->tap(Selector::tag("config_like_pic")));
    ASSERT_TRUE(host->pick("/tmp/h.png"));
    ASSERT_TRUE(host->replyOk(kSignature, Json::object()));
    // Here the signature is granted and the upload itself fails, the second of the two steps that
    // can go wrong.
    ASSERT_TRUE(host->reply(kUpload, {{"status", 1}}));
    EXPECT_EQ(pictureShown(), "tulva_vote_loading");
    // Leaving the edit and beginning it again reload the list.
    tapBack();
    // The back tap left the edit but not the frame, and the reload dropped the failed upload's
    // look.
    EXPECT_FALSE(like().pictureLoading());
    // Checked loosely because the editor is locked at this point; the exact picture is compared
    // once the edit begins again.
    EXPECT_NE(pictureShown(), "tulva_vote_loading");
    tapRight();
    EXPECT_EQ(pictureShown(), c.editing);
  }

  // An upload still on its way keeps the look through a reload.
  ASSERT_TRUE(query->tap(Selector::tag("config_like_pic")));
  ASSERT_TRUE(host->pick("/tmp/h3.png"));
  // Neither the signature nor the upload has been answered yet, so this reload happens with the
  // request still pending. The test goes on in the console of the last case, whose resource has no
  // picture.
  tapBack();
  tapRight();
  EXPECT_EQ(pictureShown(), "tulva_vote_loading");
  ASSERT_TRUE(host->replyOk(kSignature, Json::object()));
  ASSERT_TRUE(host->replyOk(kUpload, {{"url", "http://cdn/h3.png"}}));
  // The upload that began before the reload still lands in the box of the reloaded list.
  EXPECT_EQ(pictureShown(), "http://cdn/h3.png");
}

TEST_F(LikeEditorTest, ALockedLikeTakesNoInputAndItsPictureIgnoresTaps) {
  startLike();
  openOwn(likeResource(2));
  EXPECT_EQ(inEditor(Selector::image("TULVA_ICON_LOCK")), 2);
  EXPECT_FALSE(fieldEditable("config_like_title"));
  // The tap succeeds because the box is there to be hit. What shows that it was ignored is the
  // next line: no picker is waiting for a path.
  ASSERT_TRUE(query->tap(Selector::tag("config_like_pic")));
  EXPECT_FALSE(host->pick("/tmp/x.png"));
  EXPECT_TRUE(startButtonShown());
}

TEST_F(LikeEditorTest, LeavingAnEditPutsTheTitleBack) {
  startLike();
  openOwn(likeResource(2));
  tapRight();
  type("config_like_title", "换个标题");
  // Leaving restores both the field and the data behind it; with only the field put back, a later
  // save would still post the abandoned title.
  tapBack();
  EXPECT_EQ(field("config_like_title")->text(), "为主播点赞");
  EXPECT_EQ(like().data()["title"], "为主播点赞");
}

TEST_F(LikeEditorTest, TheStartButtonFollowsTheResourceJustLoaded) {
  // One console serves both resources on purpose, so a status remembered from the first would
  // wrongly hide the button for the second. Status 1 hides it, no status shows it.
  startLike();
  openOwn(likeResource(1));
  EXPECT_FALSE(startButtonShown());
  tapBack();
  openOwn(likeResource());
  EXPECT_TRUE(startButtonShown());
  ASSERT_TRUE(query->tap(Selector::tag("config_start")));
  ASSERT_EQ(sentTo(kPublish).size(), 1u);
  // Publishing refers to the saved resource by its id, not by its contents.
  EXPECT_EQ(sentTo(kPublish)[0].form["ads"], "r1");
}

TEST_F(LikeEditorTest, BadRepliesAndLateCompletionsAreHarmless) {
  // From no body at all to a well-formed reply with wrong types inside: a null, plain text, data
  // that is not an object, and fields holding a number, an array and a string where other types
  // belong.
  const Json replies[] = {
      nullptr,
      "not json",
      {{"status", 0}, {"data", "r1"}},
      {{"status", 0},
       {"data", {{"title", 5}, {"likeImage", Json::array()}, {"likeMultiple", "x"}}}}};
  for (const Json& reply : replies) {
    SCOPED_TRACE(reply.dump());
    startLike();
    frame().show(std::string("r1"), std::nullopt);
    ASSERT_TRUE(host->reply(kGetResource, reply));
    EXPECT_TRUE(frameOpen());
    // Two right taps and two back taps lead through editing, saving and leaving with whatever the
    // bad reply left behind. Nothing is expected of the result beyond getting through.
    tapRight();
    tapRight();
    tapBack();
    tapBack();
  }

  startLike();
  openNew();
  ASSERT_TRUE(query->tap(Selector::tag("config_like_pic")));
  ASSERT_TRUE(host->pick("/tmp/h.png"));
  // The frame goes away between the pick and the signature's reply. The reply is still delivered,
  // but it must not start the upload, raise a toast or leave the loading state set.
  frame().onDestroy();
  EXPECT_TRUE(host->replyOk(kSignature, Json::object()));
  EXPECT_TRUE(sentTo(kUpload).empty());
  EXPECT_TRUE(toasts().empty());
  EXPECT_FALSE(like().pictureLoading());
}

}  // namespace
}  // namespace tulva::console::config_testing
