// Where the description comes from: the host's argument to show, or, with
// none, GET "tulva/draw" on the lottery host of the environment level; and
// what each card shows from it.

#include "lottery_fixture.h"

namespace tulva::lottery_test {
namespace {

using DescriptionTest = LotteryPageTest;

TEST_F(DescriptionTest, AHostDescriptionOpensTheCardWithoutARequest) {
  openWith(eligibleWatcher());
  EXPECT_TRUE(host.sent().empty());
  EXPECT_TRUE(shows("新年福袋"));
  EXPECT_TRUE(shows(bottomLineOf("12", "5"))) << screen();
  EXPECT_TRUE(showsImage("TULVA_DRAW_BACKGROUND"));
  EXPECT_TRUE(showsImage("TULVA_DRAW_SHRINK"));
  EXPECT_TRUE(showsImage("TULVA_DRAW_ENABLE"));
  EXPECT_FALSE(showsImage("TULVA_DRAW_ANIMATE")) << "the animation waits for a tap";
  EXPECT_FALSE(showsImage("TULVA_DRAW_HOT_POINT_ICON")) << "the page opens with its card";
  EXPECT_FALSE(shows("抱歉!你与奖品擦肩而过~"));
}

TEST_F(DescriptionTest, TheBottomLineHighlightsThePrice) {
  openWith(eligibleWatcher());
  const ui::Label* line = labelStartingWith("12人参与抽奖");
  ASSERT_NE(line, nullptr) << screen();
  // Stays empty unless a span's text is exactly 5, so the last check fails when the price is
  // merged into a longer span; without it the loop could end without having checked anything.
  std::string price;
  for (const ui::Span& span : line->spans()) {
    if (span.text == "5") {
      price = span.text;
      EXPECT_TRUE(span.bold);
      // Compared with the span that starts the line, so the test fixes no colour, just a
      // difference. front() is valid because the loop body runs only when there is a span.
      EXPECT_NE(span.color, line->spans().front().color);
    }
  }
  EXPECT_EQ(price, "5") << "the price is a span of its own";
}

TEST_F(DescriptionTest, AHostDescriptionAsJsonTextIsDecoded) {
  open();
  // dump() makes the description one string argument, which the page has to parse itself; taken
  // for no description, it would lead to a request.
  ASSERT_TRUE(page->callEntry("show", Json::array({eligibleWatcher().dump()})));
  EXPECT_TRUE(host.sent().empty());
  EXPECT_TRUE(shows("新年福袋"));
}

TEST_F(DescriptionTest, WithoutADescriptionThePageAsksTheLotteryHostOfItsLevel) {
  struct Case {
    int level;
    const char* address;
  };
  // Levels 0 to 3 select production, prerelease, test and development in that order; 7 is outside
  // that range and expects the same host as 3.
  const Case cases[] = {
      {0, "https://lottery.example/"},      {1, "https://pre.lottery.example/"},
      {2, "https://test.lottery.example/"}, {3, "https://dev.lottery.example/"},
      {7, "https://dev.lottery.example/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    LotteryPhone phone;
    phone.host.hostSettings.set("lottery.production", "https://lottery.example/");
    phone.host.hostSettings.set("lottery.prerelease", "https://pre.lottery.example/");
    phone.host.hostSettings.set("lottery.test", "https://test.lottery.example/");
    phone.host.hostSettings.set("lottery.development", "https://dev.lottery.example/");
    phone.host.properties.environmentLevel = c.level;
    phone.open();
    ASSERT_TRUE(phone.page->callEntry("show", Json::array()));
    ASSERT_EQ(phone.host.sent().size(), 1u);
    const platform::HttpRequest& request = phone.host.sent()[0];
    EXPECT_EQ(request.method, platform::HttpRequest::Method::get);
    EXPECT_EQ(request.url, std::string(c.address) + "tulva/draw");
    EXPECT_TRUE(request.query.empty());
    EXPECT_TRUE(phone.screen().empty()) << "only the empty root while loading";
  }
}

TEST_F(DescriptionTest, TheFetchedDescriptionOpensTheCard) {
  // The second reply is the whole envelope dumped to a string, so status and data can be read only
  // after parsing it.
  for (const Json& reply : {Json{{"status", 0}, {"data", eligibleWatcher()}},
                            Json(Json{{"status", 0}, {"data", eligibleWatcher()}}.dump())}) {
    SCOPED_TRACE(reply.is_string() ? "as text" : "decoded");
    LotteryPhone phone;
    phone.open();
    // A null argument counts as no description, just like an empty argument list.
    ASSERT_TRUE(phone.page->callEntry("show", Json::array({nullptr})));
    ASSERT_TRUE(phone.host.reply("tulva/draw", reply));
    EXPECT_TRUE(phone.shows("新年福袋")) << phone.screen();
    EXPECT_EQ(phone.host.sent().size(), 1u);
  }
}

TEST_F(DescriptionTest, AFailedFetchLeavesAnEmptyPageAndIsNotRetried) {
  struct Case {
    const char* why;
    Json reply;
    Json error;
  };
  // Each row gives the reply and the error of the one request. A non-null error wins over a good
  // body, as in the first row. A body counts only with the number 0 as its status, so the text "0"
  // is refused, and only with an object as its data: the envelope may arrive as text, but text
  // inside data is not decoded.
  const Case cases[] = {
      {"transfer failed", Json{{"status", 0}, {"data", eligibleWatcher()}}, {{"status", 500}}},
      {"transfer failed without status", nullptr, Json::object()},
      {"refused", {{"status", 1}, {"data", eligibleWatcher()}}, nullptr},
      {"status as text", {{"status", "0"}, {"data", eligibleWatcher()}}, nullptr},
      {"no status", {{"data", eligibleWatcher()}}, nullptr},
      {"no reply", nullptr, nullptr},
      {"not JSON", "<html>502</html>", nullptr},
      {"a list", Json::array({1, 2}), nullptr},
      // A success without a description must not start the fetch again.
      {"success without data", {{"status", 0}}, nullptr},
      {"data is null", {{"status", 0}, {"data", nullptr}}, nullptr},
      {"data is a list", {{"status", 0}, {"data", Json::array()}}, nullptr},
      {"data is text", {{"status", 0}, {"data", "{}"}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    LotteryPhone phone;
    phone.open();
    ASSERT_TRUE(phone.page->callEntry("show", Json::array()));
    ASSERT_TRUE(phone.host.reply("tulva/draw", c.reply, c.error));
    EXPECT_TRUE(phone.screen().empty()) << phone.screen();
    EXPECT_EQ(phone.host.sent().size(), 1u);
    EXPECT_TRUE(phone.host.pending().empty());
    // A minute of simulated time gives a retry timer the chance to fire; the empty pending list
    // above rules out a retry already sent.
    phone.host.advance(60000);
    EXPECT_EQ(phone.host.sent().size(), 1u) << "nothing is retried";

    // The host may open the page again; then it asks again.
    ASSERT_TRUE(phone.page->callEntry("show", Json::array()));
    // The count reaches 2 only if the failure ended the loading state; otherwise this show would
    // be ignored like one made while a request is under way.
    EXPECT_EQ(phone.host.sent().size(), 2u);
  }
}

TEST_F(DescriptionTest, ASecondShowWhileLoadingDoesNotAskTwice) {
  open();
  ASSERT_TRUE(page->callEntry("show", Json::array()));
  // The first request is still unanswered, so this call waits for the same reply, and that one
  // reply is enough to open the card.
  ASSERT_TRUE(page->callEntry("show", Json::array({nullptr})));
  EXPECT_EQ(host.sent().size(), 1u);
  ASSERT_TRUE(host.replyOk("tulva/draw", eligibleWatcher()));
  EXPECT_TRUE(shows("新年福袋"));
}

TEST_F(DescriptionTest, AHostDescriptionWinsOverAFetchUnderWay) {
  open();
  ASSERT_TRUE(page->callEntry("show", Json::array()));
  Json mine = eligibleWatcher();
  mine["title"] = "主播的福袋";
  show(mine);
  // The reply comes when the host's lottery is already on screen and has to be dropped. The titles
  // differ so that the checks can tell which description won.
  ASSERT_TRUE(host.replyOk("tulva/draw", eligibleWatcher()));
  EXPECT_TRUE(shows("主播的福袋")) << screen();
  EXPECT_FALSE(shows("新年福袋"));
}

TEST_F(DescriptionTest, ANewDescriptionReplacesTheLotteryOnScreen) {
  openWith(streamer(2, 10000));
  ASSERT_EQ(host.activeTimers(), 1u);
  Json next = streamer(2, 3000);
  next["title"] = "第二轮";
  show(next);
  EXPECT_EQ(host.activeTimers(), 1u) << "the old countdown is gone with its lottery";
  EXPECT_TRUE(shows("第二轮"));
  EXPECT_FALSE(shows("新年福袋"));
  EXPECT_EQ(query().findAll(Selector::image("TULVA_DRAW_BACKGROUND")).size(), 1u);
  // Four ticks take the new countdown from 3 to 2, 1, 0 and then below 0, which draws. The
  // replaced countdown of 10 would still be at 6, so the winner card shows which one is running.
  host.advance(4000);
  EXPECT_TRUE(shows("抱歉!你与奖品擦肩而过~")) << "the new countdown runs";
}

TEST_F(DescriptionTest, TheStreamersTapOnADrawnLotteryShowsItsWinners) {
  openWith(streamer(1));  // its description lists the winners: drawn already
  EXPECT_FALSE(shows("倒计时"));
  EXPECT_EQ(host.activeTimers(), 0u) << "no countdown for a hand-drawn lottery";
  ASSERT_TRUE(tapImage("tulva_draw_lottery@3x.png"));
  EXPECT_TRUE(shows("抱歉!你与奖品擦肩而过~")) << screen();
  EXPECT_TRUE(shows("小明 获奖"));
  EXPECT_TRUE(shows("阿花 获奖"));
  EXPECT_FALSE(showsImage("TULVA_DRAW_BACKGROUND"));
  EXPECT_TRUE(host.pending().empty()) << "nothing is drawn twice";
}

TEST_F(DescriptionTest, TheStreamersCountdownButtonIgnoresTaps) {
  openWith(streamer(2, 10000));
  // With 10 s left and no time advanced, a winner card could come only from this tap.
  ASSERT_TRUE(tapImage("TULVA_DRAW_COUNT_DOWN"));
  EXPECT_TRUE(showsImage("TULVA_DRAW_BACKGROUND"));
  EXPECT_FALSE(shows("抱歉!你与奖品擦肩而过~"));
}

TEST_F(DescriptionTest, WinnerRowsShowAvatarAndHighlightedName) {
  openWith(streamer(1));
  ASSERT_TRUE(tapImage("TULVA_DRAW_LOTTERY"));
  EXPECT_TRUE(showsImage("http://cdn.test/a.png"));
  EXPECT_TRUE(showsImage("http://cdn.test/b.png"));
  const ui::Label* row = labelStartingWith("小明");
  ASSERT_NE(row, nullptr);
  // Asserted first because the checks below index both spans. The space belongs to the second
  // span, so the highlight ends with the name.
  ASSERT_EQ(row->spans().size(), 2u);
  EXPECT_EQ(row->spans()[0].text, "小明");
  EXPECT_EQ(row->spans()[1].text, " 获奖");
  EXPECT_NE(row->spans()[0].color, row->spans()[1].color) << "the name is highlighted";
}

TEST_F(DescriptionTest, WinnersThatAreMissingOrMalformedLeaveTheApologyAndNoBrokenRows) {
  struct Case {
    const char* why;
    Json winners;
    std::vector<std::string> rows;
  };
  // A null here means that the member is removed, not sent as null. In the mixed list only the
  // object gives a row; the text, the number and the null are skipped. A numeric name prints as
  // 42, and an image that is not text adds no picture.
  const Case cases[] = {
      {"empty", Json::array(), {}},
      {"missing", nullptr, {}},
      {"not a list", "小明", {}},
      {"entries of other kinds",
       Json::array({"小明", 3, nullptr, {{"name", "阿花"}}}),
       {"阿花 获奖"}},
      {"a name as number, no image", Json::array({{{"name", 42}, {"image", 7}}}), {"42 获奖"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    LotteryPhone phone;
    Json d = streamer(1);
    if (c.winners.is_null()) {
      d.erase("winners");
    } else {
      d["winners"] = c.winners;
    }
    d["hasBeenAwarded"] = true;  // drawn: the page opens on the winners
    phone.openWith(d);
    std::vector<std::string> expected = {"[TULVA_DRAW_WINNERS_LIST]", "[TULVA_DRAW_CLOSE]",
                                         "抱歉!你与奖品擦肩而过~"};
    expected.insert(expected.end(), c.rows.begin(), c.rows.end());
    // Comparing the whole screen, order included, catches an extra empty row or a stray picture
    // that single checks for the expected texts would miss.
    EXPECT_EQ(phone.query().screen(), expected);
  }
}

TEST_F(DescriptionTest, MissingDisplayFieldsPrintAsNothing) {
  Json d = eligibleWatcher();
  d.erase("title");
  d["payCurrency"] = Json::array();
  d.erase("participatePrice");
  openWith(d);
  // The list in payCurrency and the missing price each leave a gap where the full description
  // gives 12 and 5, and the rest of the line stays. The button can still be tapped, since an
  // unreadable price refuses the watcher only at the tap.
  EXPECT_TRUE(shows(bottomLineOf("", ""))) << screen();
  EXPECT_TRUE(showsImage("TULVA_DRAW_ENABLE"));
}

}  // namespace
}  // namespace tulva::lottery_test
