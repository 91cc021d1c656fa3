// The lottery editor: its five sections and initial texts, the sheets and
// what they write, the frame's edit, save and start for a lottery as for the
// other types, the save checks and the documented form, and what bad or
// late replies leave behind.
#include "config_fixture.h"

namespace tulva::console::config_testing {
namespace {

// The record carries no auditStatus, so openOwn opens it without a review state: locked in half
// screen, editable in full screen. Later tests read these values back as texts: style 2 as 抽蛋机,
// condition mark 1 as 平台等级 and level 5 as 5级以上. No row here shows winnerAmount; it is present to
// check that a save keeps it.
Json drawResource() {
  return {{"_id", "r1"},
          {"t", 2},
          {"title", "幸运大抽奖"},
          {"count", 30},
          {"participatePrice", 20},
          {"style", 2},
          {"lotteryMethod", 2},
          {"winnerAmount", 3},
          {"participateCondition", {{"mark", 1}, {"level", 5}}}};
}

class DrawEditorTest : public ConfigTest {
 public:
  // Rebuilds the host, the console and the query, so a test may call it in a loop and find no
  // requests or toasts of the previous round. Views and pointers taken before the call are gone
  // after it.
  void startDraw(Layout layout = Layout::portraitHalfScreen) {
    startType(2, "抽奖", drawResource(), layout);
  }
  ConfigDraw& draw() { return pages().config_draw; }
  std::string shown(const std::string& tag) const {
    const ui::View* v = query->find(Selector::tag(tag));
    if (v == nullptr) return "<none>";
    if (const auto* l = dynamic_cast<const ui::Label*>(v)) return l->text();
    return static_cast<const ui::Label*>(v->children().front().get())->text();
  }
  bool sheetOpen() const { return query->visible(Selector::tag("config_draw_select")); }
  // A failed ASSERT here leaves just this helper, not the test that called it, so one failure can
  // bring on others further down.
  void choose(const char* row, const char* choice) {
    ASSERT_TRUE(query->tap(Selector::tag(row))) << row;
    ASSERT_TRUE(sheetOpen()) << row;
    ASSERT_TRUE(query->tap(Selector::text(choice, -1))) << choice;
  }
  // Expects exactly one save since the host was created. ASSERT needs a void function, so the
  // count is checked with EXPECT and an empty request is returned rather than reading the back of
  // an empty vector.
  platform::HttpRequest savedForm() {
    auto saved = sentTo(kSaveResource);
    EXPECT_EQ(saved.size(), 1u);
    return saved.empty() ? platform::HttpRequest{} : saved.back();
  }
};

TEST_F(DrawEditorTest, ANewLotteryShowsEveryInitialTextAtOnce) {
  startDraw(Layout::portraitFullScreen);
  openNew();
  EXPECT_TRUE(query->shows("抽奖配置"));
  for (const char* text : {"选择皮肤", "抽奖标题", "抽奖人数", "抽奖价格", "抽奖条件", "用户等级",
                           "3级以上", str::TULVA_CONGIF_DRAW_PROMPT_TEXT, "开奖方式", "手动开奖"}) {
    EXPECT_TRUE(query->shows(text)) << text;
  }
  EXPECT_EQ(shown("config_draw_style"), "");
  // The hint of the count field is expected as well, although that field already holds 100; a
  // field is found by its hint whether or not it has text.
  for (const char* hint : {"请输入抽奖标题,最多15个汉字", "请输入抽奖最多参与人数", "单位:萤币"}) {
    EXPECT_TRUE(query->visible(Selector::hint(hint))) << hint;
  }
  EXPECT_EQ(field("config_draw_count")->text(), "100");
  EXPECT_TRUE(fieldEditable("config_draw_title"));
  // One arrow for each row that opens a sheet: style, condition kind, condition level and way.
  EXPECT_EQ(inEditor(Selector::image("TULVA_ICON_BLACK_DOWN_ARROW")), 4);
  EXPECT_FALSE(locksShown());
  EXPECT_FALSE(startButtonShown());
  EXPECT_EQ(rightText(), "保存");
  EXPECT_TRUE(sentTo(kGetResource).empty());
}

TEST_F(DrawEditorTest, ANewLotteryIsSavedWithTheDocumentedForm) {
  startDraw(Layout::portraitFullScreen);
  openNew();
  type("config_draw_title", "新年抽奖");
  // The leading zero checks the number conversion: "010" must be sent as 10, neither as text nor
  // as octal 8.
  type("config_draw_price", "010");
  choose("config_draw_style", "抽蛋机");
  choose("config_draw_condition_kind", "平台等级");
  choose("config_draw_condition_level", "不限");
  // The way row comes last in the form, so the lists are scrolled before it is tapped.
  query->scrollListsToEnd();
  choose("config_draw_way", "自动抽奖");
  // Each choice reloads the form; what was typed stays.
  EXPECT_EQ(field("config_draw_title")->text(), "新年抽奖");
  EXPECT_EQ(shown("config_draw_condition_level"), "不限");
  tapRight();
  const auto form = savedForm().form;
  // Going through dump and parse drops the field order, so this compares content alone, but the
  // whole of it: an extra field would fail too. Types count: t and payCurrency are strings, the
  // others numbers. The count of 100 is the untouched initial value, and 不限 is sent as level 0.
  EXPECT_EQ(Json::parse(form.dump()), (Json{{"streamer_token", "tok"},
                                            {"t", "2"},
                                            {"style", 2},
                                            {"title", "新年抽奖"},
                                            {"count", 100},
                                            {"participatePrice", 10},
                                            {"payCurrency", "1"},
                                            {"participateCondition", {{"mark", 1}, {"level", 0}}},
                                            {"lotteryMethod", 2}}));
  EXPECT_FALSE(form.contains("_id"));
}

TEST_F(DrawEditorTest, SaveChecksRunInOrderAndKeepTheInput) {
  struct Case {
    std::string title, count, price, toast;
  };
  // The first row breaks all three fields yet expects the title's toast alone, so the title is
  // checked first and checking stops at the first failure. An empty count and 3.5 both fail as
  // non-integers, while 0 and 100001 pass that check and fail the range. In "1.5萤币" the fraction
  // is what fails, since a stored price is itself shown with that unit, as in "20萤币".
  const Case cases[] = {
      {"", "0", "x", "请输入抽奖标题,标题不能为空"},
      {"抽奖", "3.5", "10", "抽奖人数须为整数"},
      {"抽奖", "", "10", "抽奖人数须为整数"},
      {"抽奖", "0", "10", "抽奖人数不能为0"},
      {"抽奖", "100001", "10", "抽奖人数最多为100000"},
      {"抽奖", "30", "", "抽奖价格须为整数"},
      {"抽奖", "30", "1.5萤币", "抽奖价格须为整数"},
      {"抽奖", "30", "100001", "抽奖价格最多为100000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toast + " / " + c.title + " " + c.count + " " + c.price);
    startDraw(Layout::portraitFullScreen);
    openNew();
    type("config_draw_title", c.title);
    type("config_draw_count", c.count);
    type("config_draw_price", c.price);
    tapRight();
    // The host is new for each case, so exactly one toast means that the checks did not go on
    // after the failing one.
    ASSERT_EQ(toasts().size(), 1u);
    EXPECT_EQ(toasts().back(), c.toast);
    EXPECT_TRUE(sentTo(kSaveResource).empty());
    EXPECT_EQ(field("config_draw_count")->text(), c.count);
    EXPECT_TRUE(fieldEditable("config_draw_title"));
  }
}

TEST_F(DrawEditorTest, AnOwnLotteryOpensLockedEditsSavesAndStartsLikeTheOthers) {
  startDraw();
  openOwn(drawResource());
  EXPECT_EQ(shown("config_draw_style"), "抽蛋机");
  EXPECT_EQ(field("config_draw_title")->text(), "幸运大抽奖");
  EXPECT_EQ(field("config_draw_count")->text(), "30");
  EXPECT_EQ(field("config_draw_price")->text(), "20萤币");
  // The condition shows what the record holds: platform level 5 and up.
  EXPECT_EQ(shown("config_draw_condition_kind"), "平台等级");
  EXPECT_EQ(shown("config_draw_condition_level"), "5级以上");
  EXPECT_EQ(rightText(), "编辑");
  EXPECT_TRUE(startButtonShown());
  EXPECT_TRUE(locksShown());
  EXPECT_FALSE(fieldEditable("config_draw_title"));
  // The tap itself must land; the locked state shows in the sheet staying closed.
  ASSERT_TRUE(query->tap(Selector::tag("config_draw_style")));
  EXPECT_FALSE(sheetOpen()) << "locked: no sheet";

  tapRight();  // 编辑
  EXPECT_EQ(rightText(), "保存");
  EXPECT_FALSE(startButtonShown());
  EXPECT_TRUE(fieldEditable("config_draw_title"));
  type("config_draw_count", "50");
  choose("config_draw_style", "扭蛋机");
  tapRight();  // 保存
  const auto form = savedForm().form;
  // The form keeps its insertion order, so begin() is the field written first.
  EXPECT_EQ(form.begin().key(), "_id");
  EXPECT_EQ(form["_id"], "r1");
  EXPECT_EQ(form["count"], 50);
  EXPECT_EQ(form["style"], 1);
  // The price was not touched and its field reads "20萤币", yet the number 20 is sent without the
  // unit.
  EXPECT_EQ(form["participatePrice"], 20);
  EXPECT_EQ(form["winnerAmount"], 3) << "a stored prize count is kept";
  ASSERT_TRUE(host->replyOk(kSaveResource, drawResource()));
  EXPECT_EQ(rightText(), "重新编辑");
  EXPECT_TRUE(startButtonShown());

  ASSERT_TRUE(query->tap(Selector::tag("config_start")));
  ASSERT_EQ(sentTo(kPublish).size(), 1u);
  // The publish form names the lottery by its resource id under "ads".
  EXPECT_EQ(sentTo(kPublish)[0].form["ads"], "r1");
}

// Back during an edit has to undo two kinds of change, typed text and a sheet's choice. The level
// goes from 5 to 不限 and must read 5级以上 again, with the fields locked.
TEST_F(DrawEditorTest, LeavingAnEditPutsTheValuesAndChoicesBack) {
  startDraw();
  openOwn(drawResource());
  tapRight();
  type("config_draw_title", "换个标题");
  choose("config_draw_condition_level", "不限");
  tapBack();
  EXPECT_EQ(field("config_draw_title")->text(), "幸运大抽奖");
  EXPECT_EQ(shown("config_draw_condition_level"), "5级以上");
  EXPECT_FALSE(fieldEditable("config_draw_title"));
}

TEST_F(DrawEditorTest, SheetsOpenOneAtATimeAndWriteTheirChoice) {
  struct Case {
    const char* row;
    const char* choice;
  };
  // Each choice differs from the record, which starts with style 2, method 2, mark 1 and level 5,
  // so a sheet that wrote nothing would be noticed.
  const Case cases[] = {{"config_draw_style", "扭蛋机"},
                        {"config_draw_way", "手动抽奖"},
                        {"config_draw_condition_kind", "用户等级"},
                        {"config_draw_condition_level", "3级以上"}};
  startDraw(Layout::portraitFullScreen);
  // In full screen an own resource without a review state opens editable, so no tap on the right
  // button is needed first.
  openOwn(drawResource());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice);
    ASSERT_TRUE(query->tap(Selector::tag(c.row)));
    ASSERT_TRUE(sheetOpen());
    const ui::View* sheet = draw().dialogRootView();
    // Asking for the sheet while it is open must keep the same view, not stack a second one.
    draw().showSelect();
    EXPECT_EQ(draw().dialogRootView(), sheet);
    EXPECT_EQ(query->findAll(Selector::tag("config_draw_select")).size(), 1u);
    ASSERT_TRUE(query->tap(Selector::text(c.choice, -1)));
    EXPECT_FALSE(sheetOpen());
    EXPECT_EQ(shown(c.row), c.choice);
  }
  EXPECT_EQ(draw().data()["style"], 1);
  EXPECT_EQ(draw().data()["lotteryMethod"], 1);
  // Kind and level are chosen in two sheets but share one object, so the level's write must keep
  // the mark that was written before it.
  EXPECT_EQ(draw().data()["participateCondition"], (Json{{"mark", 2}, {"level", 3}}));

