// The lottery editor: its five sections and initial texts, locked and
// editable openings, the selection sheets and what they write, and what bad
// or late replies leave behind.
#include "config_fixture.h"

namespace tulva::console::config_testing {
namespace {

Json drawResource() {
  return {{"_id", "r1"},
          {"t", 2},
          {"title", "幸运大抽奖"},
          {"count", 30},
          {"participatePrice", 20},
          {"style", 2},
          {"lotteryMethod", 2},
          {"participateCondition", {{"mark", 2}, {"level", 5}}}};
}

class DrawEditorTest : public ConfigTest {
 public:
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
  for (const char* hint : {"请输入抽奖标题,最多15个汉字", "请输入抽奖最多参与人数", "单位:萤币"}) {
    EXPECT_TRUE(query->visible(Selector::hint(hint))) << hint;
  }
  EXPECT_EQ(field("config_draw_count")->text(), "100");
  EXPECT_TRUE(fieldEditable("config_draw_title"));
  EXPECT_EQ(inEditor(Selector::image("TULVA_ICON_BLACK_DOWN_ARROW")), 4);
  EXPECT_FALSE(locksShown());
  EXPECT_FALSE(startButtonShown());
  EXPECT_TRUE(sentTo(kGetResource).empty());
}

TEST_F(DrawEditorTest, AnExistingLotteryInHalfScreenOpensLockedWithTheStartButton) {
  startDraw();
  frame().show(std::string("r1"), std::nullopt);
  EXPECT_FALSE(query->shows("抽奖标题"));  // no sections until the reply
  ASSERT_TRUE(host->replyOk(kGetResource, drawResource()));
  EXPECT_EQ(shown("config_draw_style"), "抽蛋机");
  EXPECT_EQ(field("config_draw_title")->text(), "幸运大抽奖");
  EXPECT_EQ(field("config_draw_count")->text(), "30");
  EXPECT_EQ(field("config_draw_price")->text(), "20萤币");
  // The condition shows its initial texts whatever the record holds.
  EXPECT_EQ(shown("config_draw_condition_kind"), "用户等级");
  EXPECT_TRUE(draw().isAgainEdit());
  EXPECT_TRUE(startButtonShown());
  EXPECT_FALSE(fieldEditable("config_draw_title"));
  ASSERT_TRUE(query->tap(Selector::tag("config_draw_style")));
  EXPECT_FALSE(sheetOpen());
  query->scrollListsToEnd();
  EXPECT_EQ(shown("config_draw_way"), "自动抽奖");
  EXPECT_EQ(inEditor(Selector::image("TULVA_ICON_BLACK_DOWN_ARROW")), 0);
  EXPECT_TRUE(locksShown());
  for (const char* tag : {"config_draw_way", "config_draw_condition_level"}) {
    ASSERT_TRUE(query->tap(Selector::tag(tag))) << tag;
    EXPECT_FALSE(sheetOpen()) << tag;
  }
  const std::size_t requests = host->sent().size();
  ASSERT_TRUE(query->tap(Selector::tag("config_start")));
  EXPECT_EQ(toasts().back(), "发起互动成功");
  EXPECT_EQ(host->sent().size(), requests);
}

TEST_F(DrawEditorTest, FullScreenOrUpdateAgainEditMakesItEditable) {
  startDraw(Layout::portraitFullScreen);
  openOwn(drawResource());
  EXPECT_FALSE(draw().isAgainEdit());
  EXPECT_FALSE(startButtonShown());
  EXPECT_TRUE(fieldEditable("config_draw_title"));

  startDraw();
  openOwn(drawResource());
  ASSERT_TRUE(startButtonShown());
  draw().updateAgainEdit();
  EXPECT_FALSE(startButtonShown());
  EXPECT_FALSE(locksShown());
  EXPECT_TRUE(fieldEditable("config_draw_price"));
  query->scrollListsToEnd();
  ASSERT_TRUE(query->tap(Selector::tag("config_draw_way")));
  EXPECT_TRUE(sheetOpen());
}

TEST_F(DrawEditorTest, SheetsOpenOneAtATimeAndWriteTheirChoice) {
  struct Case {
    const char* row;
    const char* choice;
    const char* shownTag;
  };
  const Case cases[] = {{"config_draw_style", "扭蛋机", "config_draw_style"},
                        {"config_draw_way", "手动抽奖", "config_draw_way"},
                        {"config_draw_condition_kind", "平台等级", "config_draw_condition_kind"},
                        {"config_draw_condition_level", "不限", "config_draw_condition_level"}};
  startDraw(Layout::portraitFullScreen);
  openOwn(drawResource());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice);
    ASSERT_TRUE(query->tap(Selector::tag(c.row)));
    ASSERT_TRUE(sheetOpen());
    const ui::View* sheet = draw().dialogRootView();
    draw().showSelect();
    EXPECT_EQ(draw().dialogRootView(), sheet);
    EXPECT_EQ(query->findAll(Selector::tag("config_draw_select")).size(), 1u);
    ASSERT_TRUE(query->tap(Selector::text(c.choice, -1)));
    EXPECT_FALSE(sheetOpen());
    EXPECT_EQ(shown(c.shownTag), c.choice);
  }
  EXPECT_EQ(draw().record()["style"], 1);
  EXPECT_EQ(draw().record()["lotteryMethod"], 1);
  EXPECT_EQ(draw().record()["participateCondition"]["mark"], 1);

  ASSERT_TRUE(query->tap(Selector::tag("config_draw_style")));
  ASSERT_TRUE(query->tap(Selector::text("取消")));
  EXPECT_FALSE(sheetOpen());
  EXPECT_EQ(shown("config_draw_style"), "扭蛋机");
}

TEST_F(DrawEditorTest, TheFormHookCarriesWhatIsShown) {
  startDraw(Layout::portraitFullScreen);
  openOwn(drawResource());
  type("config_draw_title", "新标题");
  const Form form = draw().drawForm();
  EXPECT_EQ(Json::parse(form.dump()), Json::parse(R"({"_id": "r1", "t": "2", "style": 2,
    "title": "新标题", "count": "30", "participatePrice": "20",
    "participateCondition": {"mark": 2, "level": 5}, "lotteryMethod": 2})"));
}

TEST_F(DrawEditorTest, BadRepliesShowTheInitialTextsAndLateOnesAreHarmless) {
  const Json replies[] = {nullptr,
                          "not json",
                          Json::array(),
                          {{"status", 0}, {"data", "r1"}},
                          {{"status", 0},
                           {"data",
                            {{"style", "x"},
                             {"count", Json::array()},
                             {"lotteryMethod", 9},
                             {"participateCondition", 3}}}}};
  for (const Json& reply : replies) {
    SCOPED_TRACE(reply.dump());
    startDraw(Layout::portraitFullScreen);
    frame().show(std::string("r1"), std::nullopt);
    ASSERT_TRUE(host->reply(kGetResource, reply));
    EXPECT_TRUE(query->shows("手动开奖"));
    EXPECT_EQ(field("config_draw_count")->text(), "100");
    ASSERT_TRUE(query->tap(Selector::tag("config_draw_condition_kind")));
    ASSERT_TRUE(query->tap(Selector::text("平台等级", -1)));
    EXPECT_EQ(shown("config_draw_condition_kind"), "平台等级");
  }

  startDraw();
  frame().show(std::string("r1"), std::nullopt);
  tapBack();
  EXPECT_TRUE(host->replyOk(kGetResource, drawResource()));
  EXPECT_EQ(draw().panel(), nullptr);
  EXPECT_TRUE(draw().record().is_null());
}

}  // namespace
}  // namespace tulva::console::config_testing
