/*
 * Plays a watcher against the vote panel on a scripted host and checks what is shown, sent and
 * cached. A pushed tag opens the vote, the panel asks for the watcher's view, and that answer
 * decides between the price with tappable options and the results. A tap sends the vote; its
 * reply, later syncs and the end push then change the counts and the status line. A reply answers
 * a request already sent, so open() comes before watcherSays(), and a tap before a vote reply.
 * markSent() keeps earlier requests out of sentTo().
 */
#include "vote_fixture.h"

namespace tulva::overlay::testing {
namespace {

constexpr const char* kVoted = "已投票,感谢你宝贵的一票";

// A logged-in watcher with a token; the vote arrives by its create message.
class VoteWatcher : public VoteTest {
 protected:
  // The token goes straight into the cache, so the tests do not rest on the watcher info reply,
  // which is answered with status 1. markSent() comes last so that start-up requests are not
  // counted by the tests.
  void SetUp() override {
    showWatcher();
    host.reply(kWatcherInfo, Json{{"status", 1}});
    host.presetCache(keys::TULVA_ACTIVE_USER_WATCHER_TOKEN, "wt");
    markSent();
  }
  // The last argument is the price: 10 here comes back in the status line as "10萤币/票".
  void open(const Json& tag = voteTag("t1", {1, 2}, 1, 10)) { push("hy_CreateStreamerTag", tag); }
  // A value of 1 means the watcher can still vote, 2 that the vote is already counted. A failed
  // assertion in here leaves just this helper, not the calling test.
  void watcherSays(int isParticipated, const std::vector<int>& counts = {1, 2}) {
    Json options = Json::array();
    for (int c : counts) options.push_back({{"count", c}});
    ASSERT_TRUE(
        host.replyOk(kWatcherView, {{"isParticipated", isParticipated}, {"options", options}}));
  }
};

TEST_F(VoteWatcher, AsksForTheWatchersViewWithTheCachedToken) {
  open();
  const auto view = sentTo(kWatcherView);
  ASSERT_EQ(view.size(), 1u);
  EXPECT_EQ(view[0].form.dump(), R"({"_id":"t1","watcher_token":"wt"})");
  EXPECT_EQ(statusLine(), "") << "nothing to say until the service answers";
  EXPECT_TRUE(resultOf(1).empty());
}

// Without a token no view is requested, so the panel cannot know whether the watcher has voted. It
// shows the title but neither a price nor tappable options.
TEST_F(VoteWatcher, WithoutATokenThePanelStaysMute) {
  host.presetCache(keys::TULVA_ACTIVE_USER_WATCHER_TOKEN, std::nullopt);
  open();
  EXPECT_TRUE(sentTo(kWatcherView).empty());
  EXPECT_TRUE(shows("今晚吃什么"));
  EXPECT_EQ(statusLine(), "");
  tap("A");
  EXPECT_TRUE(sentTo(kParticipate).empty()) << "options are not tappable";
}

TEST_F(VoteWatcher, BeforeTheVoteShowsThePriceAndVotingShowsTheResults) {
  open();
  watcherSays(1);
  EXPECT_EQ(statusLine(), "10萤币/票");
  EXPECT_TRUE(resultOf(1).empty()) << "counts stay hidden before the vote";

  ASSERT_TRUE(tap("B"));
  const auto votes = sentTo(kParticipate);
  ASSERT_EQ(votes.size(), 1u);
  // Comparing the dump pins field order and types as well as values: the ids are strings, while
  // optionIdx is a number counted from 0, so B is 1.
  EXPECT_EQ(votes[0].form.dump(),
            R"({"_id":"t1","platformId":"100","roomId":"200","uid":"u1","optionIdx":1})");
  EXPECT_TRUE(vote().voteLoading());

  // The clock moves between the tap and the reply, so the marker checked below must hold the time
  // of the reply, cut to whole seconds, and not the time of the tap.
  host.setNow(kNowMs + 5500);
  // Counts of 1 and 3 make a total of 4, hence 25% and 75%. They differ from the opening counts 1
  // and 2, which proves that the reply's counts are the ones shown.
  ASSERT_TRUE(host.replyOk(kParticipate, {{"options", {{{"count", 1}}, {{"count", 3}}}}}));
  EXPECT_FALSE(vote().voteLoading());
  EXPECT_EQ(statusLine(), kVoted);
  EXPECT_EQ(results(2), (std::vector<std::string>{"25%", "75%"}));
  EXPECT_EQ(host.cacheRead("huyu_vote_t1_u1"), std::to_string((kNowMs + 5500) / 1000));
  EXPECT_EQ(vote().isParticipated(), 2);
  markSent();
  tap("A");
  EXPECT_TRUE(sentTo(kParticipate).empty()) << "one vote per watcher";
}

// No reply is given, so the first request stays pending and must block a tap on either option.
TEST_F(VoteWatcher, ASecondTapDuringAPendingVoteSendsNothing) {
  open();
  watcherSays(1);
  tap("A");
  tap("B");
  tap("A");
  EXPECT_EQ(sentTo(kParticipate).size(), 1u);
}

TEST_F(VoteWatcher, TheServiceSaysAlreadyVoted) {
  open();
  // 4 of 4 votes gives 100% and 0%. The view alone is enough to show the results; no tap is
  // needed.
  watcherSays(2, {4, 0});
  EXPECT_EQ(statusLine(), kVoted);
  EXPECT_EQ(results(2), (std::vector<std::string>{"100%", "0%"}));
  EXPECT_TRUE(sentTo(kStreamerView).empty()) << "no streamer token on a watcher's phone";
}

TEST_F(VoteWatcher, AVoteAfterWhichTheCountsAreRefreshedWhenAStreamerTokenIsCached) {
  // The streamer token must be cached before the view is answered, because that answer is what
  // sets off the refresh. The refreshed counts 9 and 1 then replace the view's 1 and 2.
  host.presetCache(keys::TULVA_CONFIG_STREAMER_TOKEN, "st");
  open();
  watcherSays(2);
  const auto refresh = sentTo(kStreamerView);
  ASSERT_EQ(refresh.size(), 1u);
  EXPECT_EQ(refresh[0].form.dump(), R"({"_id":"t1","streamer_token":"st"})");
  ASSERT_TRUE(host.replyOk(kStreamerView, {{"options", {{{"count", 9}}, {{"count", 1}}}}}));
  EXPECT_EQ(results(2), (std::vector<std::string>{"90%", "10%"}));
}

TEST_F(VoteWatcher, NotEnoughCurrencyAsksToRechargeAndKeepsTheOptionsTappable) {
  open();
  watcherSays(1);
  tap("A");
  // Status 1 on a vote means too little currency: the price stays in the message, no marker is
  // written, and the pending state ends so that the next tap sends again.
  ASSERT_TRUE(host.reply(kParticipate, Json{{"status", 1}}));
  EXPECT_EQ(statusLine(), "请先充值,10萤币/票");
  EXPECT_TRUE(resultOf(1).empty());
  markSent();
  tap("A");
  EXPECT_EQ(sentTo(kParticipate).size(), 1u);
  EXPECT_FALSE(host.cacheRead("huyu_vote_t1_u1"));
}

// The cases share one open panel, so each starts from what the one before left behind. If a
// failure left the vote loading, the next case's tap would send nothing and fail there.
TEST_F(VoteWatcher, AFailedVoteLeavesThePanelAsItWasAndAllowsAnotherTap) {
  const struct {
    const char* what;
    Json reply;
    Json error;
  } cases[] = {
      {"not JSON", Json("<html>500</html>"), nullptr},
      {"another status",
       Json{{"status", 3}, {"data", {{"options", {{{"count", 9}}, {{"count", 9}}}}}}}, nullptr},
      {"no reply", nullptr, Json{{"status", 500}}},
      {"status of the wrong kind", Json{{"status", "0"}}, nullptr},
  };
  open();
  watcherSays(1);
  for (const auto& c : cases) {
    markSent();
    ASSERT_TRUE(tap("A")) << c.what;
    ASSERT_EQ(sentTo(kParticipate).size(), 1u) << c.what;
    ASSERT_TRUE(host.reply(kParticipate, c.reply, c.error)) << c.what;
    EXPECT_EQ(statusLine(), "10萤币/票") << c.what;
    EXPECT_TRUE(resultOf(1).empty()) << c.what;
    EXPECT_FALSE(vote().voteLoading()) << c.what;
  }
}

// The reply to a vote the service counted is lost; the watcher taps again
// and the service refuses the second vote. The screen must come to show
// what the service holds, not offer the options for ever.
TEST_F(VoteWatcher, ARefusedRepeatVoteShowsWhatTheServiceHolds) {
  const struct {
    const char* what;
    int isParticipated;
    const char* status;
    std::vector<std::string> results;
  } cases[] = {
      {"the lost vote was counted", 2, kVoted, {"75%", "25%"}},
      {"no vote was counted", 1, "10萤币/票", {"", ""}},
  };
  // Each case loads again and repeats the fixture's setup, so that neither the counted vote nor
  // the token of the previous case plays a part.
  for (const auto& c : cases) {
    load();
    showWatcher();
    host.presetCache(keys::TULVA_ACTIVE_USER_WATCHER_TOKEN, "wt");
    open();
    watcherSays(1);
    tap("A");
    ASSERT_TRUE(host.reply(kParticipate, nullptr, Json{{"message", "reply lost"}})) << c.what;
    EXPECT_EQ(statusLine(), "10萤币/票") << c.what;
    // Marking here makes the later check count just the view request that follows the refusal, not
    // the one sent when the vote opened.
    markSent();
    tap("A");
    ASSERT_TRUE(host.reply(kParticipate, Json{{"status", 409}, {"message", "已投票"}})) << c.what;
    ASSERT_EQ(sentTo(kWatcherView).size(), 1u) << c.what << ": the refusal asks the service";
    // The same counts, 3 and 1, are sent in both cases. They show as 75% and 25% when the service
    // says 2, and stay hidden when it says 1.
    watcherSays(c.isParticipated, {3, 1});
    EXPECT_EQ(statusLine(), c.status) << c.what;
    EXPECT_EQ(results(2), c.results) << c.what;
  }
}

TEST_F(VoteWatcher, AnUnusableWatchersViewChangesNothing) {
  // In turn: not an object, a failing status, data that is not an object, and isParticipated given
  // as text. The last shows that "2" is not taken for the number 2.
  const Json cases[] = {Json("nope"), Json{{"status", 1}}, Json{{"status", 0}, {"data", "x"}},
                        Json{{"status", 0}, {"data", {{"isParticipated", "2"}}}}};
  for (const Json& reply : cases) {
    load();
    showWatcher();
    host.presetCache(keys::TULVA_ACTIVE_USER_WATCHER_TOKEN, "wt");
    markSent();
    open();
    ASSERT_TRUE(host.reply(kWatcherView, reply)) << reply.dump();
    EXPECT_EQ(statusLine(), "") << reply.dump();
    tap("A");
    EXPECT_TRUE(sentTo(kParticipate).empty()) << reply.dump();
  }
}

// The price is a Json value so that one table can hold whole, fractional and absent prices.
struct PriceCase {
  Json price;  // null: the record has none
  const char* shown;
};

TEST_F(VoteWatcher, AGuestSeesThePriceAndIsAskedToLogIn) {
  const PriceCase cases[] = {
      {10, "10萤币/票"}, {0, "免费投票"}, {nullptr, "免费投票"}, {0.5, "0.5萤币/票"}};
  // The user is cleared before load(), so each page starts as a guest. The price then comes from
  // the tag itself, since no view is requested.
  host.properties.user = nullptr;
  for (const PriceCase& c : cases) {
    load();
    showWatcher();
    markSent();
    open(voteTag("t1", {0, 0}, 1, c.price));
    EXPECT_TRUE(sentTo(kWatcherView).empty());
    EXPECT_EQ(statusLine(), c.shown) << c.price.dump();
    tap("A");
    EXPECT_EQ(statusLine(), "请先登录后再参与投票");
    EXPECT_TRUE(sentTo(kParticipate).empty());
  }
}

TEST_F(VoteWatcher, LiveCountsShowOnlyAfterTheVote) {
  open();
  watcherSays(1);
  // Counts of 5 and 5 would show as 50% each if a sync could reveal results before the vote.
  push("hy_SyncTagData", voteTag("t1", {5, 5}));
  EXPECT_TRUE(resultOf(1).empty()) << "before the vote: hidden";

  tap("A");
  host.replyOk(kParticipate, {{"options", {{{"count", 1}}, {{"count", 1}}}}});
  ASSERT_EQ(results(2), (std::vector<std::string>{"50%", "50%"}));

  push("hy_SyncTagData", voteTag("t1", {1, 3}));
  EXPECT_EQ(results(2), (std::vector<std::string>{"25%", "75%"}));

  // Counts of 9 and 0 would turn the results into 100% and 0%, so the unchanged 25% and 75% prove
  // that the sync was dropped. The next checks use the same contrast.
  Json deleted = voteTag("t1", {9, 0});
  deleted["isDeleted"] = true;
  push("hy_SyncTagData", deleted);
  EXPECT_EQ(results(2), (std::vector<std::string>{"25%", "75%"})) << "a deleted sync is ignored";

  push("hy_SyncTagData", voteTag("t1", {9, 0, 1}));
  push("hy_SyncTagData", voteTag("t1", {9}));
  EXPECT_EQ(results(2), (std::vector<std::string>{"25%", "75%"}))
      << "lists of another length copy nothing";

  push("hy_SyncTagData", voteTag("t7", {9, 0}));
  EXPECT_EQ(results(2), (std::vector<std::string>{"25%", "75%"})) << "another vote's counts";

  // A sync without an id is applied to the vote on screen. Its 2 and 2 move the results from 25%
  // and 75% to 50% each, so the change is visible.
  Json noId = voteTag("", {2, 2});
  noId.erase("_id");
  push("hy_SyncTagData", noId);
  EXPECT_EQ(results(2), (std::vector<std::string>{"50%", "50%"})) << "a sync that names no vote";
}

TEST_F(VoteWatcher, MinimiseAndRestore) {
  open();
  watcherSays(1);
  ASSERT_TRUE(tapImage("TULVA_ICON_VOTE_ZOOM_OUT"));
  EXPECT_FALSE(shows("今晚吃什么"));
  EXPECT_TRUE(query->visible(Selector::image("TULVA_ICON_VOTE_HOT_POINT")));
  ASSERT_TRUE(tapImage("TULVA_ICON_VOTE_HOT_POINT"));
  EXPECT_TRUE(shows("今晚吃什么"));
  EXPECT_FALSE(query->visible(Selector::image("TULVA_ICON_VOTE_HOT_POINT")));
}

// The watcher has not voted, yet the end reveals the counts. The tie at 3 crowns both options,
// which crowned() numbers from 1. An ended panel cannot be minimised, and closing it resets
// isParticipated to -1.
TEST_F(VoteWatcher, AnEndWhileMinimisedBringsThePanelBackEnded) {
  open();
  watcherSays(1);
  tapImage("TULVA_ICON_VOTE_ZOOM_OUT");
  Json ended = voteTag("t1", {3, 3});
  ended["isDeleted"] = true;
  push("hy_RemoveStreamerTag", ended);
  EXPECT_TRUE(shows("今晚吃什么"));
  EXPECT_EQ(statusLine(), "已结束");
  EXPECT_EQ(crowned(), (std::vector<int>{1, 2}));
  EXPECT_EQ(results(2), (std::vector<std::string>{"50%", "50%"}))
      << "final counts show to everyone";
  EXPECT_FALSE(query->visible(Selector::image("TULVA_ICON_VOTE_ZOOM_OUT")));
  markSent();
  tap("A");
  EXPECT_TRUE(sentTo(kParticipate).empty()) << "an ended vote takes no votes";
  tapImage("TULVA_ICON_VOTE_CLOSE");
  EXPECT_FALSE(shows("今晚吃什么"));
  EXPECT_EQ(vote().isParticipated(), -1);
}

TEST_F(VoteWatcher, AnEndForAnotherVoteLeavesTheShownOneRunning) {
  open();
  watcherSays(1);
  Json ended = voteTag("t9", {3, 3});
  ended["isDeleted"] = true;
  push("hy_RemoveStreamerTag", ended);
  EXPECT_EQ(statusLine(), "10萤币/票");
  EXPECT_TRUE(crowned().empty());
}

// The late reply may update the counts but not the state: 3 and 1 from the end push become 4 and
// 1, so 80% and 20%, while the status stays ended and option 1 keeps the crown.
TEST_F(VoteWatcher, AVoteAnsweredAfterTheEndKeepsTheEndedState) {
  open();
  watcherSays(1);
  tap("A");
  Json ended = voteTag("t1", {3, 1});
  ended["isDeleted"] = true;
  push("hy_RemoveStreamerTag", ended);
  host.replyOk(kParticipate, {{"options", {{{"count", 4}}, {{"count", 1}}}}});
  EXPECT_EQ(statusLine(), "已结束");
  EXPECT_EQ(results(2), (std::vector<std::string>{"80%", "20%"}));
  EXPECT_EQ(crowned(), std::vector<int>{1});
}

TEST_F(VoteWatcher, LateAnswersAfterTheWidgetClosedAreHarmless) {
  open();
  watcherSays(1);
  tap("A");
  push("hy_CreateStreamerTag",
       Json{{"_id", "d1"}, {"t", 2}, {"ads", {{"t", 2}}}});  // closes the vote
  ASSERT_FALSE(shows("今晚吃什么"));
  // Drops the events recorded so far, so that the empty list below speaks for the late reply
  // alone.
  host.takeEvents();
  ASSERT_TRUE(host.replyOk(kParticipate, {{"options", {{{"count", 1}}, {{"count", 0}}}}}));
  EXPECT_FALSE(host.cacheRead("huyu_vote_t1_u1")) << "no marker for a closed vote";
  EXPECT_TRUE(host.takeEvents().empty());
  EXPECT_TRUE(query->screen().empty()) << screen();
}

TEST_F(VoteWatcher, AWatchersViewForAVoteThatWasReplacedIsNotApplied) {
  open();
  // Price 0 gives the second vote a status line of its own. The first vote's answer says 2, which
  // would show the voted text if it were applied to the wrong vote.
  Json second = voteTag("t2", {0, 0}, 1, 0);
  second["ads"]["title"] = "第二个";
  push("hy_CreateStreamerTag", second);
  // The first vote's view arrives first.
  watcherSays(2, {7, 7});
  EXPECT_EQ(statusLine(), "");
  watcherSays(1, {0, 0});
  EXPECT_EQ(statusLine(), "免费投票");
}

// The limit itself is kept: a marker 86400 seconds old stays, and one second more removes it. The
// markers are cached before open() because the sweep runs when the vote is shown.
TEST_F(VoteWatcher, ExpiredMarkersAreSweptAtShow) {
  host.presetCache("huyu_vote_old_u1", std::to_string(kNowMs / 1000 - 86401));
  host.presetCache("huyu_vote_new_u1", std::to_string(kNowMs / 1000 - 86400));
  open();
  EXPECT_FALSE(host.cacheRead("huyu_vote_old_u1"));
  EXPECT_TRUE(host.cacheRead("huyu_vote_new_u1"));
}

}  // namespace
}  // namespace tulva::overlay::testing
