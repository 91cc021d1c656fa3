// Taps and their batches: the optimistic total, the 2-s wait and its two
// extensions, one request in flight at a time, failed batches put back, and
// the flush at close.

#include <set>

#include "like_fixture.h"

namespace tulva::overlay::like_test {
namespace {

class LikeBatching : public LikeFixture {};

TEST_F(LikeBatching, OneTapCountsAtOnceAndLeavesAsOneRequestTwoSecondsLater) {
  openAsWatcher(41);
  EXPECT_EQ(shownTotal(), "41");
  tapLike();
  EXPECT_EQ(shownTotal(), "42") << "the tap counts on screen before the service hears of it";

  host.advance(1999);
  EXPECT_TRUE(likeRequests().empty());
  host.advance(1);
  const auto sent = likeRequests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(
      sent[0].form.dump(),
      R"({"_id":"like1","platformId":"100","roomId":"200","uid":"u1","count":1,"batchId":"1700000002000-1"})");

  host.advance(20000);
  EXPECT_EQ(likeRequests().size(), 1u) << "nothing more without taps";
}

// The first batch leaves at the first 2-s mark after a whole quiet wait, at
// the latest at 6 s, with every tap made until then.
struct MarkCase {
  const char* name;
  std::vector<std::int64_t> taps;
  std::int64_t sentAt;
  int count;
};

TEST_F(LikeBatching, ABatchLeavesAtTheTwoFourOrSixSecondMark) {
  const std::vector<MarkCase> cases = {
      {"one tap", {0}, 2000, 1},
      {"a burst of taps in the first wait", {0, 100, 200, 1900}, 4000, 4},
      {"taps in the first wait only", {0, 1000}, 4000, 2},
      {"taps in the first two waits", {0, 1000, 3000}, 6000, 3},
      {"taps in every wait", {0, 500, 2500, 4500}, 6000, 4},
      {"a tap every second without pause", {0, 1000, 2000, 3000, 4000, 5000}, 6000, 6},
      {"a tap every second, one more just before the sixth",
       {0, 1000, 2000, 3000, 4000, 5999},
       6000,
       6},
  };
  for (const MarkCase& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessHost fresh;
    PageContext freshPage{fresh};
    RecordingRegistry freshRegistry;
    OverlayContext freshOverlay{freshPage, freshRegistry};
    ActiveLike widget(freshOverlay);
    SceneQuery screen(freshPage.scene);
    widget.show(likeRecord(0));

    std::size_t next = 0;
    std::int64_t sentAt = -1;
    for (std::int64_t t = 0; t <= 8000 && sentAt < 0; ++t) {
      if (t > 0) fresh.advance(1);
      for (const auto& r : fresh.sent()) {
        if (r.url.ends_with(kParticipate)) {
          sentAt = t;
          EXPECT_EQ(r.form.value("count", -1), c.count);
        }
      }
      while (sentAt < 0 && next < c.taps.size() && c.taps[next] == t) {
        ASSERT_TRUE(screen.tap(Selector::image("TULVA_FAVOR_BUTTON")));
        ++next;
      }
    }
    EXPECT_EQ(sentAt, c.sentAt);
  }
}

TEST_F(LikeBatching, TapsOnceASecondGoOutEverySixSeconds) {
  openAsWatcher();
  for (int second = 0; second < 12; ++second) {
    tapLike();
    host.advance(1000);
    // Each batch is answered at once, so none waits for another.
    while (host.findPending(kParticipate) != nullptr)
      ASSERT_TRUE(host.replyOk(kParticipate, {{"guessStatus", 1}}));
  }
  // Taps at 0..5 s leave at 6 s; the tap at 6 s (just after that batch)
  // starts the next one, which leaves at 12 s with the taps of 6..11 s.
  EXPECT_EQ(likeCounts(), (std::vector<int>{6, 6}));
}

TEST_F(LikeBatching, TheTapFlashFadesAndGrowsOnceAndIsResetAtItsEnd) {
  openAsWatcher();
  EXPECT_FALSE(query.visible(Selector::tag("like_flash")));
  tapLike();
  ui::View* flash = query.find(Selector::tag("like_flash"));
  ASSERT_NE(flash, nullptr) << "the flash shows behind the button";
  const std::int64_t start = host.nowMs();
  EXPECT_NEAR(flash->presentedAlpha(start), 0.25, 1e-9);
  EXPECT_NEAR(flash->presentedScale(start + 150), 1.25, 1e-9);
  EXPECT_NEAR(flash->presentedAlpha(start + 150), 0.125, 1e-9);

  host.advance(200);
  tapLike();  // while it plays: it does not start over
  host.advance(100);
  ASSERT_FALSE(query.visible(Selector::tag("like_flash"))) << "over after 0.3 s";
  EXPECT_DOUBLE_EQ(flash->scale(), 1);
  EXPECT_DOUBLE_EQ(flash->alpha(), 0.25);

  tapLike();
  EXPECT_TRUE(query.visible(Selector::tag("like_flash"))) << "the next tap flashes again";
}

TEST_F(LikeBatching, WithoutALoginATapOnlyAsksToLogIn) {
  for (const Json& user : {Json(nullptr), Json{{"uid", ""}}, Json{{"nickname", "x"}}}) {
    SCOPED_TRACE(user.dump());
    HeadlessHost fresh;
    fresh.properties.user = user;
    PageContext freshPage{fresh};
    OverlayContext freshOverlay{freshPage, registry};
    ActiveLike widget(freshOverlay);
    SceneQuery screen(freshPage.scene);
    widget.show(likeRecord(7));
    ASSERT_TRUE(screen.tap(Selector::image("TULVA_FAVOR_BUTTON")));
    EXPECT_EQ(fresh.toasts(), (std::vector<std::string>{"登录后才能点赞哦～"}));
    EXPECT_TRUE(screen.shows("7")) << "no count changes";
    EXPECT_FALSE(screen.visible(Selector::tag("like_flash")));
    fresh.advance(10000);
    for (const auto& r : fresh.sent()) EXPECT_FALSE(r.url.ends_with(kParticipate));
  }
}

TEST_F(LikeBatching, ABatchDueWhileARequestIsUnansweredWaitsForThatAnswer) {
  openAsWatcher();
  tapLike();
  host.advance(2000);
  ASSERT_EQ(likeCounts(), (std::vector<int>{1}));

  // Two more taps fall due at 4.5 s while the first request has no answer.
  host.advance(500);
  tapLike();
  tapLike();
  host.advance(2000);
  host.advance(10000);
  EXPECT_EQ(likeCounts(), (std::vector<int>{1})) << "never two like requests unanswered";
  EXPECT_EQ(host.findPending(kParticipate)->request.form["count"], 1)
      << "the request in flight keeps its own count";
  EXPECT_EQ(shownTotal(), "3");

  // The answer releases the waiting batch with its own two taps.
  ASSERT_TRUE(host.replyOk(kParticipate, {{"guessStatus", 1}}));
  EXPECT_EQ(likeCounts(), (std::vector<int>{1, 2}));
  ASSERT_TRUE(host.replyOk(kParticipate, {{"guessStatus", 1}}));
  host.advance(10000);
  EXPECT_EQ(likeCounts(), (std::vector<int>{1, 2}));
}

TEST_F(LikeBatching, AFailedBatchGoesAgainAsItWasAndLaterTapsFormBatchesOfTheirOwn) {
  openAsWatcher();
  for (int i = 0; i < 3; ++i) tapLike();
  host.advance(4000);
  tapLike();
  host.advance(2000);  // due while the 3 are in flight
  ASSERT_EQ(likeBatches().size(), 1u);
  const auto [failedId, failedCount] = likeBatches()[0];

  ASSERT_TRUE(host.reply(kParticipate, Json{{"status", 2}}));
  ASSERT_EQ(likeBatches().size(), 2u) << "the waiting batch leaves on its own";
  EXPECT_EQ(likeBatches()[1].second, 1);
  EXPECT_NE(likeBatches()[1].first, failedId);
  ASSERT_TRUE(host.replyOk(kParticipate, {{"guessStatus", 1}}));
  host.advance(10000);
  EXPECT_EQ(likeBatches().size(), 2u) << "the failed batch waits for the next batch due";

  // The next tap's batch falls due: the failed batch goes first, unchanged,
  // and the new tap follows as a batch of its own once it is answered.
  tapLike();
  tapLike();
  host.advance(4000);
  ASSERT_EQ(likeBatches().size(), 3u);
  EXPECT_EQ(likeBatches()[2], std::make_pair(failedId, failedCount));
  ASSERT_TRUE(host.replyOk(kParticipate, {{"guessStatus", 1}}));
  ASSERT_EQ(likeBatches().size(), 4u);
  EXPECT_EQ(likeBatches()[3].second, 2);
  std::set<std::string> ids;
  for (const auto& batch : likeBatches()) ids.insert(batch.first);
  EXPECT_EQ(ids.size(), 3u) << "one id per batch, reused only by the retry";
  EXPECT_EQ(shownTotal(), "6");
}

// The watcher stops tapping while the network is bad: a batch that got no
// answer goes again on its own, with its id, until the service answers; a
// refusal still waits for the next tap.
TEST_F(LikeBatching, AnUnansweredBatchGoesAgainWithoutAnotherTap) {
  openAsWatcher();
  for (int i = 0; i < 3; ++i) tapLike();
  host.advance(4000);
  ASSERT_EQ(likeBatches().size(), 1u);
  const auto first = likeBatches()[0];
  ASSERT_TRUE(host.reply(kParticipate, nullptr, Json{{"message", "no route"}}));
  host.advance(2000);
  ASSERT_EQ(likeBatches().size(), 2u) << "sent again without a tap";
  EXPECT_EQ(likeBatches()[1], first);
  ASSERT_TRUE(host.reply(kParticipate, nullptr, Json{{"message", "no route"}}));
  host.advance(2000);
  ASSERT_EQ(likeBatches().size(), 3u) << "and again, while no answer comes";
  EXPECT_EQ(likeBatches()[2], first);
  ASSERT_TRUE(host.replyOk(kParticipate, {{"guessStatus", 1}, {"count", 3}}));
  host.advance(10000);
  EXPECT_EQ(likeBatches().size(), 3u) << "an answered batch is done";
  EXPECT_EQ(host.activeTimers(), 0u);
}

TEST_F(LikeBatching, ARequestUnansweredFor15SecondsIsSentAgainWithTheNextBatch) {
  openAsWatcher();
  tapLike();
  host.advance(2000);
  tapLike();
  host.advance(2000);  // waits behind the first
  host.advance(10000);
  tapLike();
  host.advance(2000);  // 15 s after the first left: too early to give up
  ASSERT_EQ(likeBatches().size(), 1u);
  tapLike();
  host.advance(2000);
  ASSERT_EQ(likeBatches().size(), 2u) << "taken as lost and sent again";
  EXPECT_EQ(likeBatches()[1], likeBatches()[0]);

  // Whichever copy is answered first settles the batch; the other answer
  // changes nothing, and the waiting taps then leave one batch at a time.
  ASSERT_TRUE(host.replyOk(kParticipate, {{"guessStatus", 1}, {"count", 40}}));
  ASSERT_EQ(likeBatches().size(), 3u);
  ASSERT_TRUE(host.replyOk(kParticipate, {{"guessStatus", 1}, {"count", 7}}));
  EXPECT_EQ(shownTotal(), "40") << "the late copy's answer is not the batch's answer";
  ASSERT_TRUE(host.replyOk(kParticipate, {{"guessStatus", 1}}));
  ASSERT_EQ(likeCounts(), (std::vector<int>{1, 1, 1, 1}));
}

// What each answer to a like request does with its batch of two taps: kept
// (it goes again, as it was, when the next tap's batch falls due) or done.
struct ReplyCase {
  const char* name;
  Json reply;
  Json error;
  bool sentAgain;          // the next request is this batch again, not the next tap's
  const char* totalAfter;  // the total after the answer (the record held 10, +2 taps)
};

TEST_F(LikeBatching, AnswersDecideWhetherTheTapsGoAgain) {
  const std::vector<ReplyCase> cases = {
      {"no reply", nullptr, Json{{"status", 500}}, true, "12"},
      {"not JSON", "<html>502</html>", nullptr, true, "12"},
      {"a JSON text that is no object", "[0]", nullptr, true, "12"},
      {"refused", Json{{"status", 1}, {"msg", "no"}}, nullptr, true, "12"},
      {"status as text", Json{{"status", "0"}, {"data", {{"guessStatus", 1}}}}, nullptr, true,
       "12"},
      {"success without data", Json{{"status", 0}}, nullptr, false, "12"},
      {"success without guessStatus", Json{{"status", 0}, {"data", {{"count", 99}}}}, nullptr,
       false, "12"},
      {"success as text", R"({"status":0,"data":{"guessStatus":1,"count":500}})", nullptr, false,
       "500"},
      {"success with a total", Json{{"status", 0}, {"data", {{"guessStatus", 1}, {"count", 500}}}},
       nullptr, false, "500"},
      {"success with a zero total",
       Json{{"status", 0}, {"data", {{"guessStatus", 1}, {"count", 0}}}}, nullptr, false, "12"},
      {"success with a wrong-typed total",
       Json{{"status", 0}, {"data", {{"guessStatus", 2}, {"count", {{"n", 1}}}}}}, nullptr, false,
       "12"},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessHost fresh;
    PageContext freshPage{fresh};
    OverlayContext freshOverlay{freshPage, registry};
    ActiveLike widget(freshOverlay);
    SceneQuery screen(freshPage.scene);
    widget.show(likeRecord(10));
    ASSERT_TRUE(screen.tap(Selector::image("TULVA_FAVOR_BUTTON")));
    ASSERT_TRUE(screen.tap(Selector::image("TULVA_FAVOR_BUTTON")));
    fresh.advance(4000);
    const auto* first = fresh.findPending(kParticipate);
    ASSERT_NE(first, nullptr);
    const auto firstId = first->request.form["batchId"];
    ASSERT_TRUE(fresh.reply(kParticipate, c.reply, c.error));
    EXPECT_TRUE(screen.shows(c.totalAfter)) << screen.screenText();

    ASSERT_TRUE(screen.tap(Selector::image("TULVA_FAVOR_BUTTON")));
    fresh.advance(2000);
    const auto* next = fresh.findPending(kParticipate);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->request.form["count"], c.sentAgain ? 2 : 1);
    EXPECT_EQ(next->request.form["batchId"] == firstId, c.sentAgain);
  }
}

TEST_F(LikeBatching, ClosingWithThreePendingTapsSendsThemAsOneRequest) {
  openAsWatcher();
  for (int i = 0; i < 3; ++i) tapLike();
  like->onDestroy();
  EXPECT_EQ(likeCounts(), (std::vector<int>{3})) << "sent at once, not at the 2-s mark";
  EXPECT_EQ(registry.calls, (std::vector<std::pair<int, std::string>>{{4, "like1"}}));
  host.advance(10000);
  EXPECT_EQ(likeCounts(), (std::vector<int>{3}));
  ASSERT_TRUE(host.reply(kParticipate, Json{{"status", 1}}))
      << "the flush can be answered; its answer changes nothing";
  host.advance(10000);
  EXPECT_EQ(likeCounts(), (std::vector<int>{3}));
}

TEST_F(LikeBatching, ClosingSendsEveryBatchTheServiceMayLackEachWithItsOwnId) {
  openAsWatcher();
  tapLike();
  host.advance(2000);  // 1 in flight
  tapLike();
  tapLike();
  host.advance(4000);  // 2 fell due behind it and wait
  tapLike();           // 1 pending
  like->onDestroy();
  const auto batches = likeBatches();
  ASSERT_EQ(likeCounts(), (std::vector<int>{1, 1, 2, 1}));
  EXPECT_EQ(batches[1], batches[0])
      << "the one in flight again: its id keeps it from counting twice";
  EXPECT_NE(batches[2].first, batches[0].first);
  EXPECT_NE(batches[3].first, batches[2].first);
}

TEST_F(LikeBatching, ClosingWithoutPendingTapsSendsNothing) {
  openAsWatcher();
  tapLike();
  host.advance(2000);
  ASSERT_TRUE(host.replyOk(kParticipate, {{"guessStatus", 1}}));
  like->onDestroy();
  EXPECT_EQ(likeCounts(), (std::vector<int>{1}));
}

}  // namespace
}  // namespace tulva::overlay::like_test
