// The console page: its start, the configuration load and what it stores,
// the permission rule, the running row and the type rows in each layout,
// pull-down, back and the Android window growth.

#include <algorithm>

#include "console_fixture.h"

namespace tulva::console::console_testing {
namespace {

using platform::Os;

// Tests here drive the page through a fake host: cached values and host properties are set first,
// `show()` or `showWith()` starts the page, replies are fed in by hand, and the results are read
// from sent requests, the cache and the view tree. Because replies arrive when the test says so,
// the state between a request and its answer can be checked too.
class InteractionTest : public ConsoleTest {
 protected:
  // Defined further down, next to the growth tests that share it. It uses `ASSERT_` macros, so it
  // has to return void, and a failure in it leaves this helper but not the calling test.
  void openEveryPage();
};

TEST_F(InteractionTest, ShowClearsTheTwelveConsoleKeysInOneBatchAndLeavesTheOverlaysAlone) {
  // Seeding the keys makes the later absence checks mean something; on an empty cache they would
  // pass even if nothing were deleted.
  for (const std::string& key : keys::consoleKeys()) host.presetCache(key, "old");
  host.presetCache(keys::TULVA_ACTIVE_USER_WATCHER_TOKEN, "watcher");
  show();
  std::vector<std::vector<std::string>> batches;
  // One list is collected per delete event, so twelve single deletes would give twelve batches of
  // one and fail the count, although the cache would look the same afterwards.
  for (const auto& e : host.events()) {
    if (e.contains("cacheDelete")) batches.push_back(e["cacheDelete"]);
  }
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].size(), 12u);
  for (const std::string& key : keys::consoleKeys()) EXPECT_FALSE(host.cacheRead(key)) << key;
  EXPECT_EQ(host.cacheRead(keys::TULVA_ACTIVE_USER_WATCHER_TOKEN), "watcher");
}

TEST_F(InteractionTest, WithoutBatchDeleteTheOldValuesStay) {
  // With batch delete unavailable the page must not fall back on another way of clearing, so a
  // token from an earlier session is still readable after the start.
  host.properties.batchDelete = false;
  host.presetCache(keys::TULVA_CONFIG_STREAMER_TOKEN, "old");
  show();
  EXPECT_EQ(host.cacheRead(keys::TULVA_CONFIG_STREAMER_TOKEN), "old");
}

TEST_F(InteractionTest, TheFirstLoadPostsTheIdentityOnceWhileTheListRefreshes) {
  show();
  ASSERT_EQ(sentCount(kConfig), 1u);
  const auto* request = lastSent(kConfig);
  // `ordered_json` compares members in order, so this pins the order of the form fields as well as
  // their values.
  EXPECT_EQ(request->form,
            (nlohmann::ordered_json{{"platformId", "100"}, {"uid", "u1"}, {"roomId", "200"}}));
  EXPECT_TRUE(interaction().isLoading());
  // A person's pull during the load starts nothing.
  auto* list = dynamic_cast<ui::ListView*>(byTag("interaction_list"));
  // The cast yields null both when the tag is missing and when the view has another type; the
  // check stops the test before either is dereferenced.
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->refreshing());
  list->endRefreshing();  // even with the spinner gone, isLoading holds
  list->pullDown();
  EXPECT_EQ(sentCount(kConfig), 1u);
}

