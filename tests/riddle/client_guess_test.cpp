// Guessing: the checks before a guess leaves, the request, every kind of
// reply, the hint bubble (one at a time, in virtual time), the wrong-answer
// animation and the participation marker of a right guess.

#include "client_fixture.h"

namespace tulva::overlay::riddle_client_test {
namespace {

// These cases run guesses from the tap on the button to what the reply leaves on screen.
// Single-path cases use the fixture's page: openAnswered() first, then guess(), then a reply from
// the host. Table cases build a new HeadlessHost and RiddleOverlay for each row, so no bubble,
// count or marker from one row can influence the next. Time is virtual, so fades and animations
// move only when a case advances the host's clock.
class RiddleGuess : public RiddleClientTest {};

TEST_F(RiddleGuess, AGuessLeavesWithTheTagTheHostIdentityAndTheTypedAnswer) {
  openAnswered();
  ASSERT_TRUE(guess("告"));
  const auto sent = sentTo(kGuessUrl);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, platform::HttpRequest::Method::post);
  EXPECT_EQ(sent[0].url, o().page.http.TULVA_HTTP_POST_PARTICIPATE);
  // Comparing the dumped text pins the value types and the exact set of keys as well as the
  // values: the ids must be JSON strings, and one extra field would fail the case.
  EXPECT_EQ(sent[0].form.dump(),
            R"({"_id":"r1","platformId":"100","roomId":"200","uid":"u1","userAnswer":"告"})");
}

TEST_F(RiddleGuess, TheUidTravelsAsTheHostReportsIt) {
  struct Case {
    const char* name;
    Json user;
    // Kept as dumped JSON so that the quotes tell text from number: a user id of 42 must arrive as
    // 42, not as "42".
    const char* uid;  // the form's uid as JSON
  };
  const std::vector<Case> cases = {
      {"a text id", Json{{"uid", "u7"}}, R"("u7")"},
      {"a numeric id stays a number", Json{{"uid", 42}}, "42"},
      {"the user handed over as JSON text", Json(R"({"uid":"u9"})"), R"("u9")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessHost phone;
    phone.properties.user = c.user;
    RiddleOverlay fresh(phone);
    fresh.client.show(riddle());
    ASSERT_TRUE(fresh.query.type(Selector::hint(kAnswerHint), "告"));
    ASSERT_TRUE(fresh.query.tap(Selector::text("我猜")));
    // The request is inspected while still unanswered. The null check has to be an ASSERT because
    // the form is read through this pointer next.
    const auto* pending = phone.findPending(kGuessUrl);
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(pending->request.form["uid"].dump(), c.uid);
  }
}

// Every check that stops a guess before it leaves: its hint, no request,
// and the button ready for the next try.
TEST_F(RiddleGuess, ChecksBeforeSendingShowTheirHintAndEnableTheButtonAgain) {
  struct Case {
    const char* name;
    Json user;
    Json record;
    const char* answer;
    const char* hint;
  };
  // Two ways for a record to lack a usable id: no _id at all, or an object where the id should be.
  // Both must end in the same data-error hint.
  Json withoutId = riddle();
  withoutId.erase("_id");
  Json objectId = riddle();
  objectId["_id"] = Json{{"$oid", "r1"}};
  // The rows follow the order of the checks: answer, then user, then record. Each row passes the
  // checks before the one it aims at, except the last, which fails all three at once. It has no
  // answer, no user and no _id, so seeing the empty-answer hint proves that this check runs first.
  const std::vector<Case> cases = {
      {"empty answer", Json{{"uid", "u1"}}, riddle(), "", "请填写答案"},
      {"nobody logged in", nullptr, riddle(), "告", "您未登陆 不能猜谜"},
      {"a user without id", Json{{"nickname", "x"}}, riddle(), "告", "您未登陆 不能猜谜"},
      {"a user with an empty id", Json{{"uid", ""}}, riddle(), "告", "您未登陆 不能猜谜"},
      {"a record without _id", Json{{"uid", "u1"}}, withoutId, "告", "数据异常请重试"},
      {"an _id that is no id", Json{{"uid", "u1"}}, objectId, "告", "数据异常请重试"},
      {"the empty answer is checked first", nullptr, withoutId, "", "请填写答案"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessHost phone;
    phone.properties.user = c.user;
    RiddleOverlay fresh(phone);
    fresh.client.show(c.record);
    ASSERT_TRUE(fresh.query.type(Selector::hint(kAnswerHint), c.answer));
    ASSERT_TRUE(fresh.query.tap(Selector::text("我猜")));
    // A bubble is fully transparent at the moment it is created and would not count as shown.
    // After 50 ms it is halfway through its fade-in.
    phone.advance(50);
    EXPECT_TRUE(fresh.query.shows(c.hint)) << fresh.query.screenText();
    EXPECT_EQ(phone.findPending(kGuessUrl), nullptr);
    // The selector finds the caption; the enabled state belongs to its parent, the button.
    EXPECT_TRUE(fresh.query.find(Selector::text("我猜"))->parent()->enabled());
  }
}

// One row of the reply table. The reply and error go to the client as they are, and counts holds
// the two texts of the count strip joined by one space. With right and wrong both false, neither
// the success view nor the wrong-answer label may appear.
struct ReplyCase {
  const char* name;
  Json reply;
  Json error;
  const char* hint;  // nullptr: no hint
  const char* counts;
  bool right;
  bool wrong;
};

// The riddle starts at 4 guesses, 1 of them right.
TEST_F(RiddleGuess, EveryKindOfReply) {
  // Wraps data in a success envelope. Rows about refusals or broken envelopes write out the whole
  // reply instead.
  auto ok = [](Json data) {
    return Json{{"status", 0}, {"data", std::move(data)}};
  };
  // The count rows show one rule: a positive number from the service replaces the shown one, while
  // a missing or zero number makes the client count for itself. A right guess without counts turns
  // 4 and 1 into 5 and 2; with only count 7 it gives 7 and 2. A wrong guess never touches the
  // right-guess number, so a guessCount of 8 still leaves 1. Failures and refusals leave both
  // numbers alone.
  const std::vector<ReplyCase> cases = {
      {"no reply at all", nullptr, Json{{"status", 500}}, "网络请求失败", "已猜总数4 猜对次数1",
       false, false},
      {"a reply that does not decode", Json("<html>502</html>"), nullptr, "网络请求失败",
       "已猜总数4 猜对次数1", false, false},
      {"success without data", Json{{"status", 0}}, nullptr, "数据异常请重试",
       "已猜总数4 猜对次数1", false, false},
      {"success without guessStatus", ok({{"count", 9}}), nullptr, "数据异常请重试",
       "已猜总数4 猜对次数1", false, false},
      {"a guessStatus that is no number", ok({{"guessStatus", "right"}}), nullptr, "数据异常请重试",
       "已猜总数4 猜对次数1", false, false},
      {"right with the service's counts",
       ok({{"guessStatus", 2}, {"count", 20}, {"guessCount", 9}}), nullptr, nullptr,
       "已猜总数20 猜对次数9", true, false},
      {"right with zero counts", ok({{"guessStatus", 2}, {"count", 0}, {"guessCount", 0}}), nullptr,
       nullptr, "已猜总数5 猜对次数2", true, false},
      {"right without counts", ok({{"guessStatus", 2}}), nullptr, nullptr, "已猜总数5 猜对次数2",
       true, false},
      {"right, as raw JSON text", Json(R"({"status":0,"data":{"guessStatus":2,"count":7}})"),
       nullptr, nullptr, "已猜总数7 猜对次数2", true, false},
      {"wrong with the service's count", ok({{"guessStatus", 1}, {"count", 30}, {"guessCount", 8}}),
       nullptr, nullptr, "已猜总数30 猜对次数1", false, true},
      {"wrong without count", ok({{"guessStatus", 0}}), nullptr, nullptr, "已猜总数5 猜对次数1",
       false, true},
      {"wrong with a zero count", ok({{"guessStatus", 1}, {"count", 0}}), nullptr, nullptr,
       "已猜总数5 猜对次数1", false, true},
      {"not enough currency", Json{{"status", 1}, {"msg", "余额不足"}}, nullptr, "萤币不足",
       "已猜总数4 猜对次数1", false, false},
      {"a refusal with the service's message", Json{{"status", 7}, {"msg", "互动已结束"}}, nullptr,
       "互动已结束", "已猜总数4 猜对次数1", false, false},
      {"a refusal without message", Json{{"status", 7}}, nullptr, "数据异常请重试",
       "已猜总数4 猜对次数1", false, false},
      {"a message that is no text", Json{{"status", 7}, {"msg", 12}}, nullptr, "数据异常请重试",
       "已猜总数4 猜对次数1", false, false},
      {"a status that is no number", Json{{"status", "0"}, {"data", {{"guessStatus", 2}}}}, nullptr,
       "数据异常请重试", "已猜总数4 猜对次数1", false, false},
      {"a list instead of an envelope", Json::array({1, 2}), nullptr, "数据异常请重试",
       "已猜总数4 猜对次数1", false, false},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessHost phone;
    RiddleOverlay fresh(phone);
    fresh.client.show(riddle());
    // The result request from opening is answered with empty data first. The counts therefore stay
    // at the record's 4 and 1, and only the guess reply can move them.
    phone.replyOk(kResultUrl, Json::object());
    ASSERT_TRUE(fresh.query.type(Selector::hint(kAnswerHint), "牛"));
    ASSERT_TRUE(fresh.query.tap(Selector::text("我猜")));
    // Uses reply() with the row's own envelope and error, since replyOk() takes only the data of a
    // successful reply and could not deliver the malformed rows.
    ASSERT_TRUE(phone.reply(kGuessUrl, c.reply, c.error));
    // 50 ms suits both kinds of feedback: a hint is half faded in, and the 300 ms wrong-answer
    // animation is still running.
    phone.advance(50);

    if (c.hint != nullptr) {
      EXPECT_TRUE(fresh.query.shows(c.hint)) << fresh.query.screenText();
    }
    // Joins the strip's texts in screen order, so a missing, repeated or swapped count fails the
    // comparison too.
    std::string counts;
    for (const std::string& text : fresh.query.screen()) {
      if (text.starts_with("已猜总数") || text.starts_with("猜对次数")) {
        counts += (counts.empty() ? "" : " ") + text;
      }
    }
    EXPECT_EQ(counts, c.counts);
    // Comparing with the flag checks absence as well as presence: a row that is not right must not
    // show the success view.
    EXPECT_EQ(fresh.query.shows("恭喜你 猜中啦"), c.right);
    EXPECT_EQ(fresh.query.shows("回答错误"), c.wrong);
    if (!c.right) {
      // The answer stays where the watcher typed it and the button is ready.
      EXPECT_TRUE(fresh.query.shows("牛"));
      EXPECT_TRUE(fresh.query.find(Selector::text("我猜"))->parent()->enabled());
    }
  }
}

TEST_F(RiddleGuess, ARightGuessReplacesTheGuessingAreaAndLeavesTheMarker) {
  host.setNow(1'700'000'123'456);
  openAnswered();
  ASSERT_TRUE(guess("告"));
  host.replyOk(kGuessUrl, {{"guessStatus", 2}, {"guessCount", 2}, {"count", 5}});

  EXPECT_TRUE(shows("恭喜你 猜中啦"));
  EXPECT_TRUE(showsImage("TULVA_GIF_RIDDLE_RIGHT"));
  EXPECT_FALSE(shows("我猜"));
  EXPECT_FALSE(query().visible(Selector::hint(kAnswerHint)));
  EXPECT_TRUE(shows("查看名单>")) << "the count strip stays";
  // The key joins the riddle's id and the user's id, so the marker holds for one user and one
  // riddle. The value is in whole seconds: 1700000123456 ms becomes 1700000123, and the last 456
  // ms are dropped.
  EXPECT_EQ(host.cache().at("huyu_riddle_r1_u1"), "1700000123");
}

TEST_F(RiddleGuess, NoMarkerWithoutAUserIdWhenTheGuessWasRightAnyway) {
  // The user vanished between the tap and the reply (logged out meanwhile).
  openAnswered();
  ASSERT_TRUE(guess("告"));
  // The guess has already left with a valid uid. Emptying it now shows that the marker's key uses
  // the user as known when the reply arrives, while the success view depends on the reply alone.
  host.properties.user = Json{{"uid", ""}};
  host.replyOk(kGuessUrl, {{"guessStatus", 2}});
  EXPECT_TRUE(shows("恭喜你 猜中啦"));
  // Looks for the prefix instead of one exact key, so a marker written with an empty user part
  // would be caught as well.
  for (const auto& [key, value] : host.cache()) EXPECT_FALSE(key.starts_with("huyu_riddle_"));
}

TEST_F(RiddleGuess, TheButtonStaysDisabledWhileTheGuessIsInFlight) {
  openAnswered();
  ASSERT_TRUE(guess("牛"));
  EXPECT_FALSE(guessButton()->enabled());
  ASSERT_TRUE(tapGuess());  // lands on a disabled button
  EXPECT_EQ(sentTo(kGuessUrl).size(), 1u);

  // Changing the answer must not enable the button again; only the reply may do that. Otherwise a
  // second guess could leave while the first is undecided.
  ASSERT_TRUE(type("羊"));
  ASSERT_TRUE(tapGuess());
  EXPECT_EQ(sentTo(kGuessUrl).size(), 1u);
  EXPECT_FALSE(guessButton()->enabled());

  host.replyOk(kGuessUrl, {{"guessStatus", 1}});
  EXPECT_TRUE(guessButton()->enabled());
  // No time has passed since the wrong reply, so its animation is still at its start. It must not
  // hold back the next guess.
  ASSERT_TRUE(guess("羊"));
  EXPECT_EQ(sentTo(kGuessUrl).size(), 2u);
}

TEST_F(RiddleGuess, TheHintBubbleFadesInStaysASecondAndFadesOut) {
  openAnswered();
  ASSERT_TRUE(tapGuess());  // empty field
  EXPECT_FALSE(shows("请填写答案")) << "still fully transparent at the start of its fade-in";
  host.advance(50);
  ui::View* bubble = query().find(Selector::text("请填写答案"));
  ASSERT_NE(bubble, nullptr);
  // The fade-in is linear over 100 ms: 50 ms give an opacity of 0.5, and 100 ms give 1.0.
  EXPECT_NEAR(bubble->presentedAlpha(host.nowMs()), 0.5, 1e-9);
  host.advance(50);
  EXPECT_NEAR(bubble->presentedAlpha(host.nowMs()), 1.0, 1e-9);

  // Centred just above the board.
  const ui::Rect b = o().page.scene.absoluteFrame(*bubble);
  const ui::Rect boardFrame = o().page.scene.absoluteFrame(*board());
  // The bubble's bottom edge may touch the board's top edge but not overlap it. The horizontal
  // centres may differ by up to one unit.
  EXPECT_LE(b.y + b.h, boardFrame.y);
  EXPECT_NEAR(b.x + b.w / 2, boardFrame.x + boardFrame.w / 2, 1.0);

  host.advance(1000);  // t = 1100: the fade-out begins
  EXPECT_TRUE(shows("请填写答案"));
  host.advance(50);
  EXPECT_TRUE(shows("请填写答案"));
  host.advance(50);  // t = 1200
  EXPECT_FALSE(shows("请填写答案"));
  // Finding nothing means the bubble has left the scene, not just turned transparent.
  EXPECT_EQ(query().find(Selector::text("请填写答案")), nullptr);
}

TEST_F(RiddleGuess, HintsThatComeWhileABubbleShowsAreDroppedNotQueued) {
  openAnswered();
  ASSERT_TRUE(tapGuess());  // "请填写答案" at t = 0
  host.advance(500);
  // Logging the user out makes the second attempt fail a different check, so its hint can be told
  // apart from the bubble already showing.
  host.properties.user = nullptr;
  ASSERT_TRUE(guess("告"));  // "您未登陆 不能猜谜" is dropped
  host.advance(100);
  EXPECT_TRUE(shows("请填写答案"));
  EXPECT_FALSE(shows("您未登陆 不能猜谜"));
  // The first bubble ends at 1200 ms. A queued hint would be 100 ms old by now and fully visible.
  host.advance(700);  // t = 1300: the first bubble has gone, nothing follows it
  EXPECT_FALSE(shows("请填写答案"));
  EXPECT_FALSE(shows("您未登陆 不能猜谜"));

  // The field still holds the answer from the dropped attempt, so the login check is the one that
  // fails again.
  ASSERT_TRUE(tapGuess());
  host.advance(50);
  EXPECT_TRUE(shows("您未登陆 不能猜谜")) << "a hint after the bubble is gone shows";
}

TEST_F(RiddleGuess, TheWrongAnswerLabelRisesAndFadesOnceThenIsPutBack) {
  openAnswered();
  ui::View* label = query().find(Selector::text("我猜"));  // any view of the area
  ASSERT_NE(label, nullptr);
  EXPECT_FALSE(shows("回答错误"));

  ASSERT_TRUE(guess("牛"));
  host.replyOk(kGuessUrl, {{"guessStatus", 1}});
  // This pointer is kept to the end of the case: the label is hidden after its animation and not
  // removed, so its resting state can be read from the same view.
  ui::View* wrong = query().find(Selector::text("回答错误"));
  ASSERT_NE(wrong, nullptr);
  EXPECT_DOUBLE_EQ(wrong->presentedAlpha(host.nowMs()), 1.0) << "starts at full opacity";
  const double scale = o().page.metrics.scale;

  // Halfway through the 300 ms run the label is half transparent and has risen 5 units times the
  // page scale. Up is negative.
  host.advance(150);
  EXPECT_NEAR(wrong->presentedAlpha(host.nowMs()), 0.5, 1e-9);
  EXPECT_NEAR(wrong->presentedTranslation(host.nowMs()).second, -5 * scale, 1e-9);

  // A second wrong answer while it runs adds no second animation.
  ASSERT_TRUE(guess("羊"));
  host.replyOk(kGuessUrl, {{"guessStatus", 1}});
  // The second wrong reply came at 150 ms. Had it restarted the animation or queued another, the
  // label would still be visible at 300 ms.
  host.advance(150);  // t = 300
  EXPECT_FALSE(shows("回答错误"));
  EXPECT_TRUE(wrong->hidden());
  // These are the stored values, not the animated ones. They must be back at rest, or the next run
  // would start faded or out of place.
  EXPECT_DOUBLE_EQ(wrong->alpha(), 1.0);
  EXPECT_DOUBLE_EQ(wrong->translationY(), 0.0);

  ASSERT_TRUE(guess("马"));
  host.replyOk(kGuessUrl, {{"guessStatus", 1}});
  EXPECT_TRUE(shows("回答错误")) << "the next wrong answer plays it again";
}

}  // namespace
}  // namespace tulva::overlay::riddle_client_test
