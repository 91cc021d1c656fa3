// Opening the riddle: the board's content, the result request and its
// reply, the participation marker and its sweep, the rules view, the board's
// two layouts and the hot-spot icon.

#include "client_fixture.h"

namespace tulva::overlay::riddle_client_test {
namespace {

// Drives the watcher's riddle through a headless host: a test sets host properties or cache
// entries, shows a riddle record, answers the pending result request where that matters, and then
// reads back the screen, the sent requests and the cache. Properties and cache entries have to be
// in place before show, which acts on them at once. Several table tests build a new host and
// overlay for each row, so no cache entry or open request leaks into the next one; the other tests
// share the fixture's pair. Until a test replies, the counts and names on screen come from the
// record alone.
class RiddleShow : public RiddleClientTest {};

TEST_F(RiddleShow, TheBoardShowsTheRiddleTheFieldTheButtonAndTheCounts) {
  ASSERT_NE(open(), nullptr);
  for (const char* text : {"猜一个字", "提示:(一口咬掉牛尾巴)", "我猜", "免费猜谜", "已猜总数4",
                           "猜对次数1", "查看名单>"}) {
    // EXPECT rather than ASSERT, so one run reports every missing text. The counts 4 and 1 are the
    // record's own, as the result request is still unanswered here.
    EXPECT_TRUE(shows(text)) << text << " in " << screen();
  }
  for (const char* image :
       {"TULVA_ICON_RIDDLE_ICON", "TULVA_ICON_RIDDLE_SHRINK", "TULVA_ICON_RIDDLE_HELP",
        "TULVA_ICON_RIDDLE_TEXT_ROUND", "TULVA_ICON_RIDDLE_BUTTON_YELLOW",
        "TULVA_ICON_RIDDLE_BACKGROUND_EX_SMALL", "TULVA_ICON_RIDDLE_BACKGROUND_YELLOW_SMALL"}) {
    EXPECT_TRUE(showsImage(image)) << image;
  }
  EXPECT_FALSE(shows("回答错误"));
  EXPECT_FALSE(shows("riddleAnswer")) << "the answer is never read";
  EXPECT_FALSE(shows("告"));

  ui::TextField* field = answerField();
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->hint(), kAnswerHint);
  EXPECT_EQ(field->maxLength(), 15);
  // Seventeen characters go in and fifteen stay. The limit counts characters, not UTF-8 bytes: the
  // kept text is 45 bytes long.
  ASSERT_TRUE(type("一二三四五六七八九十一二三四五六七"));
  EXPECT_EQ(field->text(), "一二三四五六七八九十一二三四五");