TEST_F(InteractionTest, AMissingIdentityEndsTheLoadQuietlyAndAPullTriesAgain) {
  struct Case {
    const char* name;
    // Spoils one part of an otherwise complete set of host properties, so that a failing case
    // points at that part.
    std::function<void(headless::HostProperties&)> remove;
  };
  const Case cases[] = {
      {"no user",
       [](auto& p) {
         p.user = nullptr;
       }},
      {"user text that is not JSON",
       [](auto& p) {
         p.user = "{not json";
       }},
      {"user without uid",
       [](auto& p) {
         p.user = Json{{"name", "x"}};
       }},
      {"no platform id",
       [](auto& p) {
         p.platformId.reset();
       }},
      {"no room id",
       [](auto& p) {
         p.roomId.reset();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Back to the defaults before one item is removed; otherwise the gaps of earlier cases would
    // add up.
    host.properties = {};
    c.remove(host.properties);
    load();
    // Counts are compared with this value, so requests made in earlier rounds do not matter.
    const std::size_t before = sentCount(kConfig);
    show();
    EXPECT_EQ(sentCount(kConfig), before);
    EXPECT_FALSE(interaction().isLoading());
    auto* list = dynamic_cast<ui::ListView*>(byTag("interaction_list"));
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(list->refreshing());
    // The identity is made whole without reloading the page. The pull can succeed only if the page
    // reads the identity again instead of keeping what it found at the first attempt.
    host.properties = {};
    list->pullDown();
    EXPECT_EQ(sentCount(kConfig), before + 1);
    // Answers the pull's request before the page goes away, so no request of this round is left
    // open for the next one.
    host.reply(kConfig, nullptr);
    page.reset();
  }
}

TEST_F(InteractionTest, TheConfigurationIsStoredAsTextAndAbsentFieldsWriteNothing) {
  Json data = voteAndLike();
  // A number on purpose: the cache holds text, so 98765 has to come out as "98765", while the
  // audit flag below is text already and stays as it is.
  data["streamerToken"] = 98765;
  data["isNeedAudit"] = "1";
  data["payCurrency"] = {{"mark", 3}};
  // The fans entry (mark 2) comes before the user entry (mark 1), so matching by position would
  // swap the two groups. Mark 7 belongs to neither group and must not overwrite one, and the plain
  // string must be skipped without stopping the rest.
  data["watcherLevel"] = Json::array({
      {{"mark", 2}, {"comment", "粉丝"}, {"rate", 0.5}, {"levelMax", 30}},
      {{"mark", 1}, {"comment", "用户"}, {"rate", 2}, {"levelMax", 60}},
      {{"mark", 7}, {"comment", "其他"}, {"rate", 9}, {"levelMax", 9}},
      "not an entry",
  });
  showWith(data);
  const std::pair<const char*, const char*> expected[] = {
      {keys::TULVA_CONFIG_STREAMER_TOKEN, "98765"},
      {keys::TULVA_CONFIG_ISNEETAUDIT, "1"},
      {keys::TULVA_CONFIG_PAYCURRENCY_MARK, "3"},
      {keys::TULVA_CONFIG_WATCHERLEVEL_USER_MARK, "1"},
      {keys::TULVA_CONFIG_WATCHERLEVEL_USER_COMMENT, "用户"},
      {keys::TULVA_CONFIG_WATCHERLEVEL_USER_ROTE, "2"},
      {keys::TULVA_CONFIG_WATCHERLEVEL_USER_LEVELMAX, "60"},
      {keys::TULVA_CONFIG_WATCHERLEVEL_FANS_MARK, "2"},
      {keys::TULVA_CONFIG_WATCHERLEVEL_FANS_COMMENT, "粉丝"},
      {keys::TULVA_CONFIG_WATCHERLEVEL_FANS_ROTE, "0.5"},
      {keys::TULVA_CONFIG_WATCHERLEVEL_FANS_LEVELMAX, "30"},
  };
  // Numbers keep their short form: a rate of 2 is stored as "2" and not "2.0", and 0.5 as "0.5".
  for (const auto& [key, value] : expected) EXPECT_EQ(host.cacheRead(key), value) << key;

  load();
  // This reply has nothing but types. The keys checked below must be absent, which is not the same
  // as holding an empty string or the text "null".
  showWith({{"resourceType", Json::array({{{"mark", 1}, {"comment", "投票"}}})}});
  EXPECT_FALSE(host.cacheRead(keys::TULVA_CONFIG_STREAMER_TOKEN));
  EXPECT_FALSE(host.cacheRead(keys::TULVA_CONFIG_ISNEETAUDIT));
  EXPECT_FALSE(host.cacheRead(keys::TULVA_CONFIG_PAYCURRENCY_MARK));
}

TEST_F(InteractionTest, ThePermissionRuleDecidesBetweenTheTypesAndTheEmptyLabel) {
  // `unchanged` means the reply decided nothing: the list stays in place with no type rows, and
  // the empty label is not shown either.
  enum class Shown { types, emptyLabel, unchanged };
  struct Case {
    const char* name;
    Json reply;
    Shown shown;
  };
  // A numeric status is what makes a reply count. Status 0 needs a non-empty type list to show
  // types, and another number gives the label even when types came along, as with 500. Without a
  // numeric status the page stays as it was, so the text "0" is not taken for success.
  const Case cases[] = {
      {"two types", {{"status", 0}, {"data", voteAndLike()}}, Shown::types},
      {"no permission", {{"status", 500}, {"data", voteAndLike()}}, Shown::emptyLabel},
      {"no types", {{"status", 0}, {"data", configData({})}}, Shown::emptyLabel},
      {"types not a list", {{"status", 0}, {"data", {{"resourceType", "1,4"}}}}, Shown::emptyLabel},
      {"data not an object", {{"status", 0}, {"data", "x"}}, Shown::emptyLabel},
      {"another failure", {{"status", 3}}, Shown::emptyLabel},
      {"status as text", {{"status", "0"}, {"data", voteAndLike()}}, Shown::unchanged},
      {"no status", {{"data", voteAndLike()}}, Shown::unchanged},
      {"no reply", nullptr, Shown::unchanged},
      {"text that is not JSON", "<html>502</html>", Shown::unchanged},
      {"a list", Json::array({1, 2}), Shown::unchanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    load();
    show();
    ASSERT_TRUE(host.reply(kConfig, c.reply));
    // The result is not asserted because this request goes out only in some layouts and after a
    // usable configuration; where it does, the type rows wait for the answer.
    host.reply(kOnline, {{"status", 0}, {"data", Json::array()}});
    const bool label = shows(str::TULVA_INTERACTION_NO_GAME_TEXT);
    const bool list = byTag("interaction_list") != nullptr;
    // Label and list exclude each other: the label takes the list's place, so a page showing both
    // or neither fails in each branch.
    switch (c.shown) {
      case Shown::types:
        EXPECT_FALSE(label);
        EXPECT_TRUE(list);
        EXPECT_TRUE(shows("投票") && shows("点赞")) << screen();
        break;
      case Shown::emptyLabel:
        EXPECT_TRUE(label);
        EXPECT_FALSE(list);
        break;
      case Shown::unchanged:
        EXPECT_FALSE(label);
        EXPECT_TRUE(list);
        EXPECT_FALSE(shows("投票"));
        break;
    }
    // Holds for malformed replies as well. A flag left set would block later pulls, since a pull
    // during a load starts nothing.
    EXPECT_FALSE(interaction().isLoading());
  }
}

// --- layouts -------------------------------------------------------------------

struct LayoutCase {
  Layout layout;
  Os os;
  // Expected panel frame as x, y, width and height.
  ui::Rect panel;
  // True where the page asks for the running tag before it shows the type rows.
  bool asksForRunningTag;
  // Image expected on the type rows. It is counted as two in all layouts, with or without the
  // running row, so that row must not add another of the same name.
  const char* arrow;
};

class InteractionLayoutTest : public ConsoleTest,
                              public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(InteractionLayoutTest, PanelRunningRowAndArrowFollowTheLayout) {
  const LayoutCase& c = GetParam();
  useLayout(c.layout, c.os);
  showWith(voteAndLike());
  EXPECT_EQ(frameOf(byTag("interaction")), c.panel);
  // Checked before any answer is given: in portrait full screen the configuration reply alone
  // completes the page, in the other layouts it leads to this second request.
  EXPECT_EQ(sentCount(kOnline), c.asksForRunningTag ? 1u : 0u);
  if (c.asksForRunningTag) {
    // The token is the one from the configuration reply, which is why this request cannot be sent
    // alongside the first.
    EXPECT_EQ(lastSent(kOnline)->form, (nlohmann::ordered_json{{"streamer_token", "tok-1"}}));
    EXPECT_FALSE(shows("投票")) << "the type rows wait for the running tag";
    ASSERT_TRUE(host.replyOk(kOnline, Json::array({{{"_id", "tag-1"}, {"t", 1}}})));
  }
  // Checks both directions: the row must be there when a tag was returned and must be missing
  // where no tag was asked for.
  EXPECT_EQ(shows("互动正在进行中"), c.asksForRunningTag) << screen();
  EXPECT_EQ(query->findAll(Selector::image(c.arrow)).size(), 2u) << screen();
  EXPECT_TRUE(shows("选择互动玩法"));
  EXPECT_TRUE(shows("历史记录"));
  // The list sits under the header, 10 units lower in portrait full screen.
  const ui::Rect list = frameOf(byTag("interaction_list"));
  const double drop = c.layout == Layout::portraitFullScreen ? 10 : 0;
  // Measured from the panel's top and not the screen's, so the same sum works in half screen,
  // where the panel starts at 333.5.
  EXPECT_DOUBLE_EQ(list.y - c.panel.y, pages().head.headContentHeight() + drop);
  // The list ends exactly at the panel's bottom edge, so the extra drop has to shorten the list
  // and not push it out of the panel.
  EXPECT_DOUBLE_EQ(list.y + list.h, c.panel.y + c.panel.h);
}

// Expected frames on a 375 by 667 screen, or 667 by 375 when turned. Half screen takes 667 / 2 =
// 333.5 and starts at that height; landscape is a square of the short side at the right edge, so x
// is 667 - 375 = 292. The two systems share their values in each layout.
INSTANTIATE_TEST_SUITE_P(AllLayouts, InteractionLayoutTest,
                         ::testing::Values(LayoutCase{Layout::portraitFullScreen,
                                                      Os::ios,
                                                      {0, 0, 375, 667},
                                                      false,
                                                      "TULVA_ICON_BLACK_RIGHT_ARROW"},
                                           LayoutCase{Layout::portraitFullScreen,
                                                      Os::android,
                                                      {0, 0, 375, 667},
                                                      false,
                                                      "TULVA_ICON_BLACK_RIGHT_ARROW"},
                                           LayoutCase{Layout::portraitHalfScreen,
                                                      Os::ios,
                                                      {0, 333.5, 375, 333.5},
                                                      true,
                                                      "TULVA_ICON_GREY_RIGHT_ARROW"},
                                           LayoutCase{Layout::portraitHalfScreen,
                                                      Os::android,
                                                      {0, 333.5, 375, 333.5},
                                                      true,
                                                      "TULVA_ICON_GREY_RIGHT_ARROW"},
                                           LayoutCase{Layout::landscape,
                                                      Os::ios,
                                                      {292, 0, 375, 375},
                                                      true,
                                                      "TULVA_ICON_GREY_RIGHT_ARROW"},
                                           LayoutCase{Layout::landscape,
                                                      Os::android,
                                                      {292, 0, 375, 375},
                                                      true,
                                                      "TULVA_ICON_GREY_RIGHT_ARROW"}),
                         [](const auto& param) {
                           // googletest accepts only letters, digits and underscores in these
                           // names and needs them to be unique, so the layout alone would not do:
                           // each one occurs once per system.
                           return std::string(layoutName(param.param.layout)) +
                                  (param.param.os == Os::ios ? "_iOS" : "_Android");
                         });

TEST_F(InteractionTest, AFailedOrEmptyRunningTagRequestLeavesOutTheRunningRow) {
  // No reply, text that is not JSON, an empty list, an object where a list belongs, and a failure
  // status. The last one carries a record that could be shown, so the status must be looked at
  // before the data.
  const Json replies[] = {nullptr,
                          "garbage",
                          {{"status", 0}, {"data", Json::array()}},
                          {{"status", 0}, {"data", {{"t", 1}}}},
                          {{"status", 2}, {"data", Json::array({{{"t", 1}}})}}};
  for (const Json& reply : replies) {
    SCOPED_TRACE(reply.dump());
    useLayout(Layout::portraitHalfScreen);
    showWith(voteAndLike());
    ASSERT_TRUE(host.reply(kOnline, reply));
    EXPECT_FALSE(shows("互动正在进行中"));
    // The type rows wait for this request, so a failure has to release them; otherwise the page
    // would stay without rows.
    EXPECT_TRUE(shows("投票") && shows("点赞")) << screen();
    EXPECT_FALSE(interaction().isLoading());
  }
}

TEST_F(InteractionTest, WithoutATokenTheRunningTagIsNotAskedFor) {
  useLayout(Layout::landscape);
  Json data = voteAndLike();
  // The running tag request is keyed by this token. Without it the page must go straight on to the
  // type rows and end the load itself, as no second reply will come to do that.
  data.erase("streamerToken");
  showWith(data);
  EXPECT_EQ(sentCount(kOnline), 0u);
  EXPECT_TRUE(shows("投票"));
  EXPECT_FALSE(interaction().isLoading());
}

TEST_F(InteractionTest, TheRunningRowOffersOnlyTheFirstRecordAndStoresItsType) {
  useLayout(Layout::portraitHalfScreen);
  showWith(voteAndLike());
  // The first record has type 3 and the second type 1, so the stored value tells which one the row
  // stands for.
  host.replyOk(kOnline, Json::array({{{"_id", "tag-3"}, {"t", 3}, {"ads", {{"t", 3}}}},
                                     {{"_id", "tag-1"}, {"t", 1}, {"ads", {{"t", 1}}}}}));
  ASSERT_TRUE(tap("互动正在进行中"));
  EXPECT_EQ(host.cacheRead(keys::TULVA_CONFIG_RESOURCE_TYPE), "3");
}

TEST_F(InteractionTest, ATypeRowStoresItsMarkAndOpensTheResourceListOfThatType) {
  showWith(configData({{1, "投票"}, {4, "点赞"}}));
  // The second row is tapped, so a handler bound to the first type would store "1" and be noticed.
  ASSERT_TRUE(tap("点赞"));
  EXPECT_EQ(host.cacheRead(keys::TULVA_CONFIG_RESOURCE_TYPE), "4");
  ASSERT_NE(pages().exist.panel(), nullptr);
  // The type was a number in the configuration and is text in the cache and in this form.
  EXPECT_EQ(lastSent(kResourceList)->form,
            (nlohmann::ordered_json{{"streamer_token", "tok-1"}, {"t", "4"}}));
}

TEST_F(InteractionTest, ATypeWhoseMarkIsNotANumberKeepsTheCachedType) {
  // One mark is text and the other is absent. Both rows are still shown and can be tapped; they
  // just have no type to store.
  showWith({{"streamerToken", "tok"},
            {"resourceType",
             Json::array({{{"mark", "1"}, {"comment", "投票"}}, {{"comment", "无类型"}}})}});
  ASSERT_TRUE(tap("投票"));
  // The start cleared the key and the tap wrote nothing, so the text "1" was not converted to a
  // type.
  EXPECT_FALSE(host.cacheRead(keys::TULVA_CONFIG_RESOURCE_TYPE));
  // With no type the resource list loads nothing.
  EXPECT_EQ(sentCount(kResourceList), 0u);
  pages().exist.onDestroy();
  // Set after the page was shown, because the start deletes the console keys and would take the
  // value with it. Its survival shows that the tap leaves the cached type alone and does not clear
  // it.
  host.presetCache(keys::TULVA_CONFIG_RESOURCE_TYPE, "4");
  ASSERT_TRUE(tap("无类型"));
  EXPECT_EQ(host.cacheRead(keys::TULVA_CONFIG_RESOURCE_TYPE), "4");
}

TEST_F(InteractionTest, PullingDownAfterALoadReloadsTheTypes) {
  showWith(configData({{1, "投票"}}));
  EXPECT_TRUE(shows("投票"));
  auto* list = dynamic_cast<ui::ListView*>(byTag("interaction_list"));
  list->pullDown();
  ASSERT_EQ(sentCount(kConfig), 2u);
  // The old data is dropped when the pull sends its request, before the reply arrives, so nothing
  // can act on stale types in between.
  EXPECT_TRUE(interaction().interactionData().is_null());
  ASSERT_TRUE(host.replyOk(kConfig, configData({{3, "猜字谜"}})));
  EXPECT_TRUE(shows("猜字谜"));
  // The new types replace the old rows; appending them would leave both on screen.
  EXPECT_FALSE(shows("投票"));
}

// --- back and close ------------------------------------------------------------

TEST_F(InteractionTest, BackClosesTheConsoleAndOnAndroidClosesThePagesFirst) {
  for (Os os : {Os::ios, Os::android}) {
    SCOPED_TRACE(os == Os::ios ? "iOS" : "Android");
    useLayout(Layout::portraitHalfScreen, os);
    host.takeEvents();
    showWith(configData({{1, "投票"}}));
    host.replyOk(kOnline, Json::array());
    // Taken just before the tap, so the check below counts what this one tap caused.
    const std::size_t closesBefore = actionCount("closePage");
    ASSERT_TRUE(tapTag("head_back"));
    EXPECT_EQ(actionCount("closePage"), closesBefore + 1);
    // Both systems ask the host to close the page, but the panel is taken down by the console
    // itself only on Android. On iOS it must still exist after the tap, and the comparison covers
    // both outcomes.
    EXPECT_EQ(interaction().panel() == nullptr, os == Os::android);
  }
}

TEST_F(InteractionTest, CloseTakesTheResourceListAlongAndASecondCloseDoesNothing) {
  showWith(configData({{1, "投票"}}));
  ASSERT_TRUE(tap("投票"));
  interaction().onDestroy();
  EXPECT_EQ(pages().exist.panel(), nullptr);
  EXPECT_EQ(interaction().panel(), nullptr);
  EXPECT_TRUE(query->screen().empty()) << screen();
  // There is no panel left at this point, so the call has to cope with having nothing to destroy.
  interaction().onDestroy();
  // The list's reply after the close touches nothing.
  EXPECT_TRUE(host.replyOk(kResourceList, {{"results", Json::array()}}));
  EXPECT_TRUE(query->screen().empty());
}

TEST_F(InteractionTest, RepliesAfterTheConsoleClosedAreHarmless) {
  useLayout(Layout::portraitHalfScreen, Os::android);
  show();
  interaction().onDestroy();
  // The true result shows the request was still open after the close, so its handler does run. It
  // must notice that the console is gone and store nothing, hence the missing token below.
  EXPECT_TRUE(host.replyOk(kConfig, voteAndLike()));
  EXPECT_FALSE(host.cacheRead(keys::TULVA_CONFIG_STREAMER_TOKEN));

  show();
  ASSERT_TRUE(host.replyOk(kConfig, voteAndLike()));
  page.reset();  // the host unloads the page with a request in flight
  // The page object itself no longer exists here. The handler must not reach into it; getting
  // through this call is the whole check.
  EXPECT_TRUE(host.replyOk(kOnline, Json::array({{{"t", 1}}})));
}

TEST_F(InteractionTest, ShowingAgainAfterACloseBuildsAFreshPage) {
  useLayout(Layout::portraitHalfScreen, Os::android);
  showWith(configData({{1, "投票"}}));
  host.replyOk(kOnline, Json::array());
  interaction().onDestroy();
  showWith(configData({{4, "点赞"}}));
  host.replyOk(kOnline, Json::array());
  // Exactly one panel: a show that reused or stacked onto remains of the closed page would give a
  // second one or the old row.
  EXPECT_EQ(query->findAll(Selector::tag("interaction")).size(), 1u);
  EXPECT_TRUE(shows("点赞"));
  EXPECT_FALSE(shows("投票"));
}

// --- layout updates and window growth ----------------------------------------------

TEST_F(InteractionTest, UpdateLayoutBeforeShowChangesNothing) {
  load();
  // A copy, not a reference; a reference would compare the metrics with themselves and hide a
  // change.
  const ScreenMetrics before = page->context().metrics;
  call("updateLayout", Json::array({false, false, 667, 375}));
  EXPECT_EQ(page->context().metrics.screenWidth, before.screenWidth);
  EXPECT_EQ(page->context().metrics.isPortrait, before.isPortrait);
}

TEST_F(InteractionTest, UpdateLayoutInHalfScreenKeepsThePanelOnTheBottomEdge) {
  useLayout(Layout::portraitHalfScreen);
  showWith(voteAndLike());
  // The last number is the new screen height. The panel keeps its 333.5 and moves to y = 812 -
  // 333.5 = 478.5; taking half of the new height would give 406 instead.
  call("updateLayout", Json::array({false, true, 375, 812}));
  const ScreenMetrics& m = page->context().metrics;
  EXPECT_EQ(m.screenHeight, 812);
  EXPECT_EQ(m.scale, 1);
  const ui::Rect panel = frameOf(byTag("interaction"));
  EXPECT_DOUBLE_EQ(panel.y + panel.h, 812);
  EXPECT_DOUBLE_EQ(panel.h, 333.5) << "no size changes";
}

TEST_F(InteractionTest, AnAndroidWindowThatGrowsMovesThePanelsToTheirLayoutsPlace) {
  struct Case {
    Layout layout;
    double windowHeight;
    double expectedHeight;          // of the screen afterwards
    // Unset means the panels keep the frame measured just before the window changed.
    std::optional<ui::Rect> panel;  // afterwards; none: where it was
  };
  // In landscape the height grows from 375 to 400, so the square becomes 400 wide and starts at
  // 667 - 400 = 267. In half screen the stored screen height still goes to 700 although the panels
  // stay. Heights of 600 and 0 are below the current 667 and change neither.
  const Case cases[] = {
      {Layout::portraitFullScreen, 700, 700, ui::Rect{0, 0, 375, 700}},
      {Layout::portraitFullScreen, 600, 667, std::nullopt},  // shrinking is ignored
      {Layout::portraitFullScreen, 0, 667, std::nullopt},
      {Layout::portraitHalfScreen, 700, 700, std::nullopt},  // only the editors' sheets
      // The square of the new short side, still at the right edge.
      {Layout::landscape, 400, 400, ui::Rect{267, 0, 400, 400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(layoutName(c.layout)) + " " + std::to_string(c.windowHeight));
    useLayout(c.layout, Os::android);
    showWith(configData({{1, "投票"}}));
    host.replyOk(kOnline, Json::array());
    // Opens the resource list over the type list, so that two stacked panels are checked and not
    // just the lower one.
    ASSERT_TRUE(tap("投票"));
    const ui::Rect before = frameOf(pages().exist.panel());
    // The property has to be set before the layout signal, since the signal carries no size of its
    // own.
    host.properties.windowHeight = c.windowHeight;
    host.windowLaidOut();
    const ScreenMetrics& m = page->context().metrics;
    EXPECT_EQ(m.screenHeight, c.expectedHeight);
    // One expected frame serves both panels, because the resource list lies exactly over the type
    // list before and after.
    const ui::Rect expected = c.panel.value_or(before);
    EXPECT_EQ(frameOf(interaction().panel()), expected);
    EXPECT_EQ(frameOf(pages().exist.panel()), expected);
  }
}

// Every kind of console and history page open, one over another, the way a
// streamer can leave them: the type list, the resource list, the guide, an
// official vote in the editor frame with its start button and display-mode
// picker, the history list, a vote record and its voters.
void InteractionTest::openEveryPage() {
  showWith(configData({{1, "投票"}}));
  // Not asserted, as the helper also runs in portrait full screen, where this request is not sent.
  host.replyOk(kOnline, Json::array());
  ASSERT_TRUE(tap("投票"));
  answerResources(Json::array({{{"_id", "r0"}, {"title", "我的投票"}, {"remark", 1}}}), 1);
  call("guide:show");
  call("config:showOfficial", Json::array({"o1"}));
  ASSERT_TRUE(host.replyOk("streamer/hy_resource/get_specific",
                           Json{{"_id", "o1"},
                                {"t", 1},
                                {"title", "官方投票"},
                                {"participatePrice", 0},
                                {"optionDisplay", 1},
                                {"options",
                                 {{{"title", "火锅"}, {"pic", "http://cdn/a.png"}},
                                  {{"title", "烧烤"}, {"pic", "http://cdn/b.png"}}}}}));
  call("history:show");
  ASSERT_TRUE(host.replyOk("streamer/hy_tag/get_list_history",
                           Json::array({{{"_id", "v1"},
                                         {"t", 1},
                                         {"created", 1700000000000},
                                         {"ads", {{"title", "周末去哪"}}}}})));
  // An empty list answers a follow-up request for more records, if there is one; the result is
  // ignored so the helper works either way.
  host.replyOk("streamer/hy_tag/get_list_history", Json::array());
  // The option titles come inside `ads` and the counts in the outer `options`, one entry in each,
  // so the record needs both lists.
  call("history_vote:show",
       Json::array({{{"_id", "v1"},
                     {"t", 1},
                     {"ads", {{"title", "周末去哪"}, {"options", {{{"title", "爬山"}}}}}},
                     {"options", {{{"count", 3}}}}}}));
  // Cached before the voters page is shown, so the title is already there while that page is
  // built.
  host.presetCache(keys::TULVA_HISTORY_USER_LIST_TITLE, "爬山");
  call("history_user_list:show");
  ASSERT_TRUE(
      host.replyOk("streamer/hy_tag/get_specific_participant",
                   Json{{"t", 1}, {"participant", {{{"_id", "p1"}, {"nickname", "阿星"}}}}}));
  host.replyOk("streamer/hy_tag/get_specific_participant",
               Json{{"t", 1}, {"participant", Json::array()}});
  // Opened last although it belongs to the editor, so it is still open when the caller changes the
  // window.
  call("config_vote:showSelect");
}

// The first place where two layout dumps differ, or "" when they are the same.
std::string firstDifference(const nlohmann::ordered_json& actual,
                            const nlohmann::ordered_json& expected) {
  // Runs to the longer of the two dumps so that surplus views count as well. With 3 actual and 4
  // expected views, index 3 compares "(nothing)" with the fourth view and reports it.
  for (std::size_t i = 0; i < std::max(actual.size(), expected.size()); ++i) {
    const auto at = [i](const nlohmann::ordered_json& dump) {
      return i < dump.size() ? dump[i].dump() : std::string("(nothing)");
    };
    // Comparing the dumped text makes member order and number format count, and the same text then
    // goes into the message.
    if (at(actual) != at(expected)) {
      return "view " + std::to_string(i) + ": " + at(actual) + "\n   expected " + at(expected);
    }
  }
  return "";
}

TEST_F(InteractionTest, AfterTheWindowGrowsEveryOpenPageLooksAsIfOpenedAfterwards) {
  struct Case {
    Layout layout;
    double grownHeight;
  };
  const Case cases[] = {{Layout::landscape, 400}, {Layout::portraitFullScreen, 700}};
  for (const Case& c : cases) {
    SCOPED_TRACE(layoutName(c.layout));
    // The pages opened after the window grew: every page is built for the
    // screen of the moment (design units keep the scale read at load).
    useLayout(c.layout, Os::android);
    host.properties.windowHeight = c.grownHeight;
    host.windowLaidOut();
    openEveryPage();
    // This reference is taken from pages that were never resized, so no frames need to be written
    // out by hand.
    const nlohmann::ordered_json expected = query->layout();

    useLayout(c.layout, Os::android);
    // Sets the starting height again, since the first half left the grown one in the host
    // properties. It is the screen height of the layout, 375 or 667, so there is no growth until
    // the signal below.
    host.properties.windowHeight = c.layout == Layout::landscape ? 375 : 667;
    openEveryPage();
    host.properties.windowHeight = c.grownHeight;
    host.windowLaidOut();
    // Returns text and not a flag, so a failure prints the one view that differs instead of two
    // whole dumps.
    EXPECT_EQ(firstDifference(query->layout(), expected), "");
    // The picker that stayed open still takes the choice.
    ASSERT_TRUE(tap("数字", -1));
    EXPECT_EQ(pages().config_vote.dialogRootView(), nullptr);
  }
}

TEST_F(InteractionTest, AnOpenDeleteWindowStaysCentredOverTheGrownPanel) {
  useLayout(Layout::landscape, Os::android);
  showWith(configData({{1, "投票"}}));
  host.replyOk(kOnline, Json::array());
  ASSERT_TRUE(tap("投票"));
  answerResources(Json::array({{{"_id", "r0"}, {"title", "我的投票"}, {"remark", 1}}}), 1);
  ASSERT_TRUE(query->longPress(Selector::text("我的投票")));
  host.properties.windowHeight = 400;
  host.windowLaidOut();
  const ui::Rect button = frameOf(byTag("exist_delete_confirm"));
  // The panel now starts at x = 267 and is 400 wide, so its centre is at 467, not at 333.5, the
  // middle of the screen.
  EXPECT_DOUBLE_EQ(button.x + button.w / 2, 267 + 200.0);
  EXPECT_DOUBLE_EQ(button.y + button.h / 2, 200.0);
  // The window around the button covers the whole grown screen, unlike the button, which is
  // centred on the panel alone.
  EXPECT_EQ(frameOf(byTag("exist_delete_window")), (ui::Rect{0, 0, 667, 400}));
  // It still deletes the row it was opened for.
  ASSERT_TRUE(tapTag("exist_delete_confirm"));
  EXPECT_EQ(lastSent(kDeleteResource)->form["_id"], "r0");
}

TEST_F(InteractionTest, InHalfScreenOnlyTheOpenSheetFollowsTheGrownWindow) {
  useLayout(Layout::portraitHalfScreen, Os::android);
  openEveryPage();
  const ui::Rect panel = frameOf(pages().config.panel());
  host.properties.windowHeight = 700;
  host.windowLaidOut();
  EXPECT_EQ(frameOf(pages().config.panel()), panel);
  // The picker covers the full window, so it has to grow to 700, while the editor panel under it
  // keeps its frame.
  EXPECT_EQ(frameOf(pages().config_vote.dialogRootView()), (ui::Rect{0, 0, 375, 700}));
  const ui::Rect cancel = frameOf(query->find(Selector::text("取消")));
  EXPECT_DOUBLE_EQ(cancel.y + cancel.h, 700) << "the sheet sits at the window's new bottom";
}

TEST_F(InteractionTest, IosRegistersNoWindowGrowth) {
  useLayout(Layout::portraitFullScreen, Os::ios);
  showWith(voteAndLike());
  // Larger than 667, so on Android this would count as growth; the unchanged height below shows
  // that iOS does not react to the signal.
  host.properties.windowHeight = 800;
  host.windowLaidOut();
  EXPECT_EQ(page->context().metrics.screenHeight, 667);
}

}  // namespace
}  // namespace tulva::console::console_testing

namespace tulva::console::console_testing {
namespace {

TEST_F(InteractionTest, TheRecordButtonOpensTheHistoryAndTheConsolesCloseTakesItAlong) {
  showWith(voteAndLike());
  ASSERT_TRUE(tap("历史记录"));
  EXPECT_TRUE(pages().history.isShown());
  // Closing is called on the type list's page while the history lies over it, so the close has to
  // reach the history too; the empty screen rules out leftovers of either.
  interaction().onDestroy();
  EXPECT_FALSE(pages().history.isShown());
  EXPECT_TRUE(query->screen().empty()) << screen();
}

}  // namespace
}  // namespace tulva::console::console_testing

namespace tulva::console::console_testing {
namespace {

TEST_F(InteractionTest, TheRunningRowOpensTheRunningTagInTheEditorFrame) {
  useLayout(Layout::landscape);
  showWith(voteAndLike());
  // The tag and the resource inside `ads` have different ids, and the options are empty; the
  // editor must open even with no option to show.
  const Json running = {
      {"_id", "tag-1"},
      {"t", 1},
      {"ads", {{"_id", "r1"}, {"t", 1}, {"title", "正在投"}, {"options", Json::array()}}}};
  host.replyOk(kOnline, Json::array({running}));
  ASSERT_TRUE(tap("互动正在进行中"));
  ASSERT_NE(pages().config.panel(), nullptr);
  // The editor frame serves several purposes, so an open panel is not enough: the type tells that
  // it was opened for a running tag, and the button text below follows from that.
  EXPECT_EQ(pages().config.configType(), Config::ConfigType::runningTag);
  EXPECT_TRUE(shows("继续互动")) << screen();
}

}  // namespace
}  // namespace tulva::console::console_testing
