// The riddle editor: its four sections, the field limits, the save checks in
// their order, the posted form and what bad or late replies leave behind.
#include "config_fixture.h"

namespace tulva::console::config_testing {
namespace {

// As with the other resource builders, no status means no auditStatus key. The price is a number
// here, while a typed price is held as text until it is saved.
Json riddleResource(std::optional<int> auditStatus = std::nullopt) {
  Json resource = {{"_id", "r1"},
                   {"t", 3},
                   {"title", "千里相逢"},
                   {"riddleAnswer", "重"},
                   {"riddleTips", "打一字"},
                   {"participatePrice", 20},
                   {"payCurrency", "1"},
                   {"style", 1}};
  if (auditStatus) resource["auditStatus"] = *auditStatus;
  return resource;
}

class RiddleEditorTest : public ConfigTest {
 public:
  // The console with the riddle type chosen from the type list.
  void startRiddle(Layout layout = Layout::portraitFullScreen, Os os = Os::ios) {
    // The type is opened with a status 2 resource; tests that need another one pass it to openOwn
    // afterwards.
    startType(3, "猜字谜", riddleResource(2), layout, os);
  }
  ConfigRiddle& riddle() { return pages().config_riddle; }
  // An empty argument leaves its field untouched instead of clearing it, so this gives the
  // intended input only in a newly opened editor.
  void fill(const std::string& title, const std::string& answer, const std::string& tip,
            const std::string& price) {
    if (!title.empty()) type("config_riddle_title", title);
    if (!answer.empty()) type("config_riddle_answer", answer);
    if (!tip.empty()) type("config_riddle_tip", tip);
    if (!price.empty()) type("config_riddle_price", price);
  }
};

TEST_F(RiddleEditorTest, ANewRiddleShowsFourSectionsEditableAndWithoutStartButton) {
  startRiddle();
  openNew();
  EXPECT_TRUE(query->shows("猜字谜配置"));
  for (const char* text :
       {str::TULVA_CONGIF_RIDDLE_TITLE_TEXT, str::TULVA_CONGIF_RIDDLE_ANSWER_TEXT,
        str::TULVA_CONGIF_RIDDLE_PROMPT, str::TULVA_CONGIF_RIDDLE_HINT_TEXT,
        str::TULVA_CONGIF_RIDDLE_PRICE_TEXT, "萤币"}) {
    EXPECT_TRUE(query->shows(text)) << text;
  }
  for (const char* hint :
       {str::TULVA_CONGIF_RIDDLE_TITLE_HINT, str::TULVA_CONGIF_RIDDLE_ANSWER_HINT,
        str::TULVA_CONGIF_RIDDLE_HINT, "输入0即免费"}) {
    EXPECT_TRUE(query->visible(Selector::hint(hint))) << hint;
  }
  for (const char* tag : {"config_riddle_title", "config_riddle_answer", "config_riddle_tip",
                          "config_riddle_price"}) {
    EXPECT_TRUE(fieldEditable(tag)) << tag;
  }
  EXPECT_FALSE(locksShown());
  EXPECT_FALSE(startButtonShown());
  // A new riddle starts with no keys at all; each value appears once its field is typed in.
  EXPECT_EQ(riddle().data(), Json::object());
}

TEST_F(RiddleEditorTest, TheFullScreenConsoleHasNoStartButton) {
  // Both halves load the same resource with status 2, so the layout alone decides whether the
  // button is there.
  startRiddle(Layout::portraitFullScreen);
  openOwn(riddleResource(2));
  EXPECT_FALSE(startButtonShown());
  startRiddle(Layout::portraitHalfScreen);
  openOwn(riddleResource(2));
  EXPECT_TRUE(startButtonShown());
}

TEST_F(RiddleEditorTest, FieldsTakeAtMostTheirLengthInCharacters) {
  struct Case {
    const char* tag;
    std::string typed;
    std::string kept;
  };
  // The limits are 15, 10, 8 and 6. The title is tried with 17 Chinese and 17 Latin letters and
  // keeps 15 each time, so the count is in characters, whatever their size in bytes.
  const Case cases[] = {
      {"config_riddle_title", "一二三四五六七八九十一二三四五六七",
       "一二三四五六七八九十一二三四五"},
      {"config_riddle_answer", "一二三四五六七八九十一二", "一二三四五六七八九十"},
      {"config_riddle_tip", "一二三四五六七八九", "一二三四五六七八"},
      {"config_riddle_price", "12345678", "123456"},
      {"config_riddle_title", "abcdefghijklmnopq", "abcdefghijklmno"},
  };
  startRiddle();
  openNew();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    // The title appears twice in the cases, and the second text is expected alone: typing replaces
    // what the field held.
    type(c.tag, c.typed);
    EXPECT_EQ(field(c.tag)->text(), c.kept);
  }
  EXPECT_EQ(riddle().data()["riddleTips"], "一二三四五六七八");
  // The typed price is stored as text and may exceed 100000 at this point. The field limits only
  // its length; the range is checked on save.
  EXPECT_EQ(riddle().data()["participatePrice"], "123456");
}

TEST_F(RiddleEditorTest, SaveChecksRunInOrderAndKeepTheInput) {
  struct Case {
    std::string title, answer, tip, price, toast;
  };
  // Each row from the third on fills everything before the field under test, so the toast shows
  // which check comes next. The last price, 100001, has six digits and thus fits the field,
  // leaving the maximum to the save check.
  const Case cases[] = {
      {"", "", "", "", "请输入猜字谜标题,标题不能为空"},
      {"", "重", "打一字", "5", "请输入猜字谜标题,标题不能为空"},
      {"千里相逢", "", "打一字", "5", "请输入猜字谜谜底,谜底不能为空"},
      {"千里相逢", "重", "", "5", "请输入猜字谜谜底提示,谜底提示不能为空"},
      {"千里相逢", "重", "打一字", "", "请输入猜字谜价格,价格不能为空"},
      {"千里相逢", "重", "打一字", "100001", "猜字谜价格最多为100000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toast + " / " + c.title + c.answer + c.tip + c.price);
    startRiddle();
    openNew();
    fill(c.title, c.answer, c.tip, c.price);
    tapRight();
    // One toast per attempt: the first failed check ends the save.
    ASSERT_EQ(toasts().size(), 1u);
    EXPECT_EQ(toasts().back(), c.toast);
    EXPECT_TRUE(sentTo(kSaveResource).empty());
    // A refused save must not cost the user the input, so the fields keep their text and stay
    // editable.
    EXPECT_EQ(field("config_riddle_title")->text(), c.title);
    EXPECT_EQ(field("config_riddle_price")->text(), c.price);
    EXPECT_TRUE(fieldEditable("config_riddle_title"));
  }
}

TEST_F(RiddleEditorTest, TheFormIsTheResourceTableWithThePriceAsAWholeNumber) {
  struct Case {
    std::string price;
    long long sent;
  };
  // Leading zeros vanish because the text is turned into a number: "007" is sent as 7. Zero is a
  // valid price, and the maximum of 100000 is itself allowed.
  for (const Case& c : {Case{"007", 7}, Case{"0", 0}, Case{"100000", 100000}}) {
    SCOPED_TRACE(c.price);
    startRiddle();
    openNew();
    fill("千里相逢", "重", "打一字", c.price);
    tapRight();
    ASSERT_EQ(sentTo(kSaveResource).size(), 1u);
    const auto form = sentTo(kSaveResource)[0].form;
    std::vector<std::string> order;
    for (auto it = form.begin(); it != form.end(); ++it) order.push_back(it.key());
    // A new riddle has no _id, so the form starts with the token. The order is checked here and
    // the values separately below.
    EXPECT_EQ(order,
              (std::vector<std::string>{"streamer_token", "style", "t", "title", "participatePrice",
                                        "payCurrency", "riddleTips", "riddleAnswer"}));
    // Types matter in this comparison: t is the text "3", while style and the price are numbers.
    EXPECT_EQ(Json::parse(form.dump()), (Json{{"streamer_token", "tok"},
                                              {"style", 1},
                                              {"t", "3"},
                                              {"title", "千里相逢"},
                                              {"participatePrice", c.sent},
                                              {"payCurrency", "1"},
                                              {"riddleTips", "打一字"},
                                              {"riddleAnswer", "重"}}));
  }
}

TEST_F(RiddleEditorTest, AnOwnRiddleShowsItsValuesLockedAndIsPostedWithItsId) {
  startRiddle(Layout::portraitHalfScreen);
  openOwn(riddleResource(2));
  EXPECT_EQ(field("config_riddle_title")->text(), "千里相逢");
  EXPECT_EQ(field("config_riddle_answer")->text(), "重");
  EXPECT_EQ(field("config_riddle_tip")->text(), "打一字");
  EXPECT_EQ(field("config_riddle_price")->text(), "20");
  // One lock for each of the four sections.
  EXPECT_EQ(inEditor(Selector::image("TULVA_ICON_LOCK")), 4);
  EXPECT_FALSE(fieldEditable("config_riddle_answer"));
  EXPECT_TRUE(startButtonShown());

  tapRight();  // 重新编辑
  EXPECT_TRUE(fieldEditable("config_riddle_answer"));
  EXPECT_FALSE(locksShown());
  type("config_riddle_answer", "童");
  // The first tap on the right opened the edit; the same button now saves.
  tapRight();
  ASSERT_EQ(sentTo(kSaveResource).size(), 1u);
  const auto form = sentTo(kSaveResource)[0].form;
  // A stored riddle is sent with its id in front, which sets its form apart from that of a new
  // one.
  EXPECT_EQ(form.begin().key(), "_id");
  EXPECT_EQ(form["_id"], "r1");
  EXPECT_EQ(form["riddleAnswer"], "童");
  // The price was not touched in this edit and still goes out as the number it was loaded as.
  EXPECT_EQ(form["participatePrice"], 20);
}

TEST_F(RiddleEditorTest, LeavingAnEditPutsTheValuesBack) {
  startRiddle();
  openOwn(riddleResource(2));
  tapRight();
  type("config_riddle_title", "换个谜面");
  // Going back from an edit leaves the editor open with the loaded values, locked again, rather
  // than closing the frame.
  tapBack();
  EXPECT_EQ(riddle().data()["title"], "千里相逢");
  EXPECT_EQ(field("config_riddle_title")->text(), "千里相逢");
  EXPECT_FALSE(fieldEditable("config_riddle_title"));
}

TEST_F(RiddleEditorTest, StartingPublishesTheResourceIdAsAds) {
  startRiddle(Layout::portraitHalfScreen);
  openOwn(riddleResource(2));
  ASSERT_TRUE(query->tap(Selector::tag("config_start")));
  ASSERT_EQ(sentTo(kPublish).size(), 1u);
  EXPECT_EQ(sentTo(kPublish)[0].form["ads"], "r1");
}

TEST_F(RiddleEditorTest, BadLoadRepliesLeaveAnEmptyEditorThatStillWorks) {
  // From top to bottom the replies get closer to a real one: nothing, plain text, data that is no
  // object, and an object whose fields have the wrong types, such as a number for the title and
  // text for the status.
  const Json replies[] = {nullptr,
                          "not json",
                          {{"status", 0}, {"data", "r1"}},
                          {{"status", 0},
                           {"data",
                            {{"title", 5},
                             {"riddleAnswer", Json::array()},
                             {"participatePrice", {{"x", 1}}},
                             {"auditStatus", "2"}}}}};
  for (const Json& reply : replies) {
    SCOPED_TRACE(reply.dump());
    startRiddle();
    frame().show(std::string("r1"), std::nullopt);
    ASSERT_TRUE(host->reply(kGetResource, reply));
    EXPECT_TRUE(frameOpen());
    // The editor must get through these taps after every bad reply. Only the frame staying open is
    // asserted, before they start.
    tapRight();
    tapRight();
    tapBack();
    tapBack();
  }
}

TEST_F(RiddleEditorTest, CompletionsAfterTheFrameClosedAreHarmless) {
  startRiddle();
  frame().show(std::string("r1"), std::nullopt);
  // The frame closes while the load is pending. The reply is still accepted, but the riddle's data
  // has to stay null.
  tapBack();
  EXPECT_TRUE(host->replyOk(kGetResource, riddleResource()));
  EXPECT_TRUE(riddle().data().is_null());

  openOwn(riddleResource());
  tapRight();
  tapRight();  // save pending
  // This time the frame is destroyed, not just closed, with a save unanswered. The refusal that
  // follows must not show a toast.
  frame().onDestroy();
  EXPECT_TRUE(host->reply(kSaveResource, {{"status", 501}}));
  EXPECT_TRUE(toasts().empty());
}

TEST_F(RiddleEditorTest, OnIosTheRowsThatNeedItMoveAboveTheKeyboard) {
  // Two panels can move: the one of the whole frame and the one inside the riddle editor. Each
  // case names which of them should give way for a field.
  struct Case {
    Layout layout;
    const char* tag;
    bool framePanelMoves;
    bool editorPanelMoves;
  };
  // In the half-screen layout the frame moves. In landscape the editor's own panel moves, and only
  // for the tip and the price, not for the answer above them. In full screen neither does.
  const Case cases[] = {{Layout::portraitHalfScreen, "config_riddle_answer", true, false},
                        {Layout::portraitHalfScreen, "config_riddle_price", true, false},
                        {Layout::landscape, "config_riddle_answer", false, false},
                        {Layout::landscape, "config_riddle_tip", false, true},
                        {Layout::landscape, "config_riddle_price", false, true},
                        {Layout::portraitFullScreen, "config_riddle_price", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tag) + " in " + layoutName(c.layout));
    startRiddle(c.layout);
    openNew();
    ui::TextField* edited = field(c.tag);
    ASSERT_NE(edited, nullptr);
    const ui::View* framePanel = frame().panel();
    const ui::View* editorPanel = riddle().panel();
    edited->beginEditing();
    // A negative translation is a shift upwards. Only the direction is checked, not the distance,
    // so the test does not depend on row heights.
    EXPECT_EQ(framePanel->translationY() < 0, c.framePanelMoves);
    EXPECT_EQ(editorPanel->translationY() < 0, c.editorPanelMoves);
    edited->endEditing();
    // Both panels must return to exactly 0, including the one that was not expected to move.
    EXPECT_EQ(framePanel->translationY(), 0);
    EXPECT_EQ(editorPanel->translationY(), 0);
  }
}

}  // namespace
}  // namespace tulva::console::config_testing
