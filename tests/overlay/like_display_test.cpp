// What the watcher sees: the panel, the total and its format, live messages
// that never lower the total, the end state, and the heart bursts.

#include "like_fixture.h"

namespace tulva::overlay::like_test {
namespace {

// Adds nothing to the fixture and only gives these tests a suite name of their own. Each test gets
// a new host, page, registry and widget, so no total, timer or burst position carries over from
// one test to the next.
class LikeDisplay : public LikeFixture {};

// openAsWatcher(5) answers the watcher's view with status 1, so the 5 shown here comes from the
// record alone. The stop and close buttons must both be absent: one belongs to the streamer, the
// other to the end state.
TEST_F(LikeDisplay, TheWatcherPanelShowsThePictureTheButtonAndTheTotal) {
  openAsWatcher(5);
  EXPECT_TRUE(query.visible(Selector::image("TULVA_FAVOR_BUTTON")));
  auto* picture = dynamic_cast<ui::Image*>(query.find(Selector::tag("like_picture")));
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->source().url, "https://cdn.test/star.png");
  EXPECT_EQ(picture->placeholder().name, "tulva_like_loading");
  EXPECT_EQ(shownTotal(), "5");
  EXPECT_FALSE(query.shows("点赞已结束"));
  EXPECT_FALSE(query.visible(Selector::image("TULVA_LIKE_STOP")));
  EXPECT_FALSE(query.visible(Selector::image("TULVA_LIKE_CLOSE")));
  EXPECT_TRUE(playingBursts().empty());

