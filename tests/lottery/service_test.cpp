// The page with the service behind it: a watcher's entry and its refusals,
// the streamer's draw, the room's push of the draw, the result asked for
// when a countdown ends without it, and the winner's own phone.
#include "lottery_fixture.h"

namespace tulva::lottery_test {
namespace {

constexpr const char* kEnter = "v2/hy_streamer_tag/post_participate";
constexpr const char* kDraw = "streamer/hy_tag/draw_lottery";
constexpr const char* kApology = "抱歉!你与奖品擦肩而过~";
constexpr const char* kCongratulation = "恭喜!你中奖了~";

// A lottery before its draw: nobody has won yet.
Json undrawn(int method = 1, double afterMs = 0) {
  // The watcher variant of a countdown lottery starts from the streamer's description, so isAnchor
  // has to be turned off on the next line. afterMs counts only for method 2; with method 1 it is
  // ignored.
  Json d = method == 1 ? eligibleWatcher() : streamer(2, afterMs);
  d["isAnchor"] = false;
  d["winners"] = Json::array();
  return d;
}

// The draw as the room sends it. Winners here carry nickname and avatar, while the service's
// description of a drawn lottery uses name and image, so the two shapes can't be swapped. Callers
// dump the message to text first, because the page entry takes a string.
Json drawMessage(const std::string& id, const Json& winner) {
  return {{"type", "hy_RemoveStreamerTag"},
          {"msg", {{"_id", id}, {"t", 2}, {"isDeleted", true}, {"winner", winner}}}};
}

// The order matters to the test that compares the whole screen. The second winner has uid u1, the
// uid the fixture's watcher enters with, so that watcher's page congratulates and a page with any
// other uid but u7 apologises.
const Json kWinners =
    Json::array({{{"nickname", "小明"}, {"avatar", "http://cdn.test/a.png"}, {"uid", "u7"}},
                 {{"nickname", "阿花"}, {"avatar", "http://cdn.test/b.png"}, {"uid", "u1"}}});

// The service's own account of the lottery after its draw, as "tulva/draw"
// answers it.
Json drawnBy(Json description, const Json& winners) {
  // The description is taken by value, so the caller's undrawn copy stays undrawn and can be used
  // again. Each winner is renamed from the push's keys to the service's: nickname to name, avatar
  // to image, uid unchanged.
  description["hasBeenAwarded"] = true;
  description["winners"] = Json::array();
  for (const Json& w : winners)
    description["winners"].push_back(
        {{"name", w["nickname"]}, {"image", w["avatar"]}, {"uid", w["uid"]}});
  return description;
}

class ServiceTest : public LotteryPageTest {
 protected:
  // A failed ASSERT in here leaves only this helper, not the test that called it; the test carries
  // on with its next line.
  void push(const Json& message) {
    ASSERT_TRUE(page->callEntry("updateActive", Json::array({message.dump()})));
  }
};

TEST_F(ServiceTest, AnEntryNamesTheLotteryAndTheWatcherOnceAndAcceptedItWaits) {
  openWith(undrawn());
  ASSERT_TRUE(tapImage("TULVA_DRAW_ENABLE"));
  const auto* entry = host.findPending(kEnter);
  ASSERT_NE(entry, nullptr);
  // The form is compared whole, so an extra field fails the test as surely as a missing one.
  EXPECT_EQ(Json(entry->request.form),
            (Json{{"_id", "lottery1"}, {"platformId", "100"}, {"roomId", "200"}, {"uid", "u1"}}));
  ASSERT_TRUE(host.replyOk(kEnter, {{"_id", "lottery1"}, {"count", 13}}));
  EXPECT_TRUE(shows("等待主播开奖,请稍后..."));
  EXPECT_TRUE(showsImage("TULVA_DRAW_ANIMATE"));
  // The disabled button can still be tapped, and the tap must send nothing. sent() also holds
  // requests already answered, so a size of 1 covers the whole life of the page.
  ASSERT_TRUE(tapImage("TULVA_DRAW_DISABLE"));
  EXPECT_EQ(host.sent().size(), 1u) << "never entered twice from one page";
}

TEST_F(ServiceTest, ARefusalPutsItsReasonInTheBottomLineAndReEnablesNothing) {
  struct Case {
    const char* why;
    Json reply;
    Json error;
    std::string line;
  };
  // A refusal's own msg is shown as it stands. A refusal without msg, a missing answer and a body
  // that isn't JSON all end in the same general network line.
  const Case cases[] = {
      {"already in",
       {{"status", 409}, {"msg", "你已参与抽奖,请等待开奖"}},
       nullptr,
       "你已参与抽奖,请等待开奖"},
      {"too few coins",
       {{"status", 1}, {"msg", "请充值后参与抽奖,5萤币/次"}},
       nullptr,
       "请充值后参与抽奖,5萤币/次"},
      {"full", {{"status", 409}, {"msg", "参与人数已满"}}, nullptr, "参与人数已满"},
      {"a refusal without a reason", {{"status", 403}}, nullptr, "网络请求失败"},
      {"no answer", nullptr, {{"status", 500}}, "网络请求失败"},
      {"not JSON", "<html>", nullptr, "网络请求失败"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Each case needs a page of its own: after one refusal the button stays disabled, so a second
    // entry could not be sent from the same page.
    LotteryPhone phone;
    phone.openWith(undrawn());
    ASSERT_TRUE(phone.tapImage("TULVA_DRAW_ENABLE"));
    ASSERT_TRUE(phone.host.reply(kEnter, c.reply, c.error));
    EXPECT_TRUE(phone.shows(c.line)) << phone.screen();
    EXPECT_FALSE(phone.showsImage("TULVA_DRAW_ANIMATE"));
    ASSERT_TRUE(phone.tapImage("TULVA_DRAW_DISABLE"));
    EXPECT_EQ(phone.host.sent().size(), 1u);
  }
}

TEST_F(ServiceTest, AWatcherAlreadyInOpensWaiting) {
  Json d = undrawn();
  d["isParticipated"] = true;
  openWith(d);
  EXPECT_TRUE(shows("等待主播开奖,请稍后...")) << screen();
  EXPECT_TRUE(showsImage("TULVA_DRAW_DISABLE"));
  EXPECT_TRUE(host.sent().empty());
}

TEST_F(ServiceTest, TheStreamersTapAsksTheServiceToDrawAndShowsItsWinners) {
  // The draw request takes its streamer_token from this cached value, which is put in place before
  // the page opens.
  host.presetCache("TULVA_CONFIG_STREAMER_TOKEN", "tok");
  host.properties.user = {{"uid", "streamer1"}};
  Json d = undrawn();
  d["isAnchor"] = true;
  openWith(d);
  ASSERT_TRUE(tapImage("TULVA_DRAW_LOTTERY"));
  ASSERT_TRUE(tapImage("TULVA_DRAW_LOTTERY"));
  ASSERT_EQ(host.sent().size(), 1u) << "one draw request at a time";
  EXPECT_EQ(Json(host.findPending(kDraw)->request.form),
            (Json{{"streamer_token", "tok"}, {"_id", "lottery1"}}));
  EXPECT_TRUE(showsImage("TULVA_DRAW_BACKGROUND")) << "the card waits for the draw";

  // A refused draw releases the one-at-a-time guard. The tap after it must send a second request,
  // or the replyOk that follows would find nothing to answer.
  ASSERT_TRUE(host.reply(
      kDraw, {{"status", 409}, {"msg", "this lottery is drawn when its countdown ends"}}));
  EXPECT_TRUE(shows("this lottery is drawn when its countdown ends"));
  ASSERT_TRUE(tapImage("TULVA_DRAW_LOTTERY"));  // the streamer may try again
  ASSERT_TRUE(host.replyOk(kDraw, {{"_id", "lottery1"}, {"winner", kWinners}}));
  // The winners come straight from the draw's answer, with no further question to the service. The
  // apology heads the list because the user, streamer1, is not among the winners u7 and u1.
  EXPECT_EQ(query().screen(),
            (std::vector<std::string>{"[TULVA_DRAW_WINNERS_LIST]", "[TULVA_DRAW_CLOSE]", kApology,
                                      "[http://cdn.test/a.png]", "小明 获奖",
                                      "[http://cdn.test/b.png]", "阿花 获奖"}));
}

TEST_F(ServiceTest, TheRoomsPushShowsTheWinnersAndTheWinnerIsCongratulated) {
  struct Case {
    const char* uid;
    const char* line;
  };
  for (const Case& c : {Case{"u1", kCongratulation}, Case{"u9", kApology}}) {
    SCOPED_TRACE(c.uid);
    LotteryPhone phone;
    phone.host.properties.user = {{"uid", c.uid}};
    phone.openWith(undrawn());
    ASSERT_TRUE(phone.tapImage("TULVA_DRAW_ENABLE"));
    ASSERT_TRUE(phone.host.replyOk(kEnter, {{"count", 2}}));
    // The result has to come up even from the minimised state; nothing here opens the card again
    // before the push.
    ASSERT_TRUE(phone.tapImage("TULVA_DRAW_SHRINK"));  // minimised while waiting
    ASSERT_TRUE(phone.page->callEntry("updateActive",
                                      Json::array({drawMessage("lottery1", kWinners).dump()})));
    ASSERT_TRUE(phone.host.replyOk("tulva/draw", drawnBy(undrawn(), kWinners)));
    EXPECT_TRUE(phone.shows(c.line)) << phone.screen();
    EXPECT_TRUE(phone.shows("阿花 获奖"));
  }
}

TEST_F(ServiceTest, OtherMessagesLeaveThePageAsItIs) {
  openWith(undrawn());
  const std::vector<std::string> before = query().screen();
  // In turn: another lottery's id, plain text, an array, a msg that is text, a winner that is a
  // number, and a count that is text. All go to one page, so a delayed effect of an earlier
  // message would show in a later round.
  for (const Json& message :
       {drawMessage("another", kWinners), Json("not json"), Json::array(),
        Json{{"type", "hy_RemoveStreamerTag"}, {"msg", "lottery1"}},
        Json{{"type", "hy_RemoveStreamerTag"}, {"msg", {{"_id", "lottery1"}, {"winner", 3}}}},
        Json{{"type", "hy_SyncTagData"}, {"msg", {{"_id", "lottery1"}, {"count", "many"}}}}}) {
    SCOPED_TRACE(message.dump());
    push(message);
    EXPECT_EQ(query().screen(), before);
  }
  // The well-formed counterpart of the last bad message shows that the page still listens after
  // all of them.
  push({{"type", "hy_SyncTagData"}, {"msg", {{"_id", "lottery1"}, {"t", 2}, {"count", 40}}}});
  EXPECT_TRUE(shows(bottomLineOf("40", "5"))) << "the count of real entries follows";
}

TEST_F(ServiceTest, ACountdownThatEndsWithoutThePushAsksForTheResult) {
  openWith(undrawn(2, 1000));
  host.advance(2000);
  EXPECT_TRUE(shows("正在开奖...")) << "no result yet, so no apology: " << screen();
  ASSERT_NE(host.findPending("tulva/draw"), nullptr);
  // Not drawn yet: asked again a little later, a bounded number of times.
  Json notYet = undrawn(2, 0);
  // Each answer without a draw must lead to a new ask within the next 2000 ms, otherwise the
  // following replyOk fails.
  ASSERT_TRUE(host.replyOk("tulva/draw", notYet));
  host.advance(2000);
  ASSERT_TRUE(host.replyOk("tulva/draw", notYet));
  host.advance(2000);
  Json drawn = notYet;
  drawn["hasBeenAwarded"] = true;
  drawn["winners"] =
      Json::array({{{"name", "阿花"}, {"image", "http://cdn.test/b.png"}, {"uid", "u1"}}});
  ASSERT_TRUE(host.replyOk("tulva/draw", drawn));
  EXPECT_TRUE(shows(kCongratulation)) << screen();
  EXPECT_TRUE(shows("阿花 获奖"));
  host.advance(60000);
  EXPECT_TRUE(host.pending().empty()) << "nothing more is asked once the result is in";

  LotteryPhone patient;
  patient.openWith(undrawn(2, 1000));
  patient.host.advance(2000);
  // Eight rounds are more than the page will ask, so the replies are not asserted: after the fifth
  // ask there is nothing left to answer.
  for (int ask = 0; ask < 8; ++ask) {
    patient.host.replyOk("tulva/draw", notYet);
    patient.host.advance(2000);
  }
  EXPECT_EQ(patient.host.sent().size(), 5u) << "the page gives up after five asks";
  // Giving up ends only the page's own asking. The push starts a sixth request, and its answer
  // supplies the winners.
  EXPECT_TRUE(patient.page->callEntry("updateActive",
                                      Json::array({drawMessage("lottery1", kWinners).dump()})));
  ASSERT_TRUE(patient.host.replyOk("tulva/draw", drawnBy(undrawn(2, 0), kWinners)));
  EXPECT_TRUE(patient.shows("小明 获奖")) << "a late push still shows the winners";
}

// Anyone who can publish to the room could send a draw naming winners of
// their choice: the page shows only the winners the service names, and none
// while the service says nobody has been drawn.
TEST_F(ServiceTest, APushedDrawShowsTheServicesWinnersNotThePushs) {
  openWith(undrawn());
  const Json chosen = Json::array(
      {{{"nickname", "冒名者"}, {"avatar", "http://evil.test/x.png"}, {"uid", "u666"}}});
  push(drawMessage("lottery1", chosen));
  ASSERT_NE(host.findPending("tulva/draw"), nullptr) << "the service is asked";
  EXPECT_FALSE(shows("冒名者 获奖"));

  ASSERT_TRUE(host.replyOk("tulva/draw", undrawn()));  // the service: no draw yet
  host.advance(30000);
  // No time passes inside this loop, so it answers only asks already sent; one still waiting on a
  // timer doesn't prolong it.
  while (host.findPending("tulva/draw") != nullptr)
    ASSERT_TRUE(host.replyOk("tulva/draw", undrawn()));
  EXPECT_FALSE(shows("冒名者 获奖")) << screen();
  EXPECT_FALSE(shows(kApology)) << "no draw is shown at all";

  // The same pushed names again, but now the service reports a draw: its winners appear and the
  // pushed one still doesn't.
  push(drawMessage("lottery1", chosen));
  ASSERT_TRUE(host.replyOk("tulva/draw", drawnBy(undrawn(), kWinners)));
  EXPECT_TRUE(shows("阿花 获奖")) << screen();
  EXPECT_FALSE(shows("冒名者 获奖"));
}

// Found by fuzzing: the wait before the next ask was a timer nobody kept.
TEST_F(ServiceTest, APageClosedOrGivenAnotherLotteryWhileItWaitsToAskAgainLeavesNoTimer) {
  openWith(undrawn(2, 1000));
  host.advance(2000);
  ASSERT_TRUE(host.replyOk("tulva/draw", undrawn(2, 0)));  // not drawn yet: asks again later
  // The countdown is over, so the one timer left is the wait before the next ask. The host
  // outlives the page, and a timer left behind would fire for a page that is gone.
  ASSERT_EQ(host.activeTimers(), 1u);
  page.reset();
  EXPECT_EQ(host.activeTimers(), 0u);

  LotteryPhone other;
  other.openWith(undrawn(2, 1000));
  other.host.advance(2000);
  ASSERT_TRUE(other.host.replyOk("tulva/draw", undrawn(2, 0)));
  other.show(undrawn(1, 0));  // the host describes another lottery, drawn by hand
  EXPECT_EQ(other.host.activeTimers(), 0u);
  other.host.advance(60000);
  EXPECT_TRUE(other.host.pending().empty()) << "the old lottery's result is not asked for";
}

TEST_F(ServiceTest, RepliesAfterThePageIsGoneDoNothing) {
  openWith(undrawn());
  ASSERT_TRUE(tapImage("TULVA_DRAW_ENABLE"));
  // The entry is still unanswered when the page goes. The reply below must find the request and
  // return true, yet its refusal text has no page left to be written to.
  page.reset();
  EXPECT_TRUE(host.reply(kEnter, {{"status", 1}, {"msg", "x"}}));
}

}  // namespace
}  // namespace tulva::lottery_test
