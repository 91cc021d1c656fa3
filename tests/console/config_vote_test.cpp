// The vote editor: its cells, option rows within their bounds, the
// display-mode picker, the save checks in their order and the posted form.
#include "config_fixture.h"

namespace tulva::console::config_testing {
namespace {

// Drives the vote editor as a streamer would and checks three things against each other: what the
// screen shows, what `vote().data()` holds and what the save request carries. A test starts the
// console in one layout, then opens a new, own or official vote, so the layout has to be set
// before the editor exists. Cells are reached by tags numbered from 1, such as
// `config_vote_option_1`, while the records in `options` count from 0. The later tests follow how
// the picker, the window size and the iOS keyboard act on an open editor.
class VoteEditorTest : public ConfigTest {
 public:
  // A new vote in a tall landscape-free console where every row fits.
  void openNewVote() {
    start(Layout::portraitFullScreen);
    openNew();
  }
  // The hint of the name field stands for its row, so the count depends on this exact wording.
  int optionRows() { return inEditor(Selector::hint("请输入选项名称")); }
  int deleteIcons() { return inEditor(Selector::image("TULVA_ICON_DELETE")); }
  bool addRowShown() const { return query->visible(Selector::text("添加选项")); }
  // A failed ASSERT leaves only this helper and the calling test runs on, so a later row count or
  // toast check may fail as a consequence of it.
  void tapAdd() { ASSERT_TRUE(query->tap(Selector::text("添加选项"))); }
  // Exactly one new toast has to appear, so an equal toast from an earlier step cannot pass for
  // it. The save list has to be empty, not just unchanged, which limits this helper to tests that
  // have not saved anything yet.
  void saveAndExpectToast(const std::string& toast) {
    const std::size_t before = toasts().size();
    tapRight();
    ASSERT_EQ(toasts().size(), before + 1) << "no toast for " << toast;
    EXPECT_EQ(toasts().back(), toast);
    EXPECT_TRUE(sentTo(kSaveResource).empty());
  }
};

TEST_F(VoteEditorTest, ANewVoteShowsEverySectionWithTwoEmptyOptionsAndNoDeleteIcons) {
  openNewVote();
  for (const char* text : {"选择皮肤", "扁平风", "投票标题", "投票价格", "萤币", "显示方式",
                           "百分比", "选项1", "选项2", "添加选项"}) {
    EXPECT_TRUE(query->shows(text)) << text;
  }
  EXPECT_TRUE(query->visible(Selector::hint("请输入投票标题,最多15个汉字")));
  EXPECT_TRUE(query->visible(Selector::hint("输入0即免费")));
  EXPECT_EQ(optionRows(), 2);
  // Two rows are the lower bound, so neither of them can be deleted.
  EXPECT_EQ(deleteIcons(), 0);
  EXPECT_EQ(inEditor(Selector::image("TULVA_ICON_WHITE_LEFT_ADD")), 2);
  EXPECT_EQ(inEditor(Selector::image("TULVA_ICON_BLACK_DOWN_ARROW")), 1);
  EXPECT_FALSE(locksShown());
  EXPECT_FALSE(startButtonShown());
}

TEST_F(VoteEditorTest, OptionRowsGrowToFourAndShrinkToTwo) {
  openNewVote();
  tapAdd();
  EXPECT_EQ(optionRows(), 3);
  // Above the lower bound every row gets an icon, the first two included.
  EXPECT_EQ(deleteIcons(), 3);
  tapAdd();
  EXPECT_EQ(optionRows(), 4);
  EXPECT_FALSE(addRowShown());
  // Rows nobody has typed in have records too: four rows give four entries, though all are empty.
  EXPECT_EQ(vote().data()["options"].size(), 4u);

  ASSERT_TRUE(query->tap(Selector::tag("config_vote_delete_1")));
  EXPECT_EQ(optionRows(), 3);
  EXPECT_TRUE(addRowShown());
  // Rows are numbered afresh after a delete, so this is the last of the three that remain and not
  // the row that was third at the start.
  ASSERT_TRUE(query->tap(Selector::tag("config_vote_delete_3")));
  EXPECT_EQ(optionRows(), 2);
  EXPECT_EQ(deleteIcons(), 0);
  EXPECT_EQ(vote().rowVoteCount(), 2);
}

// Deletes the middle one of 甲, 乙, 丙. The third record has to become the second in the fields and
// in the data alike, as the row tags go by position and not by record.
TEST_F(VoteEditorTest, DeletingARowMovesTheLaterRecordsUp) {
  openNewVote();
  tapAdd();
  type("config_vote_option_1", "甲");
  type("config_vote_option_2", "乙");
  type("config_vote_option_3", "丙");
  ASSERT_TRUE(query->tap(Selector::tag("config_vote_delete_2")));
  EXPECT_EQ(field("config_vote_option_1")->text(), "甲");
  EXPECT_EQ(field("config_vote_option_2")->text(), "丙");
  // The comparison is exact: no empty third record may stay behind, and a record without an upload
  // has no `pic` key.
  EXPECT_EQ(vote().data()["options"], Json::parse(R"([{"title":"甲"},{"title":"丙"}])"));
}

// Each case satisfies the checks its predecessors failed and trips a later one, so the table also
// fixes the order: title, price, price limit, number of options, then the contents of the options.
TEST_F(VoteEditorTest, SaveChecksRunInOrderAndTheFirstFailingOneSpeaks) {
  struct Case {
    std::string name;
    std::function<void(VoteEditorTest&)> fill;
    std::string toast;
  };
  // Gets past the title and price checks. The price "0" means free and has to count as entered,
  // otherwise the option cases would stop at the price toast.
  const auto named = [](VoteEditorTest& t) {
    t.type("config_vote_title", "标题");
    t.type("config_vote_price", "0");
  };
  const Case cases[] = {
      {"nothing entered", [](VoteEditorTest&) {}, "请输入投票标题,标题不能为空"},
      {"price missing", [](VoteEditorTest& t) { t.type("config_vote_title", "标题"); },
       "请输入投票价格,价格不能为空"},
      {"price too high",
       [](VoteEditorTest& t) {
         t.type("config_vote_title", "标题");
         // One above the limit. The form test below saves 100000 itself, so the two together pin
         // the bound as inclusive.
         t.type("config_vote_price", "100001");
       },
       "投票价格最多为100000"},
      {"untouched options do not count", named, "请添加投票选项,投票选项最少2个最多4个"},
      {"one option named",
       [&](VoteEditorTest& t) {
         // Two rows are on screen but only one has been filled in, so the number of options counts
         // as 1 and the toast is the same as for none.
         named(t);
         t.type("config_vote_option_2", "乙");
       },
       "请添加投票选项,投票选项最少2个最多4个"},
      {"a name but no picture",
       [&](VoteEditorTest& t) {
         named(t);
         t.type("config_vote_option_1", "甲");
         t.type("config_vote_option_2", "乙");
       },
       "请配置投票图片,投票图片不能为空"},
      {"a picture but no name",
       [&](VoteEditorTest& t) {
         // Both options count as used, one through its picture and the other through its name.
         // Option 1 lacks a name and option 2 a picture, and the missing name is what gets
         // reported.
         named(t);
         t.uploadPicture("config_vote_pic_1", "/tmp/a.png", "http://cdn/a.png");
         t.type("config_vote_option_2", "乙");
       },
       "请输入投票选项标题,投票标题不能为空"},
      {"an added row left empty",
       [&](VoteEditorTest& t) {
         // Empty rows do not help to reach the minimum, but they are not dropped either: two
         // complete options satisfy the count, and the empty third row still blocks the save
         // through its missing name.
         named(t);
         t.type("config_vote_option_1", "甲");
         t.uploadPicture("config_vote_pic_1", "/tmp/a.png", "http://cdn/a.png");
         t.type("config_vote_option_2", "乙");
         t.uploadPicture("config_vote_pic_2", "/tmp/b.png", "http://cdn/b.png");
         t.tapAdd();
       },
       "请输入投票选项标题,投票标题不能为空"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Opened anew for each case, so that nothing typed for the previous one satisfies a check
    // here.
    openNewVote();
    c.fill(*this);
    saveAndExpectToast(c.toast);
    // A refused save leaves the editor open for input, so the streamer can correct the entry and
    // try again.
    EXPECT_EQ(frame().configEditType(), Config::ConfigEditType::editable);
  }
}

TEST_F(VoteEditorTest, TheFormIsTheResourceTableExactly) {
  openNewVote();
  // Longer than the 15 characters the hint speaks of. The hint is no limit here: the form below
  // carries the title uncut.
  type("config_vote_title", "一个二十个字符长的投票标题也照样可以保存下来的");
  type("config_vote_price", "100000");
  type("config_vote_option_1", "爬山");
  type("config_vote_option_2", "看海");
  uploadPicture("config_vote_pic_1", "/tmp/a.png", "http://cdn/a.png");
  uploadPicture("config_vote_pic_2", "/tmp/b.png", "http://cdn/b.png");
  ASSERT_TRUE(query->tap(Selector::tag("config_vote_display")));
  ASSERT_TRUE(query->tap(Selector::text("数字", -1)));
  EXPECT_TRUE(query->shows("数字"));
  // Choosing a mode closes the picker without a separate confirmation.
  EXPECT_EQ(vote().dialogRootView(), nullptr);
  tapRight();
  ASSERT_EQ(sentTo(kSaveResource).size(), 1u);
  const auto form = sentTo(kSaveResource)[0].form;
  // The fields in the table's order, with these values.
  std::vector<std::string> order;
  // The form keeps the order in which its fields were added, so walking it shows the order that is
  // sent. This needs its own check because the comparison of values further down does not look at
  // order.
  for (auto it = form.begin(); it != form.end(); ++it) order.push_back(it.key());
  EXPECT_EQ(order,
            (std::vector<std::string>{"streamer_token", "t", "style", "title", "participatePrice",
                                      "payCurrency", "optionDisplay", "options", "voteMultiple"}));
  // Parsing the dump gives an object that is compared by content alone. The price was typed as
  // text and goes out as a number, whereas `t`, `style` and `payCurrency` go out as text. The
  // picker's 数字 becomes 2.
  EXPECT_EQ(Json::parse(form.dump()), Json::parse(R"({
    "streamer_token": "tok", "t": "1", "style": "1",
    "title": "一个二十个字符长的投票标题也照样可以保存下来的",
    "participatePrice": 100000, "payCurrency": "1", "optionDisplay": 2,
    "options": [{"title": "爬山", "pic": "http://cdn/a.png"},
                {"title": "看海", "pic": "http://cdn/b.png"}],
    "voteMultiple": 1})"));
}

TEST_F(VoteEditorTest, ALoadedVoteKeepsItsIdOptionFieldsAndDefaultsWhatIsMissing) {
  start(Layout::portraitFullScreen);
  Json resource = voteResource();
  // A price stored as text with leading zeros has to be read as a decimal number, so "007" is
  // posted as 7.
  resource["participatePrice"] = "007";
  resource.erase("voteMultiple");
  resource.erase("optionDisplay");
  openOwn(resource);
  EXPECT_EQ(rightText(), "保存");
  EXPECT_EQ(optionRows(), 2);
  EXPECT_TRUE(query->shows("百分比")) << "no display mode reads as percent";
  // One tap saves, because this vote opens ready for editing. A vote that opens locked needs a
  // first tap to begin the edit.
  tapRight();
  ASSERT_EQ(sentTo(kSaveResource).size(), 1u);
  const auto form = sentTo(kSaveResource)[0].form;
  // Only a loaded vote has an id, and it goes ahead of all the fields a new vote sends.
  EXPECT_EQ(form.begin().key(), "_id");
  EXPECT_EQ(form["_id"], "r1");
  EXPECT_EQ(form["participatePrice"], 7);
  EXPECT_EQ(form["optionDisplay"], 1);
  EXPECT_EQ(form["voteMultiple"], 1);
  // An option field that the form of a new vote does not have still has to survive loading and
  // saving.
  EXPECT_EQ(form["options"][0]["_key"], 7);
}

TEST_F(VoteEditorTest, AVoteLoadedWithoutADisplayModeTakesThePickersChoice) {
  start(Layout::portraitFullScreen);
  Json resource = voteResource();
  // With the key gone the picker's choice has to create it, not just replace a value. The label
  // and the posted form are both checked, since either could stay at the default on its own.
  resource.erase("optionDisplay");
  openOwn(resource);
  ASSERT_TRUE(query->tap(Selector::tag("config_vote_display")));
  ASSERT_TRUE(query->tap(Selector::text("数字", -1)));
  EXPECT_EQ(vote().dialogRootView(), nullptr) << "the choice closes the picker";
  const auto* shown = dynamic_cast<ui::Label*>(query->find(Selector::tag("config_vote_display")));
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->text(), "数字");
  tapRight();
  ASSERT_EQ(sentTo(kSaveResource).size(), 1u);
  EXPECT_EQ(sentTo(kSaveResource)[0].form["optionDisplay"], 2);
}

TEST_F(VoteEditorTest, TextBeingTypedSurvivesTheWindowGrowingInLandscape) {
  start(Layout::landscape, Os::android);
  openNew();
  ui::TextField* title = field("config_vote_title");
  ASSERT_NE(title, nullptr);
  title->beginEditing();
  // The editing is left open on purpose: the text has not been committed when the window changes,
  // so the editor has to collect it before it rebuilds its cells.
  title->editText("还没按完成");
  host->properties.windowHeight = 400;
  host->windowLaidOut();
  EXPECT_EQ(vote().data().value("title", ""), "还没按完成");
  // The field is looked up again because the rebuild may have replaced the view behind `title`,
  // which is not used from here on.
  ASSERT_NE(field("config_vote_title"), nullptr);
  EXPECT_EQ(field("config_vote_title")->text(), "还没按完成");
  const ui::View* row = field("config_vote_title")->parent();
  // In landscape the row is as wide as the window is high, so a window height of 400 gives a width
  // of 400.
  EXPECT_DOUBLE_EQ(console->context().scene.absoluteFrame(*row).w, 400) << "built at the new width";
}

TEST_F(VoteEditorTest, LeavingAnEditRestoresTheTitleAndTheOptionCount) {
  start(Layout::portraitHalfScreen);
  openOwn(voteResource(2));
  EXPECT_FALSE(addRowShown());
  // This vote opens locked, so the first tap on the right button starts the edit and does not
  // save.
  tapRight();
  type("config_vote_title", "换个标题");
  // In the half-height layout the add row can lie below the visible part of the list, and it has
  // to be on screen to be tapped.
  query->scrollListsToEnd();
  tapAdd();
  EXPECT_EQ(vote().rowVoteCount(), 3);
  tapBack();
  // The row count is held apart from the data, so both have to return to 2. If only the data were
  // restored, the third row would stay on screen without a record.
  EXPECT_EQ(vote().rowVoteCount(), 2);
  EXPECT_EQ(vote().data()["title"], "今晚吃什么");
  EXPECT_EQ(vote().data()["options"].size(), 2u);
  EXPECT_FALSE(addRowShown());
}

TEST_F(VoteEditorTest, LockedCellsTakeNoInput) {
  start(Layout::portraitFullScreen);
  openOwn(voteResource(2));
  EXPECT_EQ(inEditor(Selector::image("TULVA_ICON_LOCK")), 6);
  for (const char* tag : {"config_vote_title", "config_vote_price", "config_vote_option_1"}) {
    EXPECT_FALSE(fieldEditable(tag)) << tag;
  }
  ASSERT_TRUE(query->tap(Selector::tag("config_vote_pic_1")));
  // The tap lands on the picture cell, but no picture request is waiting at the host, so there is
  // nothing for it to answer.
  EXPECT_FALSE(host->pick("/tmp/x.png"));
  ASSERT_TRUE(query->tap(Selector::tag("config_vote_display")));
  EXPECT_EQ(vote().dialogRootView(), nullptr);
  EXPECT_EQ(deleteIcons(), 0);
  EXPECT_FALSE(addRowShown());
  // The pictures show, with the loading placeholder while they load.
  const auto* picture =
      dynamic_cast<const ui::Image*>(query->find(Selector::image("http://cdn/a.png")));
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->placeholder().name, "tulva_vote_loading");
}

TEST_F(VoteEditorTest, AnOfficialVoteNeverOffersTheAddRow) {
  start(Layout::portraitHalfScreen);
  frame().showOfficial("o1");
  Json resource = voteResource();
  // Leaves a single option, fewer than an own vote may have, so the missing add row is due to the
  // vote being official and not to a full list.
  resource["options"].erase(1);
  ASSERT_TRUE(host->replyOk(kGetResource, resource));
  // Scrolled to the end first, so that the add row is really absent and not just out of view.
  query->scrollListsToEnd();
  EXPECT_EQ(optionRows(), 1);
  EXPECT_FALSE(addRowShown());
  EXPECT_TRUE(startButtonShown());
}

TEST_F(VoteEditorTest, ThePickerOpensOnceAndClosesByCancelOrTheDarkLayer) {
  start(Layout::portraitHalfScreen, Os::android);
  openNew();
  // Earlier events are drained here, so the first one taken after the tap belongs to the picker:
  // it hides the keyboard before anything else.
  host->takeEvents();
  ASSERT_TRUE(query->tap(Selector::tag("config_vote_display")));
  ASSERT_NE(vote().dialogRootView(), nullptr);
  EXPECT_EQ(host->takeEvents().front()["action"]["name"], "hideKeyboard");
  const ui::View* first = vote().dialogRootView();
  // A second call while the picker is open has to keep the same view. The pointer shows it was not
  // rebuilt, and the count below that no second sheet was stacked on it.
  vote().showSelect();
  EXPECT_EQ(vote().dialogRootView(), first);
  EXPECT_EQ(query->findAll(Selector::tag("config_vote_select")).size(), 1u);
  ASSERT_TRUE(query->tap(Selector::text("取消")));
  EXPECT_EQ(vote().dialogRootView(), nullptr);

  vote().showSelect();
  // The dark layer lies above the sheet's top edge.
  ASSERT_TRUE(console->context().scene.gestureAt(ui::Gesture::tap, 10, 10));
  EXPECT_EQ(vote().dialogRootView(), nullptr);
  // Neither way of closing touches the mode, which is still the 1 it started with.
  EXPECT_EQ(vote().data()["optionDisplay"], 1);

  vote().showSelect();
  // The picker has a root view of its own, so closing the frame has to take it down as well, or it
  // would stay on screen without an editor.
  frame().onDestroy();
  EXPECT_FALSE(query->visible(Selector::tag("config_vote_select")));
  EXPECT_EQ(vote().rowVoteCount(), 2);
}

TEST_F(VoteEditorTest, ThePriceFieldKeepsDigitsOnly) {
  openNewVote();
  type("config_vote_price", "12a3");
  // The letter is dropped and the digits around it close up: "12a3" becomes "123". The data holds
  // the price as text, and only the posted form turns it into a number.
  EXPECT_EQ(vote().data()["participatePrice"], "123");
  EXPECT_EQ(field("config_vote_price")->text(), "123");
}

// --- keyboard on iOS ------------------------------------------------------------

TEST_F(VoteEditorTest, OnIosTheEditedRowStaysAboveTheKeyboard) {
  struct Case {
    Layout layout;
    std::string fieldTag;
    bool framePanelMoves;
    bool editorPanelMoves;
  };
  const Case cases[] = {
      {Layout::portraitHalfScreen, "config_vote_price", true, false},
      {Layout::landscape, "config_vote_price", false, false},
      {Layout::portraitHalfScreen, "config_vote_option_1", true, false},
      {Layout::landscape, "config_vote_option_1", false, true},
      {Layout::portraitFullScreen, "config_vote_option_2", false, false},
      {Layout::portraitFullScreen, "config_vote_option_3", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fieldTag + " in " + layoutName(c.layout));
    start(c.layout);
    openNew();
    // A new vote has two options, so the third field exists only after this tap.
    if (c.fieldTag == "config_vote_option_3") tapAdd();
    ui::TextField* edited = field(c.fieldTag);
    ASSERT_NE(edited, nullptr);
    const ui::View* framePanel = frame().panel();
    const ui::View* editorPanel = vote().panel();
    edited->beginEditing();
    // Up is negative. Only the direction is compared, as the distance depends on the layout.
    EXPECT_EQ(framePanel->translationY() < 0, c.framePanelMoves);
    EXPECT_EQ(editorPanel->translationY() < 0, c.editorPanelMoves);
    // A tap outside ends the editing and puts the panels back.
    ASSERT_TRUE(query->tap(Selector::tag("config_keyboard_shield")));
    EXPECT_FALSE(edited->editing());
    EXPECT_EQ(framePanel->translationY(), 0);
    EXPECT_EQ(editorPanel->translationY(), 0);
    EXPECT_FALSE(query->visible(Selector::tag("config_keyboard_shield")));
  }
}

TEST_F(VoteEditorTest, AnOptionRowCutByTheListsEdgeScrollsIntoViewFirst) {
  start(Layout::portraitHalfScreen);
  openNew();
  const auto* list = dynamic_cast<const ui::ListView*>(query->find(Selector::tag("config_list")));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->contentOffset(), 0);
  field("config_vote_option_2")->beginEditing();
  EXPECT_GT(list->contentOffset(), 0);
  // Section and row count from 0, so row 1 is the second option.
  const ui::View* cell = list->cellFor({3, 1});
  ASSERT_NE(cell, nullptr);
  EXPECT_LE(cell->frame().y + cell->frame().h, list->frame().h);
  // The panel rises by the cell's distance from the top of the list. That distance is taken after
  // the scroll, so the order matters: measured before it, the panel would rise too far.
  EXPECT_EQ(frame().panel()->translationY(), -cell->frame().y);
}

TEST_F(VoteEditorTest, OnAndroidNothingMovesForTheKeyboard) {
  start(Layout::portraitHalfScreen, Os::android);
  openNew();
  field("config_vote_title")->beginEditing();
  // In this same layout iOS lifts the frame panel for the price field, so the platform makes the
  // difference here and not the layout.
  EXPECT_EQ(frame().panel()->translationY(), 0);
  EXPECT_FALSE(query->visible(Selector::tag("config_keyboard_shield")));
}

}  // namespace
}  // namespace tulva::console::config_testing
