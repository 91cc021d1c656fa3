// A watcher's tap on the action button: the eligibility check in its order,
// the text of the first failing step in the bottom line, and a button that
// is used up either way.

#include "lottery_fixture.h"

namespace tulva::lottery_test {
namespace {

using EligibilityTest = LotteryPageTest;

constexpr const char* kWaiting = "等待主播开奖,请稍后...";

struct Case {
  const char* why;
  Json changes;  // members to set; a null value removes the member
  std::string text;
};

Json withChanges(const Json& changes) {
  Json d = eligibleWatcher();
  for (const auto& [key, value] : changes.items()) {
    if (value.is_null()) {
      d.erase(key);
    } else {
      d[key] = value;
    }
  }
  return d;
}

// Taps the action button of a fresh page for the case and returns the
// bottom line; checks that the button is used up either way.
void expectOutcome(const Case& c) {
  SCOPED_TRACE(c.why);
  LotteryPhone phone;
  phone.openWith(withChanges(c.changes));
  ASSERT_TRUE(phone.tapImage("tulva_draw_enable@3x.png"));
  EXPECT_TRUE(phone.shows(c.text)) << phone.screen();
  EXPECT_EQ(phone.showsImage("TULVA_DRAW_ANIMATE"), c.text == kWaiting)
      << "the drawing animation plays only for an admitted watcher";
  EXPECT_FALSE(phone.showsImage("tulva_draw_enable@3x.png"));
  EXPECT_TRUE(phone.showsImage("tulva_draw_disable@3x.png"));
  EXPECT_FALSE(phone.shows(bottomLineOf("12", "5"))) << "the text replaces the bottom line";
  // Only a watcher who passes is entered with the service.
  EXPECT_EQ(phone.host.sent().size(), c.text == kWaiting ? 1u : 0u);
}

TEST_F(EligibilityTest, EachStepRefusesWithItsOwnText) {
  const Case cases[] = {
      {"eligible", Json::object(), kWaiting},
      {"not logged in", {{"isLogin", false}}, "请先登录后再参与抽奖"},
      {"level below", {{"userLevel", 7}}, "等级未达到8级,无法参与抽奖"},
      {"level equal", {{"userLevel", 8}}, kWaiting},
      {"medal below", {{"medalLevel", 1}}, "粉丝勋章等级未达2级,无法参与抽奖"},
      {"medal equal", {{"medalLevel", 2}}, kWaiting},
      {"not following", {{"attention", false}}, "未关注主播，无法参与抽奖"},
      {"money below the price", {{"currentMoney", 4}}, "请充值后参与抽奖,5萤币/次"},
      {"money equal to the price", {{"currentMoney", 5}}, kWaiting},
      {"a price with a fraction",
       {{"participatePrice", 5.5}, {"currentMoney", 5}},
       "请充值后参与抽奖,5.5萤币/次"},
      {"levels given as texts",
       {{"userLevel", "9"}, {"participateCondition", {{"level", "8"}}}},
       kWaiting},
      {"texts compared as numbers, not letters",
       {{"userLevel", "10"}, {"participateCondition", {{"level", "9"}}}},
       kWaiting},
      {"medal levels given as texts",
       {{"medalLevel", "1"}, {"medalNeedLevel", "2"}},
       "粉丝勋章等级未达2级,无法参与抽奖"},
      {"money given as text", {{"currentMoney", "4.99"}}, "请充值后参与抽奖,5萤币/次"},
  };
  for (const Case& c : cases) expectOutcome(c);
}

TEST_F(EligibilityTest, OnlyTheFirstFailingStepIsShown) {
  const Case cases[] = {
      {"fails every step",
       {{"isLogin", false},
        {"userLevel", 1},
        {"medalLevel", 0},
        {"attention", false},
        {"currentMoney", 0}},
       "请先登录后再参与抽奖"},
      {"level, medal, following and money",
       {{"userLevel", 1}, {"medalLevel", 0}, {"attention", false}, {"currentMoney", 0}},
       "等级未达到8级,无法参与抽奖"},
      {"medal, following and money",
       {{"medalLevel", 0}, {"attention", false}, {"currentMoney", 0}},
       "粉丝勋章等级未达2级,无法参与抽奖"},
      {"following and money",
       {{"attention", false}, {"currentMoney", 0}},
       "未关注主播，无法参与抽奖"},
  };
  for (const Case& c : cases) expectOutcome(c);
}

// A field the check compares that is missing or of another kind fails its
// step: nobody is admitted on a value the page cannot read. A requirement
// that cannot be read leaves its number out of the text.
TEST_F(EligibilityTest, AFieldThatCannotBeReadFailsItsStep) {
  const Case cases[] = {
      {"login missing", {{"isLogin", nullptr}}, "请先登录后再参与抽奖"},
      {"login as text", {{"isLogin", "true"}}, "请先登录后再参与抽奖"},
      {"login as number", {{"isLogin", 1}}, "请先登录后再参与抽奖"},
      {"user level missing", {{"userLevel", nullptr}}, "等级未达到8级,无法参与抽奖"},
      {"user level a word", {{"userLevel", "高级"}}, "等级未达到8级,无法参与抽奖"},
      {"user level a boolean", {{"userLevel", true}}, "等级未达到8级,无法参与抽奖"},
      {"user level a list", {{"userLevel", {10}}}, "等级未达到8级,无法参与抽奖"},
      {"user level empty text", {{"userLevel", ""}}, "等级未达到8级,无法参与抽奖"},
      {"condition missing", {{"participateCondition", nullptr}}, "等级未达到级,无法参与抽奖"},
      {"condition not an object", {{"participateCondition", 8}}, "等级未达到级,无法参与抽奖"},
      {"condition without level",
       {{"participateCondition", Json::object()}},
       "等级未达到级,无法参与抽奖"},
      {"condition level a list",
       {{"participateCondition", {{"level", {8}}}}},
       "等级未达到级,无法参与抽奖"},
      {"medal level missing", {{"medalLevel", nullptr}}, "粉丝勋章等级未达2级,无法参与抽奖"},
      {"medal level an object",
       {{"medalLevel", Json::object()}},
       "粉丝勋章等级未达2级,无法参与抽奖"},
      {"medal requirement missing",
       {{"medalNeedLevel", nullptr}},
       "粉丝勋章等级未达级,无法参与抽奖"},
      {"medal requirement a word", {{"medalNeedLevel", "two"}}, "粉丝勋章等级未达级,无法参与抽奖"},
      {"following missing", {{"attention", nullptr}}, "未关注主播，无法参与抽奖"},
      {"following as text", {{"attention", "true"}}, "未关注主播，无法参与抽奖"},
      {"money missing", {{"currentMoney", nullptr}}, "请充值后参与抽奖,5萤币/次"},
      {"money a word", {{"currentMoney", "lots"}}, "请充值后参与抽奖,5萤币/次"},
      {"price missing", {{"participatePrice", nullptr}}, "请充值后参与抽奖,萤币/次"},
      {"price a boolean", {{"participatePrice", false}}, "请充值后参与抽奖,萤币/次"},
  };
  for (const Case& c : cases) expectOutcome(c);
}

TEST_F(EligibilityTest, AUsedUpButtonTakesTheFingerAndDoesNothing) {
  openWith(withChanges({{"attention", false}}));
  ASSERT_TRUE(tapImage("TULVA_DRAW_ENABLE"));
  ASSERT_TRUE(shows("未关注主播，无法参与抽奖"));
  // A second tap lands on the disabled button; nothing changes and nothing
  // under it reacts.
  ASSERT_TRUE(tapImage("TULVA_DRAW_DISABLE"));
  EXPECT_TRUE(shows("未关注主播，无法参与抽奖"));
  EXPECT_TRUE(showsImage("TULVA_DRAW_BACKGROUND")) << "the card stays open";
  EXPECT_FALSE(showsImage("TULVA_DRAW_ANIMATE"));
}

TEST_F(EligibilityTest, AWaitingWatcherOfAHandDrawnLotteryWaitsOnThisPage) {
  openWith(eligibleWatcher());
  ASSERT_TRUE(tapImage("TULVA_DRAW_ENABLE"));
  ASSERT_TRUE(shows(kWaiting));
  host.advance(600000);
  EXPECT_TRUE(shows(kWaiting)) << "nothing on this page draws a hand-drawn lottery";
  EXPECT_FALSE(shows("抱歉!你与奖品擦肩而过~"));
  EXPECT_EQ(host.activeTimers(), 0u);
}

TEST_F(EligibilityTest, OnlyTheJsonTrueMakesTheViewerTheStreamer) {
  for (const Json& isAnchor : {Json("true"), Json(1), Json(nullptr)}) {
    SCOPED_TRACE(isAnchor.dump());
    LotteryPhone phone;
    Json d = eligibleWatcher();
    d["isAnchor"] = isAnchor;
    phone.openWith(d);
    EXPECT_TRUE(phone.showsImage("TULVA_DRAW_ENABLE")) << phone.screen();
    EXPECT_FALSE(phone.showsImage("TULVA_DRAW_LOTTERY"));
  }
}

}  // namespace
}  // namespace tulva::lottery_test
