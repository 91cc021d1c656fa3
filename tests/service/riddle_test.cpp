// The riddle: judged by the service, ended by the streamer or by the service
// at 50 right guessers, followed by a draw among the right guessers.
#include <set>

#include "service_suite.h"

namespace tulva::test {
namespace {

// Plays riddles from publication to draw and checks the replies, the pushed messages and the
// stored record. Watchers guess while riddleStatus is 1; it turns 2 when the streamer ends
// guessing or the fiftieth right guesser arrives, and only then can a draw be made. In replies,
// guessStatus 2 means right and 1 wrong, count grows with each accepted guess, and guessCount
// counts distinct right guessers.
class Riddle : public ServiceSuite {
 protected:
  Reply guess(const std::string& uid, const std::string& id, const std::string& answer) {
    return participate(uid, id, {{"userAnswer", answer}});
  }
  // Adds prefix0 to prefix(n-1), each with the uid as nickname. It returns void because ASSERT
  // needs that, and a failed ASSERT leaves only this helper, not the calling test.
  static void addWatchers(const std::string& prefix, int n) {
    for (int i = 0; i < n; ++i) {
      Reply added = admin("add_watcher", {{"uid", prefix + std::to_string(i)},
                                          {"nickname", prefix + std::to_string(i)},
                                          {"balance", "100"}});
      ASSERT_EQ(added.status(), 0) << added.body;
    }
  }
};

TEST_F(Riddle, TheAnswerIsJudgedTrimmedAndOnlyTheFirstRightGuessCounts) {
  Reply published = streamerCall("streamer/hy_tag/post_specific", {{"ads", resource("riddle")}});
  ASSERT_EQ(published.status(), 0);
  std::string id = published.data()["_id"];
  EXPECT_EQ(published.data()["ads"]["riddleAnswer"], "告");  // the streamer sees the answer
  EXPECT_EQ(published.data()["riddleStatus"], 1);

  struct Case {
    std::string uid;
    std::string answer;
    int guessStatus;
    int guessCount;
  };
  // The order matters, as all cases hit the same riddle and the expected guessCount builds up: 0,
  // 1, 1, 2, 2. The blanks include a tab and full-width spaces. The last answer contains the right
  // one twice and is still wrong, so the whole trimmed text has to match.
  std::vector<Case> cases = {
      {"watcher1", "牛", 1, 0},
      {"watcher1", "  告\t", 2, 1},
      {"watcher1", "告", 2, 1},  // a second right guess adds no right guesser
      {"watcher2", "\xE3\x80\x80告\xE3\x80\x80", 2, 2},
      {"watcher3", "告告", 1, 2},
  };
  int guesses = 0;
  for (const auto& c : cases) {
    Reply reply = guess(c.uid, id, c.answer);
    ++guesses;
    ASSERT_EQ(reply.status(), 0) << c.answer << ": " << reply.body;
    EXPECT_EQ(reply.data()["guessStatus"], c.guessStatus) << c.answer;
    EXPECT_EQ(reply.data()["guessCount"], c.guessCount) << c.answer;
    // Unlike guessCount, this rises on wrong and repeated guesses too, reaching 5 after the last
    // case.
    EXPECT_EQ(reply.data()["count"], guesses) << c.answer;
  }
  // An answer that is empty after trimming is refused as a bad request instead of being judged
  // wrong.
  EXPECT_EQ(guess("watcher4", id, "   ").status(), 400);

  Reply result =
      http().post("/api/v2/hy_streamer_tag/get_interaction_result",
                  {{"_id", id}, {"watcher_token", watcherToken("watcher2")}}, session("watcher2"));
  ASSERT_EQ(result.status(), 0) << result.body;
  EXPECT_EQ(result.data()["guessStatus"], 2);
  EXPECT_EQ(result.data()["guessCount"], 2);
  ASSERT_EQ(result.data()["guessUserList"].size(), 2u);
  EXPECT_EQ(result.data()["guessUserList"][0]["nickname"], "小鱼");
  // Asks with a uid instead of a watcher_token. The guessStatus belongs to the watcher who asks,
  // so watcher3 sees 1 where watcher2 saw 2.
  Reply wrongOne = http().post("/api/v2/hy_streamer_tag/get_interaction_result",
                               {{"_id", id}, {"uid", "watcher3"}}, session("watcher3"));
  EXPECT_EQ(wrongOne.data()["guessStatus"], 1);
}

TEST_F(Riddle, WatchersNeverReceiveTheAnswer) {
  // Subscribes before publishing, or the create message could pass before anyone listens.
  PushSubscriber push(broker(), "tulva/room/200");
  std::string id = publish(resource("riddle"));
  auto create = push.waitFor([&](const json& m) { return m["msg"].value("_id", "") == id; });
  ASSERT_TRUE(create);
  EXPECT_FALSE((*create)["msg"]["ads"].contains("riddleAnswer"));
  EXPECT_EQ((*create)["msg"]["ads"]["riddleTips"], "一口咬掉牛尾巴");
  // The answer has to be stripped from each route to a watcher: the push, this document and the
  // view call below.
  Reply document = http().get("/cdn/tags/" + id + ".json");
  ASSERT_EQ(document.http, 200);
  EXPECT_FALSE(document.envelope["ads"].contains("riddleAnswer"));
  Reply view = http().post("/api/v2/hy_streamer_tag/get_specific", {{"_id", id}});
  EXPECT_FALSE(view.data()["ads"].contains("riddleAnswer"));
}

TEST_F(Riddle, TheStreamerEndsGuessingThenDrawsOnceAmongTheRightGuessers) {
  PushSubscriber push(broker(), "tulva/room/200");
  std::string id = publish(resource("riddle"));
  // Seven right guesses and one wrong give the numbers checked later: count 8, guessCount 7.
  for (int i = 1; i <= 7; ++i)
    ASSERT_EQ(guess("watcher" + std::to_string(i), id, "告").status(), 0);
  ASSERT_EQ(guess("watcher8", id, "错").status(), 0);

  // Drawing before the end is refused; the end is a state change, not a close.
  EXPECT_EQ(streamerCall("streamer/hy_tag/set_specific_reward",
                         {{"_id", id}, {"title", "奖"}, {"count", "3"}})
                .status(),
            409);
  EXPECT_EQ(
      streamerCall("streamer/hy_tag/modify_specific", {{"_id", id}, {"tagStatus", "3"}}).status(),
      400);
  Reply ended = streamerCall("streamer/hy_tag/modify_specific", {{"_id", id}, {"tagStatus", "2"}});
  ASSERT_EQ(ended.status(), 0) << ended.body;
  EXPECT_EQ(ended.data()["riddleStatus"], 2);
  EXPECT_EQ(ended.data()["isDeleted"], false);
  // Matches on id, state and guessCount together, so messages about other tags or about earlier
  // guesses are passed over.
  EXPECT_TRUE(push.waitFor([&](const json& m) {
    return m.value("type", "") == "hy_SyncTagData" && m["msg"].value("_id", "") == id &&
           m["msg"].value("riddleStatus", 0) == 2 && m["msg"].value("guessCount", 0) == 7;
  }));
  EXPECT_EQ(guess("watcher1", id, "告").status(), 409);

  Reply poll = streamerCall("streamer/hy_tag/get_specific_participant", {{"_id", id}});
  ASSERT_EQ(poll.status(), 0) << poll.body;
  EXPECT_EQ(poll.data()["t"], 3);
  EXPECT_EQ(poll.data()["count"], 8);
  EXPECT_EQ(poll.data()["guessCount"], 7);
  EXPECT_EQ(poll.data()["guessUserList"].size(), 7u);

  Fields reward = {{"_id", id}, {"title", "签名照"}, {"count", "3"}};
  Reply drawn = streamerCall("streamer/hy_tag/set_specific_reward", reward);
  ASSERT_EQ(drawn.status(), 0) << drawn.body;
  ASSERT_TRUE(drawn.data().is_array());
  ASSERT_EQ(drawn.data().size(), 3u);
  // A set drops repeats, so three distinct nicknames show that nobody was drawn twice.
  std::set<std::string> winners;
  for (const auto& person : drawn.data()) {
    winners.insert(person["nickname"].get<std::string>());
    EXPECT_TRUE(person.contains("avatar"));
  }
  EXPECT_EQ(winners.size(), 3u);
  EXPECT_EQ(winners.count("空空"), 0u) << "watcher8 guessed wrong and cannot win";

  // A retried request, even with other numbers, returns the same draw.
  Reply retried = streamerCall("streamer/hy_tag/set_specific_reward",
                               {{"_id", id}, {"title", "x"}, {"count", "5"}});
  EXPECT_EQ(retried.data(), drawn.data());

  // The draw is what closes the riddle: watchers get the removal, with the prize title and
  // winners, only after it.
  auto remove = push.waitFor([&](const json& m) {
    return m.value("type", "") == "hy_RemoveStreamerTag" && m["msg"].value("_id", "") == id;
  });
  ASSERT_TRUE(remove);
  EXPECT_EQ((*remove)["msg"]["t"], 3);
  EXPECT_EQ((*remove)["msg"]["rewardsTitle"], "签名照");
  EXPECT_EQ((*remove)["msg"]["winner"].size(), 3u);

  // With option_idx 1 this returns the three drawn winners, not all seven right guessers.
  Reply lucky =
      streamerCall("streamer/hy_tag/get_reward_user_list", {{"_id", id}, {"option_idx", "1"}});
  ASSERT_EQ(lucky.status(), 0);
  EXPECT_FALSE(lucky.data().contains("t"));
  EXPECT_EQ(lucky.data()["participants"].size(), 3u);
  Reply record = streamerCall("streamer/hy_tag/get_specific", {{"_id", id}});
  EXPECT_EQ(record.data()["rewardsTitle"], "签名照");
}

TEST_F(Riddle, DrawsAreSpreadOverAllRightGuessers) {
  // Over many riddles with 6 right guessers and one prize each, every guesser
  // wins sometimes; a draw stuck on the first or last would fail here.
  std::map<std::string, int> wins;
  for (int round = 0; round < 24; ++round) {
    std::string id = publish(resource("riddle"));
    for (int i = 1; i <= 6; ++i) guess("watcher" + std::to_string(i), id, "告");
    streamerCall("streamer/hy_tag/modify_specific", {{"_id", id}, {"tagStatus", "2"}});
    Reply drawn = streamerCall("streamer/hy_tag/set_specific_reward",
                               {{"_id", id}, {"title", "t"}, {"count", "1"}});
    // Stops before index 0 is read from an empty draw.
    ASSERT_EQ(drawn.data().size(), 1u);
    wins[drawn.data()[0]["nickname"]]++;
  }
  // A fair draw misses this bound very rarely: at most 20 triples times (1/2)^24, about one run in
  // 800,000.
  EXPECT_GE(wins.size(), 4u) << "24 one-prize draws among 6 should reach at least 4 of them";
}

TEST_F(Riddle, TheServiceEndsGuessingAtFiftyRightGuessers) {
  // Of the 51, guesser0 to guesser48 keep the riddle open, guesser49 ends it and guesser50 finds
  // it closed.
  addWatchers("guesser", 51);
  std::string id = publish(resource("riddle"));
  for (int i = 0; i < 49; ++i)
    ASSERT_EQ(guess("guesser" + std::to_string(i), id, "告").data()["riddleStatus"], 1);
  // The reply to the fiftieth guess already carries the ended state, so no further call is needed
  // to learn of it.
  Reply fiftieth = guess("guesser49", id, "告");
  EXPECT_EQ(fiftieth.data()["guessCount"], 50);
  EXPECT_EQ(fiftieth.data()["riddleStatus"], 2);
  EXPECT_EQ(guess("guesser50", id, "告").status(), 409);

  // Pages of right guessers follow the `_id` cursor without gaps or repeats.
  std::set<std::string> seen;
  std::string cursor;
  // The limit of ten pages stops a cursor that never advances from looping forever. Normally the
  // loop ends at the first empty page.
  for (int page = 0; page < 10; ++page) {
    Fields form = {{"_id", id}, {"option_idx", "0"}};
    if (!cursor.empty()) form.push_back({"final_id", cursor});
    Reply reply = streamerCall("streamer/hy_tag/get_specific_participant", form);
    ASSERT_EQ(reply.status(), 0) << reply.body;
    const json& persons = reply.data()["guessUserList"];
    if (persons.empty()) break;
    // insert reports false for an id already seen, which catches a person repeated across pages;
    // the total of 50 afterwards catches gaps.
    for (const auto& p : persons) EXPECT_TRUE(seen.insert(p["_id"].get<std::string>()).second);
    // Copied into a string because persons refers into reply, which is gone in the next round.
    cursor = persons.back()["_id"];
  }
  EXPECT_EQ(seen.size(), 50u);
  // A cursor that is no valid id is refused, not treated as the start of the list.
  EXPECT_EQ(
      streamerCall("streamer/hy_tag/get_specific_participant", {{"_id", id}, {"final_id", "abc"}})
          .status(),
      400);
}

}  // namespace
}  // namespace tulva::test
