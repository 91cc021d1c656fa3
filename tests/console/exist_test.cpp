// The resource list: loading, the review texts by the list's own review
// rule, the official tag, the limit of ten own resources, delete on both
// platforms (and the row coming back when the service keeps it), reloading from the editor frame
// and replies after a close.

#include "console_fixture.h"
#include "foundation/tulva_colors.h"

namespace tulva::console::console_testing {
namespace {

using platform::Os;

// Plays the service for the resource list: each test opens the list, answers its request by hand
// with rows built here, and reads the screen, the sent forms and `existData()`. In a row, `remark`
// 1 means an own resource and 2 an official one, and a null `auditStatus` leaves the key out. A
// delete takes the row and the count away at once, and its reply then either changes nothing or
// puts both back. The host outlives each `load()`, so its toasts, sent requests and cache carry
// over between the cases of a loop, and counts are taken before the step under test.
Json resource(const std::string& id, const std::string& title, Json remark = 1,
              Json auditStatus = nullptr) {
  Json r = {{"_id", id}, {"title", title}, {"remark", remark}};
  if (!auditStatus.is_null()) r["auditStatus"] = auditStatus;
  return r;
}

// All rows are own ones. The number ties title and id together: the row titled 投票0 has the id r0,
// which the delete tests look for in the form.
Json ownResources(int count) {
  Json list = Json::array();
  for (int i = 0; i < count; ++i) {
    list.push_back(resource("r" + std::to_string(i), "投票" + std::to_string(i)));
  }
  return list;
}

class ExistTest : public ConsoleTest {
 protected:
  // Looked up on each call, because a pointer kept over `load()` would belong to a page that is
  // gone. It is null while no list is on screen.
  ui::ListView* list() { return dynamic_cast<ui::ListView*>(byTag("exist_list")); }
};

TEST_F(ExistTest, TheFirstLoadPostsTokenAndTypeAndListsTheRowsInOrder) {
  openResourceList(3);
  EXPECT_TRUE(shows("猜字谜")) << "the title by type";
  ASSERT_EQ(sentCount(kResourceList), 1u);
  // Both sides keep their order, so this checks the order of the fields too. The type goes out as
  // text, though the configuration gave it as the number 3.
  EXPECT_EQ(lastSent(kResourceList)->form,
            (nlohmann::ordered_json{{"streamer_token", "tok-1"}, {"t", "3"}}));
  EXPECT_TRUE(list()->refreshing());
  // Two rows with a count of 1 are consistent: the second row is official and does not count as
  // the streamer's own.
  answerResources(Json::array({resource("a", "甲"), resource("b", "乙", 2)}), 1);
  EXPECT_FALSE(list()->refreshing());
  const auto seen = query->screen();
  const auto first = std::find(seen.begin(), seen.end(), "甲");
  const auto second = std::find(seen.begin(), seen.end(), "乙");
  ASSERT_NE(first, seen.end());
  EXPECT_LT(first, second);
}

TEST_F(ExistTest, TitleByTypeAndTheFirstTitleForAnyOther) {
  const std::pair<int, const char*> cases[] = {
      {1, "投票"}, {2, "抽奖"}, {3, "猜字谜"}, {4, "点赞"}, {9, "互动"}};
  for (const auto& [type, title] : cases) {
    SCOPED_TRACE(type);
    // A fresh page for each type, since the open list of the previous one would cover the menu
    // entry that has to be tapped.
    load();
    openResourceList(type);
    EXPECT_TRUE(shows(title)) << screen();
  }
}

TEST_F(ExistTest, ReviewTextsFollowTheListsOwnReviewRule) {
  struct Case {
    std::optional<std::string> isNeedAudit;  // as cached
    Json auditStatus;
    const char* text;  // nullptr: no review text
    ui::Color color;
  };
  const ui::Color grey = colors::TULVA_COLOR_EXIST_AUDIT_REVIEW_TEXT;
  const ui::Color blue = colors::TULVA_COLOR_EXIST_AUDIT_THROUGH_TEXT;
  const ui::Color red = colors::TULVA_COLOR_EXIST_AUDIT_REFUSED_TEXT;
  // Only the cached text "2" selects the full set of review texts. Anything else, be it "1",
  // absent, empty or "true", selects the short one, where a waiting row reads 待审核 and a passed one
  // shows nothing. A status that is not the number 1, 2 or 3 shows nothing either, so the text "2"
  // gives no 审核通过.
  const Case cases[] = {
      {"2", 1, "审核中", grey},          {"2", 2, "审核通过", blue},    {"2", 3, "审核拒绝", red},
      {"2", nullptr, nullptr, 0},        {"2", 7, nullptr, 0},          {"2", "2", nullptr, 0},
      {"1", 1, "待审核", grey},          {"1", 2, nullptr, 0},          {"1", 3, "审核拒绝", red},
      {std::nullopt, 1, "待审核", grey}, {std::nullopt, 2, nullptr, 0}, {"", 2, nullptr, 0},
      {"true", 2, nullptr, 0},
  };
  const char* all[] = {"审核中", "审核通过", "审核拒绝", "待审核"};
  for (const Case& c : cases) {
    SCOPED_TRACE((c.isNeedAudit ? *c.isNeedAudit : "absent") + " / " + c.auditStatus.dump());
    load();
    showWith(configData({{1, "类型"}}));
    host.replyOk(kOnline, Json::array());
    // Placed after the configuration reply and before the list opens, so that the list works with
    // this value and not with the one the reply brought.
    host.presetCache(keys::TULVA_CONFIG_ISNEETAUDIT, c.isNeedAudit);
    ASSERT_TRUE(tap("类型"));
    answerResources(Json::array({resource("a", "甲", 1, c.auditStatus)}));
    // The other texts have to be absent as well, and all four of them when the case expects none.
    for (const char* text : all) {
      if (c.text != nullptr && std::string(text) == c.text) continue;
      EXPECT_FALSE(shows(text)) << text;
    }
    if (c.text == nullptr) continue;
    auto* label = dynamic_cast<ui::Label*>(query->find(Selector::text(c.text)));
    ASSERT_NE(label, nullptr) << screen();
    EXPECT_EQ(label->spans().at(0).color, c.color);
  }
}

TEST_F(ExistTest, TheOfficialTagStandsRightOfTheMeasuredTitleOrTheByteEstimate) {
  for (bool measures : {true, false}) {
    SCOPED_TRACE(measures ? "host measures" : "host cannot measure");
    host.properties.textMeasurement = measures;
    host.properties.screen = {414, 896};
    // The screen size and the measuring ability have to be in place before the page loads.
    load();
    openResourceList();
    answerResources(Json::array({resource("o", "官方投票", 2), resource("a", "自己的", 1)}));
    const auto tags = query->findAll(Selector::tag("exist_official"));
    ASSERT_EQ(tags.size(), 1u) << "only the official row";
    const double scale = page->context().metrics.scale;
    const std::string title = "官方投票";  // 12 bytes
    // A measured width uses the scaled font size. The estimate takes three bytes for a character
    // and 14 units for each, without the scale: 12 bytes are 4 characters, which gives 56.
    const double width = measures ? platform::estimateTextWidth(title, 14 * scale) : 12.0 / 3 * 14;
    EXPECT_DOUBLE_EQ(tags[0]->frame().x, 25 * scale + width);
  }
}

TEST_F(ExistTest, TheLimitIsTenOwnResourcesByEitherCount) {
  struct Case {
    const char* name;
    Json results;
    Json count;
    bool refused;
  };
  // Twelve rows in all but nine own ones, so counting every row would wrongly refuse the tap.
  Json nineOwnAndOfficial = ownResources(9);
  for (int i = 0; i < 3; ++i)
    nineOwnAndOfficial.push_back(resource("o" + std::to_string(i), "官", 2));
  // Reaching ten by either count is enough, so a low service count does not outweigh ten own rows.
  // A count sent as text is ignored: "10" with one own row is let through.
  const Case cases[] = {
      {"ten by the service's count", ownResources(2), 10, true},
      {"ten own rows", ownResources(10), 3, true},
      {"nine own and three official", nineOwnAndOfficial, 9, false},
      {"count as text", ownResources(1), "10", false},
      {"nothing loaded yet", nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    load();
    openResourceList();
    host.takeEvents();
    // The last case leaves the request unanswered, so the limit is judged without any data and the
    // tap is allowed.
    if (!c.results.is_null()) answerResources(c.results, c.count);
    const std::size_t toastsBefore = host.toasts().size();
    ASSERT_TRUE(tapTag("head_new"));
    const auto& toasts = host.toasts();
    // The toast text is the same in every case, so it counts only if the list of toasts has grown
    // since the tap.
    const bool toasted =
        toasts.size() > toastsBefore && toasts.back() == "当前互动已满，请删除后再新建";
    EXPECT_EQ(toasted, c.refused);
    // The key is written only on the way into the editor, so its absence shows that a refused tap
    // stopped before that.
    EXPECT_EQ(host.cacheRead(keys::TULVA_AGAIN_EDIT).has_value(), !c.refused);
    // The cache survives the next `load()`. Without this, the key of an allowed case would make a
    // later refused one look allowed.
    host.presetCache(keys::TULVA_AGAIN_EDIT, std::nullopt);
  }
}

TEST_F(ExistTest, DeletingOneOfTenFreesTheNewButtonAtOnce) {
  for (Os os : {Os::ios, Os::android}) {
    SCOPED_TRACE(os == Os::ios ? "iOS" : "Android");
    useLayout(Layout::portraitHalfScreen, os);
    openResourceList();
    answerResources(ownResources(10), 10);
    const std::size_t deletes = sentCount(kDeleteResource);
    if (os == Os::ios) {
      // iOS deletes through the button behind the row, Android through a long press. Both lead to
      // the same confirmation, so the rest of the test is shared.
      ASSERT_TRUE(tap("删除"));  // the first row's swipe button
    } else {
      ASSERT_TRUE(query->longPress(Selector::text("投票0")));
    }
    ASSERT_NE(byTag("exist_delete_confirm"), nullptr);
    ASSERT_TRUE(tapTag("exist_delete_confirm"));
    EXPECT_EQ(byTag("exist_delete_window"), nullptr);
    ASSERT_EQ(sentCount(kDeleteResource), deletes + 1);
    EXPECT_EQ(lastSent(kDeleteResource)->form,
              (nlohmann::ordered_json{{"streamer_token", "tok-1"}, {"_id", "r0"}}));
    // Checked before any reply is given: the row leaves at once, and both the own rows and the
    // service's count drop from 10 to 9, which lifts the limit.
    EXPECT_FALSE(shows("投票0"));
    EXPECT_TRUE(shows("投票1"));
    EXPECT_FALSE(pages().exist.limitReached());
    const std::size_t toasts = host.toasts().size();
    // The reply only confirms what is already on screen, so it may not remove a second row, lower
    // the count again or show a toast.
    EXPECT_TRUE(host.replyOk(kDeleteResource, nullptr));
    EXPECT_FALSE(shows("投票0"));
    EXPECT_FALSE(pages().exist.limitReached());
    EXPECT_EQ(host.toasts().size(), toasts);
  }
}

// The titles on screen, top to bottom.
std::vector<std::string> rowTitles(const SceneQuery& query) {
  std::vector<std::string> titles;
  for (const std::string& text : query.screen()) {
    // The page title is the bare 投票 for this type, so only longer texts are taken as rows, such as
    // 投票0.
    if (text.starts_with("投票") && text.size() > std::string("投票").size()) {
      titles.push_back(text);
    }
  }
  return titles;
}

TEST_F(ExistTest, ARefusedOrFailedDeletePutsTheRowAndTheCountBackAndSaysWhy) {
  struct Case {
    const char* name;
    Json reply;
    Json error;
    const char* toast;
  };
  // The service's own reason is shown only if it is a text with something in it. A missing or
  // empty one, a failed request and a reply that is not JSON all fall back to the general message.
  const Case cases[] = {
      {"refused with a reason",
       {{"status", 1}, {"msg", "互动使用中,无法删除"}},
       nullptr,
       "互动使用中,无法删除"},
      {"refused without a reason", {{"status", 500}}, nullptr, "网络请求失败"},
      {"an empty reason", {{"status", 2}, {"msg", ""}}, nullptr, "网络请求失败"},
      {"no reply", nullptr, {{"status", 502}}, "网络请求失败"},
      {"not JSON", "<html>", nullptr, "网络请求失败"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useLayout(Layout::portraitHalfScreen, Os::android);
    openResourceList();
    answerResources(ownResources(10), 10);
    // The whole order is kept, because the row has to return to the fourth place and not to the
    // end of the list.
    const auto before = rowTitles(*query);
    ASSERT_TRUE(query->longPress(Selector::text("投票3")));
    ASSERT_TRUE(tapTag("exist_delete_confirm"));
    EXPECT_FALSE(shows("投票3"));
    ASSERT_TRUE(host.reply(kDeleteResource, c.reply, c.error));
    ASSERT_FALSE(host.toasts().empty());
    EXPECT_EQ(host.toasts().back(), c.toast);
    EXPECT_EQ(rowTitles(*query), before) << "the row is back in its place";
    // The count went from 10 to 9 with the delete and has to be back at 10, so that the limit
    // holds again.
    EXPECT_EQ(pages().exist.existData()["data"]["streamerResourceCount"], 10);
    EXPECT_TRUE(pages().exist.limitReached());
  }
}

TEST_F(ExistTest, ARestoredRowGoesBackBeforeItsFollowerAfterOtherDeletes) {
  useLayout(Layout::portraitHalfScreen, Os::android);
  openResourceList();
  answerResources(ownResources(4), 4);
  // Two deletes in flight: the later one, above it, succeeds first.
  ASSERT_TRUE(query->longPress(Selector::text("投票2")));
  ASSERT_TRUE(tapTag("exist_delete_confirm"));
  ASSERT_TRUE(query->longPress(Selector::text("投票0")));
  ASSERT_TRUE(tapTag("exist_delete_confirm"));
  ASSERT_EQ(sentCount(kDeleteResource), 2u);
  // Replies reach the oldest waiting request first, so this refusal is for 投票2 while the delete of
  // 投票0 is still open.
  ASSERT_TRUE(host.reply(kDeleteResource, Json{{"status", 1}, {"msg", "不行"}}));
  ASSERT_TRUE(host.replyOk(kDeleteResource, nullptr));
  // With both deletes under way the list held 投票1 and 投票3. Going back to its old index 2 would put
  // 投票2 after 投票3, so the place is found by the row that followed it.
  EXPECT_EQ(rowTitles(*query), (std::vector<std::string>{"投票1", "投票2", "投票3"}));
  // The count goes 4, 3, 2 with the two deletes and back to 3 with the one refusal.
  EXPECT_EQ(pages().exist.existData()["data"]["streamerResourceCount"], 3);
}

TEST_F(ExistTest, ARefusalAfterAFreshLoadOnlySaysWhy) {
  useLayout(Layout::portraitHalfScreen, Os::android);
  openResourceList();
  answerResources(ownResources(3), 3);
  ASSERT_TRUE(query->longPress(Selector::text("投票1")));
  ASSERT_TRUE(tapTag("exist_delete_confirm"));
  // The list loaded since shows the service's state, the kept row included.
  pages().exist.updateExist();
  answerResources(ownResources(3), 3);
  // The refusal belongs to a delete made before the reload. Putting the row back now would show
  // 投票1 twice and raise the count to 4, so only the reason is shown.
  ASSERT_TRUE(host.reply(kDeleteResource, Json{{"status", 1}, {"msg", "不行"}}));
  ASSERT_FALSE(host.toasts().empty());
  EXPECT_EQ(host.toasts().back(), "不行");
  EXPECT_EQ(rowTitles(*query), (std::vector<std::string>{"投票0", "投票1", "投票2"}));
  EXPECT_EQ(pages().exist.existData()["data"]["streamerResourceCount"], 3);
}

TEST_F(ExistTest, OfficialRowsCannotBeDeleted) {
  for (Os os : {Os::ios, Os::android}) {
    SCOPED_TRACE(os == Os::ios ? "iOS" : "Android");
    useLayout(Layout::portraitHalfScreen, os);
    openResourceList();
    answerResources(Json::array({resource("o", "官方的", 2)}));
    if (os == Os::ios) {
      auto* button = byTag("exist_delete");
      ASSERT_NE(button, nullptr);
      // On iOS the button is there but disabled, whereas on Android the long press lands and
      // simply opens nothing.
      EXPECT_FALSE(button->enabled());
      EXPECT_EQ(button->backgroundColor(), 0xFFCCCCCCu) << "grey";
      // The result is left unchecked, as a disabled button need not take the tap. What matters is
      // that no window opens and no request goes out.
      tap("删除");
    } else {
      ASSERT_TRUE(query->longPress(Selector::text("官方的")));
    }
    EXPECT_EQ(byTag("exist_delete_window"), nullptr);
    EXPECT_EQ(sentCount(kDeleteResource), 0u);
  }
}

TEST_F(ExistTest, TheDeleteWindowClosesOnATapOutsideAndSitsOverThePanelInLandscape) {
  useLayout(Layout::landscape, Os::android);
  openResourceList();
  answerResources(ownResources(1), nullptr);
  ASSERT_TRUE(query->longPress(Selector::text("投票0")));
  const ui::Rect button = frameOf(byTag("exist_delete_confirm"));
  const ui::Rect panel = frameOf(pages().exist.panel());
  // In landscape the panel covers only part of the screen, so the button has to be centred on the
  // panel: both middles are compared in screen coordinates.
  EXPECT_DOUBLE_EQ(button.x + button.w / 2, panel.x + panel.w / 2);
  ASSERT_TRUE(page->context().scene.gestureAt(ui::Gesture::tap, 10, 10));
  EXPECT_EQ(byTag("exist_delete_window"), nullptr);
  EXPECT_EQ(sentCount(kDeleteResource), 0u);
  // A count that is not a number is taken as 0 before it is lowered.
  ASSERT_TRUE(query->longPress(Selector::text("投票0")));
  ASSERT_TRUE(tapTag("exist_delete_confirm"));
  // The reply had no count at all, so the delete starts from 0 and gives -1. The value is not held
  // at 0, which lets a refusal add the one back exactly.
  EXPECT_EQ(pages().exist.existData()["data"]["streamerResourceCount"], -1);
}

TEST_F(ExistTest, AMissingTokenOrTypeEndsTheLoadWithAnEmptyList) {
  openResourceList();
  pages().exist.onDestroy();
  // Removed while the list is closed, so the next `show()` finds no token. It then sends nothing
  // and has to end the refresh itself, since no reply will come to do it.
  host.presetCache(keys::TULVA_CONFIG_STREAMER_TOKEN, std::nullopt);
  const std::size_t before = sentCount(kResourceList);
  pages().exist.show();
  EXPECT_EQ(sentCount(kResourceList), before);
  EXPECT_FALSE(list()->refreshing());
  // updateExist sends whatever the cache holds.
  pages().exist.updateExist();
  EXPECT_EQ(sentCount(kResourceList), before + 1);
  // An absent token leaves its field out of the form altogether, in place of sending it empty.
  EXPECT_EQ(lastSent(kResourceList)->form, (nlohmann::ordered_json{{"t", "1"}}));
}

TEST_F(ExistTest, BadListRepliesEndTheRefreshAndNeverCrash) {
  // The replies go wrong one level deeper each time: no object, a failed status, missing or
  // mistyped `data`, mistyped `results`, rows that are not objects, and last a row whose fields
  // have the wrong types.
  const Json replies[] = {
      nullptr,
      "not json",
      {{"status", 1}},
      {{"status", 0}},
      {{"status", 0}, {"data", "x"}},
      {{"status", 0}, {"data", {{"results", "x"}}}},
      {{"status", 0}, {"data", {{"results", Json::array({1, "two", nullptr, Json::array()})}}}},
      {{"status", 0},
       {"data",
        {{"results",
          Json::array({{{"_id", 5}, {"title", 7}, {"remark", "2"}, {"auditStatus", "1"}}})},
         {"streamerResourceCount", Json::object()}}}},
  };
  for (const Json& reply : replies) {
    SCOPED_TRACE(reply.dump());
    load();
    openResourceList();
    ASSERT_TRUE(host.reply(kResourceList, reply));
    EXPECT_FALSE(list()->refreshing());
    // Rows of any shape can be tapped and long-pressed without harm.
    query->tap(Selector::tag("exist_row"));
    // The results of both taps are left unchecked, as many of these replies give no row to tap.
    // The point is that handling them does no harm.
    tapTag("head_new");
  }
}

TEST_F(ExistTest, ARowWithoutAnIdOpensNothing) {
  openResourceList();
  answerResources(Json::array({{{"title", "无编号"}, {"remark", 1}}}));
  const std::size_t toasts = host.toasts().size();
  // The row takes the tap, but without an id there is nothing to load, so the list stays open and
  // no message appears.
  ASSERT_TRUE(tap("无编号"));
  EXPECT_EQ(host.toasts().size(), toasts);
  EXPECT_TRUE(shows("无编号"));
}

TEST_F(ExistTest, UpdateExistReloadsEvenDuringAPullAndTheLaterReplyWins) {
  openResourceList();
  pages().exist.updateExist();
  // One request comes from opening the list and one from the update, which does not wait for the
  // first to end.
  ASSERT_EQ(host.pending().size(), 2u);
  answerResources(Json::array({resource("a", "旧的")}));
  EXPECT_TRUE(shows("旧的"));
  // The second reply replaces the rows and does not add to them, so the older title has to be
  // gone.
  answerResources(Json::array({resource("b", "新的")}));
  EXPECT_TRUE(shows("新的"));
  EXPECT_FALSE(shows("旧的"));
}

TEST_F(ExistTest, BackClosesTheListAndItsLateReplyIsIgnored) {
  openResourceList();
  ASSERT_TRUE(tapTag("head_back", -1));
  EXPECT_EQ(pages().exist.panel(), nullptr);
  // The review rule was switched on by the configuration's default of 2 and is reset when the list
  // closes.
  EXPECT_FALSE(pages().exist.isNeedAudit());
  EXPECT_TRUE(shows("选择互动玩法"));
  // Closing does not withdraw the request, so the reply still arrives. It may neither be stored
  // nor drawn, and so `existData()` stays null.
  answerResources(ownResources(3), 3);
  EXPECT_TRUE(pages().exist.existData().is_null());
  EXPECT_FALSE(shows("投票0"));
}

TEST_F(ExistTest, TheGuideButtonOpensTheGuideOfTheType) {
  openResourceList(4);
  ASSERT_TRUE(tapTag("head_guide"));
  EXPECT_TRUE(shows("1.主播完成配置之后即可开启点赞互动")) << screen();
}

}  // namespace
}  // namespace tulva::console::console_testing

namespace tulva::console::console_testing {
namespace {

TEST_F(ExistTest, RowsOpenTheEditorFrameAsOwnOfficialOrNew) {
  struct Case {
    const char* tap;  // a row title, or "" for the new button
    Config::ConfigType configType;
    const char* loads;  // the resource id the editor asks for, or nullptr
  };
  const Case cases[] = {
      {"自己的", Config::ConfigType::ownResource, "a"},
      {"官方的", Config::ConfigType::officialResource, "o"},
      {"", Config::ConfigType::newResource, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tap);
    load();
    openResourceList(1);
    answerResources(Json::array({resource("a", "自己的", 1, 2), resource("o", "官方的", 2, 2)}), 1);
    // Earlier cases have sent such requests too, so the next check looks for one more and not for
    // a total of one.
    const std::size_t loadsBefore = sentCount("streamer/hy_resource/get_specific");
    if (*c.tap != '\0') {
      ASSERT_TRUE(tap(c.tap));
    } else {
      ASSERT_TRUE(tapTag("head_new"));
    }
    ASSERT_NE(pages().config.panel(), nullptr);
    EXPECT_EQ(pages().config.configType(), c.configType);
    if (c.loads != nullptr) {
      // An existing resource is fetched by its id. A new one has nothing to fetch, so its case
      // checks the cached marker instead.
      ASSERT_EQ(sentCount("streamer/hy_resource/get_specific"), loadsBefore + 1);
      EXPECT_EQ(lastSent("streamer/hy_resource/get_specific")->form["_id"], c.loads);
    } else {
      EXPECT_EQ(host.cacheRead(keys::TULVA_AGAIN_EDIT), "false");
    }
  }
}

}  // namespace
}  // namespace tulva::console::console_testing

namespace tulva::console::console_testing {
namespace {

TEST_F(ExistTest, WithoutTheConsoleOpenNothingIsBuilt) {
  load();
  // The page is loaded but the console was never shown, so there is no panel to build on. The list
  // has to return null and may not send its request either.
  EXPECT_EQ(pages().exist.show(), nullptr);
  pages().guide.show();
  EXPECT_EQ(pages().guide.panel(), nullptr);
  EXPECT_TRUE(host.sent().empty());
}

}  // namespace
}  // namespace tulva::console::console_testing