  ASSERT_TRUE(query->tap(Selector::tag("config_draw_style")));
  ASSERT_TRUE(query->tap(Selector::text("取消")));
  EXPECT_FALSE(sheetOpen());
  EXPECT_EQ(shown("config_draw_style"), "扭蛋机");
}

TEST_F(DrawEditorTest, AnOfficialLotteryShowsLockedWithTheStartButton) {
  startDraw();
  // A string is taken as a resource id and loaded, so a reply has to follow.
  frame().showOfficial(Json("r1"));
  ASSERT_TRUE(host->replyOk(kGetResource, drawResource()));
  EXPECT_EQ(field("config_draw_title")->text(), "幸运大抽奖");
  EXPECT_TRUE(startButtonShown());
  EXPECT_FALSE(fieldEditable("config_draw_title"));
  tapRight();
  EXPECT_TRUE(sentTo(kSaveResource).empty());
}

TEST_F(DrawEditorTest, BadRepliesLeaveAWorkingEditorAndLateOnesAreHarmless) {
  const Json replies[] = {nullptr, "not json", Json::array(), {{"status", 0}, {"data", "r1"}}};
  for (const Json& reply : replies) {
    SCOPED_TRACE(reply.dump());
    startDraw(Layout::portraitFullScreen);
    frame().show(std::string("r1"), std::nullopt);
    ASSERT_TRUE(host->reply(kGetResource, reply));
    EXPECT_TRUE(frameOpen());
    // The taps have no expected result beyond finding their buttons; they show that the frame
    // still works after the reply.
    tapRight();
    tapBack();
  }
  // Fields of the wrong kind read as absent: the initial texts show, and
  // the choices still write.
  startDraw(Layout::portraitFullScreen);
  // Method 9 is a number but no known choice, and falls back to the initial text like the wrong
  // types do. The condition is 3 instead of an object, so choosing a kind has to replace it before
  // it can write the mark.
  openOwn({{"_id", "r1"},
           {"style", "x"},
           {"count", Json::array()},
           {"lotteryMethod", 9},
           {"participateCondition", 3}});
  EXPECT_TRUE(query->shows("手动开奖"));
  EXPECT_EQ(shown("config_draw_condition_kind"), "用户等级");
  choose("config_draw_condition_kind", "平台等级");
  EXPECT_EQ(shown("config_draw_condition_kind"), "平台等级");

  startDraw();
  frame().show(std::string("r1"), std::nullopt);
  tapBack();
  // The host still delivers the reply after the frame closed; the editor must neither store the
  // lottery nor build its panel again.
  EXPECT_TRUE(host->replyOk(kGetResource, drawResource()));
  EXPECT_EQ(draw().panel(), nullptr);
  EXPECT_TRUE(draw().data().is_null());
}

}  // namespace
}  // namespace tulva::console::config_testing