  // The panel lies near the top left and lets touches through around it.
  ui::View* button = query.find(Selector::image("TULVA_FAVOR_BUTTON"));
  const ui::Rect frame = page.scene.absoluteFrame(*button);
  EXPECT_LT(frame.x, page.metrics.screenWidth / 2);
  EXPECT_LT(frame.y, page.metrics.screenHeight / 2);
  EXPECT_FALSE(page.scene.gestureAt(ui::Gesture::tap, page.metrics.screenWidth - 5,
                                    page.metrics.screenHeight - 5));
}

// The fixture's own widget is not used here. Each case builds its own host, page and widget,
// because the user and the cached token are set up before the widget opens. Only the registry is
// shared.
TEST_F(LikeDisplay, TheWatchersViewAsksWithTheTokenOrTheUserAndTakesTheTotal) {
  struct Case {
    const char* name;
    std::optional<std::string> token;
    Json user;
    const char* form;
  };
  // A cached token wins over the user, and an empty token counts as none. A numeric uid is sent as
  // text, so 77 becomes "77", and with no user the uid is left out altogether.
  const std::vector<Case> cases = {
      {"token cached", "wt-9", Json{{"uid", "u1"}}, R"({"_id":"like1","watcher_token":"wt-9"})"},
      {"empty token", "", Json{{"uid", 77}}, R"({"_id":"like1","uid":"77"})"},
      {"no token", std::nullopt, Json{{"uid", "u1"}}, R"({"_id":"like1","uid":"u1"})"},
      {"nobody", std::nullopt, nullptr, R"({"_id":"like1"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessHost fresh;
    fresh.properties.user = c.user;
    fresh.presetCache(keys::TULVA_ACTIVE_USER_WATCHER_TOKEN, c.token);
    PageContext freshPage{fresh};
    OverlayContext freshOverlay{freshPage, registry};
    ActiveLike widget(freshOverlay);
    SceneQuery screen(freshPage.scene);
    widget.show(likeRecord(3));
    const auto* request = fresh.findPending(kWatcherView);
    ASSERT_NE(request, nullptr);
    // The form is compared as dumped text, so this pins the order of the keys and the type of the
    // values, not just their presence.
    EXPECT_EQ(request->request.form.dump(), c.form);
    // The record's total shows while the request is still unanswered. The reply then replaces it:
    // 120000 / 10000 gives 12.0万.
    EXPECT_TRUE(screen.shows("3"));
    ASSERT_TRUE(fresh.replyOk(kWatcherView, {{"count", 120000}}));
    EXPECT_TRUE(screen.shows("12.0万"));
  }
}

TEST_F(LikeDisplay, AFailedWatchersViewLeavesTheRecordsTotal) {
  // The ways a reply can be useless: null, plain text, a status other than 0, data that is no
  // object, and status 0 with no data at all.
  for (const Json& reply : {Json(nullptr), Json("garbage"), Json{{"status", 3}},
                            Json{{"status", 0}, {"data", "x"}}, Json{{"status", 0}}}) {
    SCOPED_TRACE(reply.dump());
    // On the first pass the widget has not been opened yet, so this also needs onDestroy to accept
    // a closed widget.
    like->onDestroy();
    like->show(likeRecord(8));
    ASSERT_TRUE(host.reply(kWatcherView, reply));
    EXPECT_EQ(shownTotal(), "8");
  }
}

TEST_F(LikeDisplay, TheTotalIsCutToOneDecimalWithItsUnitInASmallerFont) {
  struct Case {
    double total;
    const char* number;
    const char* unit;  // "" for none
  };
  // The rows sit on both sides of each change of unit. Totals below 100000 are written in full,
  // then the divisor is 10^4 for 万, 10^7 for 千万 from 10000000, and 10^8 for 亿 from 100000000. For
  // example 199999 / 10000 is 19.9999 and is cut to 19.9, and 亿 has no larger unit above it, so
  // 99999999999 gives 999.9.
  const std::vector<Case> cases = {
      {0, "0", ""},
      {99999, "99999", ""},
      {100000, "10.0", "万"},
      {123456, "12.3", "万"},
      {199999, "19.9", "万"},  // cut, not rounded
      {9999999, "999.9", "万"},
      {10000000, "1.0", "千万"},
      {99999999, "9.9", "千万"},
      {100000000, "1.0", "亿"},
      {123456789, "1.2", "亿"},
      {1999999999, "19.9", "亿"},
      {99999999999, "999.9", "亿"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    like->onDestroy();
    like->show(likeRecord(c.total));
    const ui::Label* label = totalLabel();
    ASSERT_NE(label, nullptr);
    const auto& spans = label->spans();
    // A total without a unit must be a single span, not a number followed by an empty one. The
    // assertion also guards the indexing below.
    ASSERT_EQ(spans.size(), c.unit[0] == '\0' ? 1u : 2u);
    EXPECT_EQ(spans[0].text, c.number);
    EXPECT_EQ(spans[0].fontSize, 10);
    if (spans.size() == 2) {
      EXPECT_EQ(spans[1].text, c.unit);
      EXPECT_EQ(spans[1].fontSize, 8);
    }
  }
}

TEST_F(LikeDisplay, ARecordWithoutACountShowsZero) {
  // With the count missing and the watcher's view unanswered, nothing supplies a total. It must
  // start as a real 0 that a tap can raise to 1.
  Json record = likeRecord();
  record.erase("count");
  like->show(record);
  EXPECT_EQ(shownTotal(), "0");
  tapLike();
  EXPECT_EQ(shownTotal(), "1");
}

TEST_F(LikeDisplay, SyncMessagesNeverLowerTheTotal) {
  struct Case {
    const char* name;
    Json msg;
    const char* shown;
  };
  // Every case starts from 50. A count written as text is read as a number, while one of a wrong
  // type is treated as missing. The "as JSON text" row holds a JSON string, not an object, so the
  // widget has to parse it itself. A count for another id is ignored even though 999 is larger.
  const std::vector<Case> cases = {
      {"smaller", Json{{"_id", "like1"}, {"count", 40}, {"isDeleted", false}}, "50"},
      {"larger", Json{{"_id", "like1"}, {"count", 60}, {"isDeleted", false}}, "60"},
      {"equal", Json{{"_id", "like1"}, {"count", 50}}, "50"},
      {"as JSON text", R"({"_id":"like1","count":70})", "70"},
      {"count as text", Json{{"_id", "like1"}, {"count", "65"}}, "65"},
      {"no count", Json{{"_id", "like1"}}, "50"},
      {"count of a wrong type", Json{{"_id", "like1"}, {"count", {1, 2}}}, "50"},
      {"not JSON", "{{{", "50"},
      {"a list", Json::array({1, 2}), "50"},
      {"another drive", Json{{"_id", "like0"}, {"count", 999}}, "50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    like->onDestroy();
    openAsWatcher(50);
    like->updateMqttData(c.msg);
    EXPECT_EQ(shownTotal(), c.shown);
    EXPECT_FALSE(query.shows("点赞已结束"));
  }
}

TEST_F(LikeDisplay, ASyncBelowTheOwnUnsentTapsKeepsThemAndLaterTapsStillNameTheDrive) {
  openAsWatcher(50);
  // The taps are added to the shown total at once, 50 + 3 = 53, before any request is sent.
  for (int i = 0; i < 3; ++i) tapLike();
  like->updateMqttData(Json{{"count", 51}});  // the service has not heard of the taps yet
  EXPECT_EQ(shownTotal(), "53");
  like->updateMqttData(Json{{"count", 80}});
  EXPECT_EQ(shownTotal(), "80");
  tapLike();
  EXPECT_EQ(shownTotal(), "81");
  // Long enough for the waiting batch to leave. Its count is 4, the three early taps plus the
  // later one: the sync to 80 changed the shown total but not the number of taps still to be sent.
  host.advance(6000);
  ASSERT_EQ(likeRequests().size(), 1u);
  EXPECT_EQ(likeRequests()[0].form["_id"], "like1")
      << "a message without _id does not make the drive nameless";
  EXPECT_EQ(likeRequests()[0].form["count"], 4);
}

// Messages for a closed widget are dropped, not stored. If they were kept, the later opening would
// show 5 instead of 2, or start in the end state.
TEST_F(LikeDisplay, MessagesBeforeTheWidgetOpensAreIgnored) {
  like->updateMqttData(Json{{"_id", "like1"}, {"count", 5}});
  like->updateLikeEnd(Json{{"_id", "like1"}, {"isDeleted", true}});
  EXPECT_TRUE(query.screen().empty());
  openAsWatcher(2);
  EXPECT_EQ(shownTotal(), "2");
  EXPECT_FALSE(query.shows("点赞已结束"));
}

TEST_F(LikeDisplay, AnEndMessageWithoutIsDeletedOnlyRedrawsTheTotal) {
  openAsWatcher(10);
  // The higher count is taken, as with a sync message, but only isDeleted ends the drive.
  like->updateLikeEnd(Json{{"_id", "like1"}, {"count", 30}});
  EXPECT_EQ(shownTotal(), "30");
  EXPECT_FALSE(query.shows("点赞已结束"));
  tapLike();
  EXPECT_EQ(shownTotal(), "31") << "the drive still runs";
  // Null and text that does not parse leave both the total and the running drive as they are.
  like->updateLikeEnd(nullptr);
  like->updateLikeEnd("not json");
  EXPECT_EQ(shownTotal(), "31");
}

TEST_F(LikeDisplay, TheEndStateMasksThePictureDisablesTheButtonAndOffersClose) {
  openAsWatcher(10);
  tapLike();
  like->updateLikeEnd(Json{{"_id", "like1"}, {"count", 200}, {"isDeleted", true}});
  EXPECT_TRUE(query.shows("点赞已结束"));
  EXPECT_EQ(shownTotal(), "200");
  ASSERT_TRUE(query.visible(Selector::image("TULVA_LIKE_CLOSE")));

  // tapLike fails the test when the tap is not delivered, so the button has to stay on the screen
  // after the end. The tap must neither raise the total nor bring up a toast.
  tapLike();  // lands on the disabled button
  EXPECT_EQ(shownTotal(), "200");
  EXPECT_TRUE(host.toasts().empty());

  // The tap made before the end still reaches the service.
  host.advance(2000);
  // One request with count 1: the tap before the end is sent, the one after it is not.
  EXPECT_EQ(likeCounts(), (std::vector<int>{1}));

  ASSERT_TRUE(query.tap(Selector::image("TULVA_LIKE_CLOSE")));
  // The close is reported to the registry once, with type 4 and the drive's id.
  EXPECT_EQ(registry.calls, (std::vector<std::pair<int, std::string>>{{4, "like1"}}));
  EXPECT_TRUE(query.screen().empty());
  like->onDestroy();
  EXPECT_EQ(registry.calls.size(), 1u) << "a second close does nothing";
}

TEST_F(LikeDisplay, ASyncMarkedDeletedEndsTheDriveAndAnEndForAnotherDriveDoesNot) {
  openAsWatcher(10);
  // The id is checked before anything is applied, so neither the count of 3 nor the end mark of
  // like0 reaches this drive.
  like->updateLikeEnd(Json{{"_id", "like0"}, {"count", 3}, {"isDeleted", true}});
  EXPECT_FALSE(query.shows("点赞已结束"));
  EXPECT_EQ(shownTotal(), "10");
  like->updateMqttData(Json{{"_id", "like1"}, {"count", 12}, {"isDeleted", true}});
  EXPECT_TRUE(query.shows("点赞已结束"));
  EXPECT_EQ(shownTotal(), "12");
}

TEST_F(LikeDisplay, BurstViewsCycleAndTheTenthTapUsesTheFirstAgain) {
  openAsWatcher();
  // 200 ms apart: a burst (1.6 s) is over by the time its view comes round.
  for (int i = 1; i <= 9; ++i) {
    tapLike();
    EXPECT_TRUE(burst(i)->playing()) << "tap " << i;
    // The picture follows from the view's number, not from chance: views 1, 4 and 7 are yellow, 2,
    // 5 and 8 blue, 3, 6 and 9 red.
    EXPECT_EQ(burst(i)->source().name, i % 3 == 1   ? "TULVA_LIKE_YELLOW_LOVE_SVGA"
                                       : i % 3 == 2 ? "TULVA_LIKE_BLUE_LOVE_SVGA"
                                                    : "TULVA_LIKE_RED_LOVE_SVGA");
    host.advance(200);
  }
  // Tap 10 comes at 1.8 s: view 1 finished at 1.6 s and plays again (view 2
  // has just finished too, but its turn is next).
  tapLike();
  EXPECT_EQ(playingBursts(), (std::vector<int>{1, 3, 4, 5, 6, 7, 8, 9}));
  tapLike();
  // Tap 11 takes view 2, whose first burst ran from 200 to 1800 ms, so all nine play again.
  EXPECT_EQ(playingBursts(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_TRUE(burst(1)->passThrough()) << "bursts ignore touches";
}

TEST_F(LikeDisplay, ATapThatFindsFourBusyViewsShowsNoBurstEvenIfAFifthIsFree) {
  openAsWatcher();
  // Nine quick taps take every view (view i ends at 1600 + 10·(i-1) ms).
  for (int i = 0; i < 9; ++i) {
    tapLike();
    host.advance(10);
  }
  // Eight more while all nine play: each tries four views and gives up,
  // moving the position on by four: 9 → 4 → 8 → 3 → 7 → 2 → 6 → 1 → 5.
  for (int i = 0; i < 8; ++i) tapLike();
  EXPECT_EQ(playingBursts().size(), 9u);

  // The nine taps already used 90 ms, so this brings the clock to 1605 ms, between the end of view
  // 1 at 1600 and that of view 2 at 1610.
  host.advance(1605 - 90);  // view 1 is free now, views 2 to 9 still play
  ASSERT_FALSE(burst(1)->playing());
  ASSERT_TRUE(burst(2)->playing());
  tapLike();  // tries 6, 7, 8, 9: all busy; view 1 would have been the fifth
  EXPECT_FALSE(burst(1)->playing());
  tapLike();  // from 9: view 9 busy, view 1 free
  EXPECT_TRUE(burst(1)->playing());
  // 9 + 8 + 2 taps make 19.
  EXPECT_EQ(shownTotal(), "19") << "every tap counted, burst or not";
}

// The three taps after the first nine pin the number of tries from both sides. With five tries
// they would cover 1 to 5, then 6 to 9 and 1, so view 1 would play one tap early. With three they
// would cover 1 to 3, 4 to 6 and 7 to 9, and the last tap would not reach it.
TEST_F(LikeDisplay, ATapTriesExactlyFourViews) {
  openAsWatcher();
  for (int i = 0; i < 9; ++i) {
    tapLike();
    host.advance(10);
  }
  tapLike();  // views 1 to 4 busy: no burst, the position moves to 4
  host.advance(1605 - 90);
  ASSERT_FALSE(burst(1)->playing());
  tapLike();  // views 5 to 8 busy; view 1 is not among the four tried
  EXPECT_FALSE(burst(1)->playing());
  tapLike();  // view 9 busy, then view 1
  EXPECT_TRUE(burst(1)->playing());
}

}  // namespace
}  // namespace tulva::overlay::like_test