  auto* help = static_cast<ui::Image*>(query().find(Selector::image("TULVA_ICON_RIDDLE_HELP")));
  EXPECT_EQ(help->source(), o().page.asset("TULVA_ICON_RIDDLE_HELP"));
  // The comparison above would also hold if both sources were empty, so the url is checked on its
  // own.
  EXPECT_FALSE(help->source().url.empty()) << "pictures come from the host's settings by name";
}

TEST_F(RiddleShow, MissingContentLeavesItsLineOut) {
  Json bare = riddle();
  // Replacing ads as a whole drops the riddle text, the hint and the price together. The first two
  // lines disappear, a missing price reads as free, and missing counts read as 0.
  bare["ads"] = Json{{"t", 3}};
  bare.erase("count");
  bare.erase("guessCount");
  bare.erase("guessUserList");
  open(bare);
  EXPECT_FALSE(shows("猜一个字"));
  // Matching the prefix also catches a hint line that is drawn with nothing inside its brackets.
  for (const std::string& text : query().screen()) EXPECT_FALSE(text.starts_with("提示"));
  EXPECT_TRUE(shows("免费猜谜"));
  EXPECT_EQ(shownCounts(), "已猜总数0 猜对次数0");
}

// A number, or text that holds one, gives the paid line; zero, no price and other text give the
// free line. The fraction guards against rounding: 0.5 cut to an integer would be 0 and read as
// free.
TEST_F(RiddleShow, ThePriceLine) {
  struct Case {
    const char* name;
    Json price;  // null: no price at all
    const char* line;
    // The texts of the label's separately styled pieces, in order; joined they give the line
    // above.
    std::vector<std::string> spans;
  };
  const std::vector<Case> cases = {
      {"free", 0, "免费猜谜", {"免费猜谜"}},
      {"no price", nullptr, "免费猜谜", {"免费猜谜"}},
      {"five", 5, "参与消耗5萤币", {"参与消耗", "5", "萤币"}},
      {"a price as text", "12", "参与消耗12萤币", {"参与消耗", "12", "萤币"}},
      {"a fraction", 0.5, "参与消耗0.5萤币", {"参与消耗", "0.5", "萤币"}},
      {"a price that is no number", "free", "免费猜谜", {"免费猜谜"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessHost phone;
    RiddleOverlay fresh(phone);
    Json record = riddle();
    if (c.price.is_null()) {
      // Null in the table stands for an absent key, so the key is erased; writing null into the
      // record would test something else.
      record["ads"].erase("participatePrice");
    } else {
      record["ads"]["participatePrice"] = c.price;
    }
    fresh.client.show(record);
    auto* line = static_cast<ui::Label*>(fresh.query.find(Selector::text(c.line)));
    // Must be fatal, because the label is dereferenced below. It also ends the test, so later rows
    // do not run after a failure here.
    ASSERT_NE(line, nullptr) << fresh.query.screenText();
    std::vector<std::string> spans;
    for (const ui::Span& span : line->spans()) spans.push_back(span.text);
    EXPECT_EQ(spans, c.spans);
    // Just the paid line has three spans, with the price in the middle, so span 1 is compared with
    // the words before it.
    if (spans.size() == 3) {
      EXPECT_GT(line->spans()[1].fontSize, line->spans()[0].fontSize) << "the price stands out";
      EXPECT_NE(line->spans()[1].color, line->spans()[0].color);
    }
  }
}

TEST_F(RiddleShow, TheResultRequestNamesTheWatcherByTokenElseByUid) {
  struct Case {
    const char* name;
    // No value and an empty string are separate cases, and both have to fall back to the uid.
    std::optional<std::string> token;
    Json user;
    const char* form;
  };
  // A token excludes the uid even when both are known. A numeric uid is sent as text, so 42
  // becomes "42", and with neither of them the request still goes out with the riddle's id alone.
  const std::vector<Case> cases = {
      {"a cached watcher token", "tok-9", Json{{"uid", "u1"}},
       R"({"_id":"r1","watcher_token":"tok-9"})"},
      {"an empty token falls back to the uid", "", Json{{"uid", "u1"}},
       R"({"_id":"r1","uid":"u1"})"},
      {"no token", std::nullopt, Json{{"uid", 42}}, R"({"_id":"r1","uid":"42"})"},
      {"neither", std::nullopt, nullptr, R"({"_id":"r1"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessHost phone;
    phone.properties.user = c.user;
    phone.presetCache(keys::TULVA_ACTIVE_USER_WATCHER_TOKEN, c.token);
    RiddleOverlay fresh(phone);
    fresh.client.show(riddle());
    const auto* pending = phone.findPending(kResultUrl);
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(pending->request.method, platform::HttpRequest::Method::post);
    EXPECT_EQ(pending->request.url, fresh.page.http.TULVA_HTTP_GET_INTERACTION_RESULT);
    // Comparing the whole dumped form makes an extra field fail too, as well as a uid sent as a
    // number.
    EXPECT_EQ(pending->request.form.dump(), c.form);
  }
}

TEST_F(RiddleShow, TheResultReplyReplacesWhatItCarries) {
  open();
  // The record starts at 4 and 1, so 40 and 6 can have come from this reply alone.
  host.replyOk(kResultUrl, {{"count", 40},
                            {"guessCount", 6},
                            {"guessUserList", Json::array({guesser("小林"), guesser("小周")})}});
  EXPECT_EQ(shownCounts(), "已猜总数40 猜对次数6");
  EXPECT_TRUE(shows("我猜")) << "no guessStatus: still guessing";

  // The list the reply brought is the one "查看名单>" opens with.
  ASSERT_TRUE(query().tap(Selector::text("查看名单>")));
  EXPECT_TRUE(shows("小林"));
  EXPECT_TRUE(shows("小周"));
}

TEST_F(RiddleShow, AResultWithGuessStatusTwoShowsTheSuccessView) {
  open();
  // A status of 2 is enough by itself: the reply carries no counts or names, and the success view
  // still takes the place of the guessing controls.
  host.replyOk(kResultUrl, {{"guessStatus", 2}});
  EXPECT_TRUE(shows("恭喜你 猜中啦"));
  EXPECT_FALSE(shows("我猜"));
}

TEST_F(RiddleShow, AFailedOrMalformedResultKeepsWhatTheWidgetHas) {
  struct Case {
    const char* name;
    Json reply;
  };
  // These replies are written out whole, with their own status and data. The refusal carries a
  // count of 99 that must be ignored because its status is not 0. The last row spoils each field
  // at once; its guessStatus of true must not pass for the 2 that means a right guess.
  const std::vector<Case> cases = {
      {"no reply", nullptr},
      {"not JSON", Json("oops")},
      {"a refusal", Json{{"status", 3}, {"data", {{"count", 99}}}}},
      {"data that is a list", Json{{"status", 0}, {"data", Json::array({1})}}},
      {"fields of the wrong type", Json{{"status", 0},
                                        {"data",
                                         {{"count", "many"},
                                          {"guessCount", Json::object()},
                                          {"guessUserList", "none"},
                                          {"riddleStatus", "over"},
                                          {"guessStatus", true}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessHost phone;
    RiddleOverlay fresh(phone);
    fresh.client.show(riddle());
    ASSERT_TRUE(phone.reply(kResultUrl, c.reply));
    std::vector<std::string> seen = fresh.query.screen();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "已猜总数4"), seen.end())
        << fresh.query.screenText();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "我猜"), seen.end());
    ASSERT_TRUE(fresh.query.tap(Selector::text("查看名单>")));
    EXPECT_TRUE(fresh.query.shows("阿一")) << "the record's own list survives";
  }
}

TEST_F(RiddleShow, OnlyOneResultRequestIsInFlight) {
  open();
  ASSERT_TRUE(query().tap(Selector::text("查看名单>")));
  // Opening the list asks for the result as well, but not while the request sent by show is
  // unanswered, so the total stays at 1.
  EXPECT_EQ(sentTo(kResultUrl).size(), 1u) << "the one from show is still out";

  host.replyOk(kResultUrl, Json::object());
  ASSERT_TRUE(query().tap(Selector::tag("riddle_user_list_close")));
  ASSERT_TRUE(query().tap(Selector::text("查看名单>")));
  // Once the first reply has landed, opening the list again sends a second request.
  EXPECT_EQ(sentTo(kResultUrl).size(), 2u);
  host.replyOk(kResultUrl, {{"guessUserList", Json::array({guesser("新人")})}});
  EXPECT_TRUE(shows("新人")) << "the reply reloads the open list";
  // The reply's list replaces the old entries; it is not appended to them.
  EXPECT_FALSE(shows("阿一"));
}

TEST_F(RiddleShow, AMarkerOfThisRiddleAndUserShowsTheSuccessViewAtOnce) {
  // Markers hold seconds while the host clock gives milliseconds. Taking every age from the host
  // clock keeps the one-second boundary below exact.
  const long long now = host.nowMs() / 1000;
  struct Case {
    const char* name;
    std::string key;
    std::string value;
    bool success;
    bool deleted;
  };
  // A key joins the riddle's id and the user's id, here r1 and u1, and both must match. An age of
  // 86400 seconds, exactly one day, still counts; 86401 does not, and that marker is deleted. An
  // empty value neither counts nor gets deleted.
  const std::vector<Case> cases = {
      {"written a minute ago", "huyu_riddle_r1_u1", std::to_string(now - 60), true, false},
      {"written exactly a day ago", "huyu_riddle_r1_u1", std::to_string(now - 86400), true, false},
      {"older than a day", "huyu_riddle_r1_u1", std::to_string(now - 86401), false, true},
      {"an empty value", "huyu_riddle_r1_u1", "", false, false},
      {"another user's", "huyu_riddle_r1_u2", std::to_string(now - 60), false, false},
      {"another riddle's", "huyu_riddle_r0_u1", std::to_string(now - 60), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessHost phone;
    phone.presetCache(c.key, c.value);
    // Both old entries are 90000 seconds, or 25 hours, old and differ in their prefix, so what
    // decides the sweep is the prefix and not age alone. The riddle one belongs to another riddle,
    // which shows that the sweep reaches beyond the current one.
    phone.presetCache("huyu_riddle_old_u1", std::to_string(now - 90000));
    phone.presetCache("huyu_vote_old_u1", std::to_string(now - 90000));
    RiddleOverlay fresh(phone);
    fresh.client.show(riddle());
    EXPECT_EQ(fresh.query.shows("恭喜你 猜中啦"), c.success);
    EXPECT_EQ(fresh.query.shows("我猜"), !c.success);
    // The fresh markers of another user or another riddle do not count here, yet they must stay in
    // the cache.
    EXPECT_EQ(phone.cache().count(c.key) == 0, c.deleted);
    EXPECT_EQ(phone.cache().count("huyu_riddle_old_u1"), 0u) << "expired markers are swept";
    EXPECT_EQ(phone.cache().count("huyu_vote_old_u1"), 1u) << "vote markers are not ours";
  }
}

TEST_F(RiddleShow, WithoutALoggedInUserNoMarkerCounts) {
  host.properties.user = nullptr;
  // A fresh marker under the key that results when the user part is left out. It must not match
  // merely because nobody is logged in.
  host.presetCache("huyu_riddle_r1_", std::to_string(host.nowMs() / 1000));
  open();
  EXPECT_FALSE(shows("恭喜你 猜中啦"));
}

TEST_F(RiddleShow, TheRulesViewHasItsFiveLinesAndTheBackArrowRestoresTheBoard) {
  openAnswered();
  ASSERT_TRUE(query().tap(Selector::image("TULVA_ICON_RIDDLE_HELP")));
  EXPECT_TRUE(shows("互动说明"));
  for (const char* line :
       {"1.主播开启猜字谜互动后观众即可按配置规则参与互动游戏",
        "2.观众根据主播口播或表演进行猜谜，猜谜观众会在弹幕中特殊标识",
        "3.主播结束互动或猜中人数到达50人时，结束猜字谜互动",
        "4.猜字谜结束后主播可选择开启抽奖，若开启抽奖，将在猜中观众中抽取幸运观众",
        "5.抽奖奖品由主播自行发放"}) {
    EXPECT_TRUE(shows(line)) << line;
  }
  EXPECT_TRUE(showsImage("TULVA_ICON_RIDDLE_BACK"));
  // The rules take the board's place instead of lying over it, so the board's own texts and its
  // shrink icon must be gone until the back arrow is tapped.
  EXPECT_FALSE(shows("我猜"));
  EXPECT_FALSE(shows("查看名单>"));
  EXPECT_FALSE(shows("已猜总数4"));
  EXPECT_FALSE(showsImage("TULVA_ICON_RIDDLE_SHRINK"));

  ASSERT_TRUE(query().tap(Selector::image("TULVA_ICON_RIDDLE_BACK")));
  EXPECT_FALSE(shows("互动说明"));
  EXPECT_FALSE(showsImage("TULVA_ICON_RIDDLE_BACK"));
  EXPECT_TRUE(shows("我猜"));
  EXPECT_TRUE(shows("查看名单>"));
  EXPECT_TRUE(showsImage("TULVA_ICON_RIDDLE_SHRINK"));
}

TEST_F(RiddleShow, ARightVerdictWhileReadingTheRulesWaitsBehindThem) {
  open();
  ASSERT_TRUE(query().tap(Selector::image("TULVA_ICON_RIDDLE_HELP")));
  // The reply changes the riddle's state but not the view being read. The back arrow then picks
  // the board from the current state, so it does not restore the guessing view that was open
  // before.
  host.replyOk(kResultUrl, {{"guessStatus", 2}});
  EXPECT_TRUE(shows("互动说明"));
  EXPECT_FALSE(shows("恭喜你 猜中啦"));
  ASSERT_TRUE(query().tap(Selector::image("TULVA_ICON_RIDDLE_BACK")));
  EXPECT_TRUE(shows("恭喜你 猜中啦"));
  EXPECT_FALSE(shows("我猜"));
}

// --- layouts ---

TEST_F(RiddleShow, PortraitFullScreenIsABandAtTheBottom) {
  open();
  const ui::Rect frame = o().page.scene.absoluteFrame(*board());
  EXPECT_EQ(frame, riddle::watcherBandFrame(o().page));
  // Literal numbers for the 375 by 667 screen back up the comparison above, which would still pass
  // if the layout function itself were wrong.
  EXPECT_DOUBLE_EQ(frame.y + frame.h, 667);
  EXPECT_DOUBLE_EQ(frame.w, 375);
  EXPECT_TRUE(showsImage("TULVA_ICON_RIDDLE_BACKGROUND_YELLOW_SMALL"));
  EXPECT_EQ(query().findAll(Selector::image("TULVA_ICON_RIDDLE_ICON")).size(), 1u)
      << "only the board's own icon: the hot-spot icon waits hidden";
}

TEST_F(RiddleShow, AHalfScreenPlayerFloatsTheBoardInTheMiddle) {
  // The player's size is set before the board is first laid out. The centre then has to be at
  // 187.5 and 333.5, within rounding.
  halfScreen();
  open();
  const ui::Rect frame = o().page.scene.absoluteFrame(*board());
  EXPECT_EQ(frame, riddle::watcherFloatingFrame(o().page));
  EXPECT_NEAR(frame.x + frame.w / 2, 375 / 2.0, 1e-9);
  EXPECT_NEAR(frame.y + frame.h / 2, 667 / 2.0, 1e-9);
  EXPECT_FALSE(showsImage("TULVA_ICON_RIDDLE_BACKGROUND_YELLOW_SMALL"));
}

TEST_F(RiddleShow, TheWinnersListCoversTheBoardsCardExactly) {
  for (bool fullScreen : {true, false}) {
    SCOPED_TRACE(fullScreen ? "band" : "floating");
    HeadlessHost phone;
    phone.properties.fullScreen = fullScreen;
    RiddleOverlay fresh(phone);
    fresh.client.show(riddle());
    ASSERT_TRUE(fresh.query.tap(Selector::text("查看名单>")));
    const auto cards =
        fresh.query.findAll(Selector::image("TULVA_ICON_RIDDLE_BACKGROUND_EX_SMALL"));
    // The board's card stays in the scene under the list's card, and both use the same picture,
    // hence two matches. Equal frames mean that no edge of the board's card shows around the list.
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(fresh.page.scene.absoluteFrame(*cards[0]), fresh.page.scene.absoluteFrame(*cards[1]));
  }
}

TEST_F(RiddleShow, LandscapeStartsCollapsedBehindTheHotSpotAtTheRightEdge) {
  landscape();
  open();
  EXPECT_FALSE(shows("我猜"));
  const auto icons = query().findAll(Selector::image("TULVA_ICON_RIDDLE_ICON"));
  // The open board carries this icon too, so a single match together with the missing guess button
  // means that just the hot-spot is showing.
  ASSERT_EQ(icons.size(), 1u);
  const ui::Rect spot = o().page.scene.absoluteFrame(*icons[0]);
  EXPECT_LE(spot.x + spot.w, 667);
  // On a screen 667 wide the icon has to start within the last 100 points and end inside the edge.
  EXPECT_GT(spot.x, 667 - 100);
  EXPECT_NEAR(spot.y + spot.h / 2, 375 / 2.0, 1e-9);

  ASSERT_TRUE(query().tap(Selector::image("TULVA_ICON_RIDDLE_ICON")));
  EXPECT_TRUE(shows("我猜"));
  // Expanding in landscape also asks the host to turn to portrait. The portrait test below expects
  // no such action.
  EXPECT_EQ(actionNames(), std::vector<std::string>{"turnPortrait"});
}

TEST_F(RiddleShow, ThePortraitHotSpotStandsAtTheRightInTheUpperHalf) {
  openAnswered();
  ASSERT_TRUE(query().tap(Selector::image("TULVA_ICON_RIDDLE_SHRINK")));
  EXPECT_FALSE(shows("我猜"));
  const auto icons = query().findAll(Selector::image("TULVA_ICON_RIDDLE_ICON"));
  ASSERT_EQ(icons.size(), 1u);
  const ui::Rect spot = o().page.scene.absoluteFrame(*icons[0]);
  EXPECT_GT(spot.x + spot.w / 2, 375 / 2.0);
  EXPECT_LE(spot.x + spot.w, 375);
  // The icon must end at or above 333.5, half of the 667 height.
  EXPECT_LE(spot.y + spot.h, 667 / 2.0);

  ASSERT_TRUE(query().tap(Selector::image("TULVA_ICON_RIDDLE_ICON")));
  EXPECT_TRUE(shows("我猜"));
  EXPECT_TRUE(actionNames().empty()) << "no turn in portrait";
}

TEST_F(RiddleShow, TapsOnTheBoardNeverReachTheVideoTapsBesideItDo) {
  int videoTaps = 0;
  RiddleOverlay& overlay = o();
  auto* video = overlay.page.scene.root().add(std::make_unique<ui::View>());
  video->setFrame({0, 0, 375, 667});
  video->onTap([&] { ++videoTaps; });
  open();

  const ui::Rect frame = overlay.page.scene.absoluteFrame(*board());
  // The first tap lands just inside the board's lower left corner, the second just inside the
  // card's left edge. Bare background has to absorb taps as well as buttons do.
  overlay.page.scene.gestureAt(ui::Gesture::tap, frame.x + 3, frame.y + frame.h - 3);
  const ui::Rect card = overlay.page.scene.absoluteFrame(
      *query().find(Selector::image("TULVA_ICON_RIDDLE_BACKGROUND_EX_SMALL")));
  overlay.page.scene.gestureAt(ui::Gesture::tap, card.x + 4, card.y + card.h / 2);
  EXPECT_EQ(videoTaps, 0);
  // This point is near the top of the screen, clear of the bottom band, so the tap has to reach
  // the video exactly once.
  overlay.page.scene.gestureAt(ui::Gesture::tap, 20, 40);
  EXPECT_EQ(videoTaps, 1);
}

TEST_F(RiddleShow, AMissingRecordDoesNothing) {
  // The array holds a valid record and is refused all the same: a record is not unwrapped from a
  // list. A refusal returns null, sends nothing and draws nothing.
  for (const Json& bad : {Json(nullptr), Json("not json"), Json(3), Json::array({riddle()})}) {
    SCOPED_TRACE(bad.dump());
    HeadlessHost phone;
    RiddleOverlay fresh(phone);
    EXPECT_EQ(fresh.client.show(bad), nullptr);
    EXPECT_TRUE(phone.sent().empty());
    EXPECT_TRUE(fresh.query.screen().empty());
  }
}

TEST_F(RiddleShow, ARecordHandedOverAsTextIsDecoded) {
  // A string that parses to an object is accepted, unlike the plain text refused in the test
  // above.
  ASSERT_NE(open(Json(riddle().dump())), nullptr);
  EXPECT_TRUE(shows("猜一个字"));
}

}  // namespace
}  // namespace tulva::overlay::riddle_client_test
