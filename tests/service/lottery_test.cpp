// The lottery page's description and the platform-run draw.
#include <set>

#include "service_suite.h"

namespace tulva::test {
namespace {

class Lottery : public ServiceSuite {
 protected:
  Reply draw(const std::string& uid) {
    return http().get("/tulva/draw", uid.empty() ? "" : session(uid));
  }
};

TEST_F(Lottery, TheDescriptionIsSeenThroughTheWatchersOwnLevelsAndBalance) {
  watcherToken("watcher1");  // the watcher is in room 200
  Reply seen = draw("watcher1");
  ASSERT_EQ(seen.status(), 0) << seen.body;
  const json& d = seen.data();
  EXPECT_EQ(d["title"], "幸运抽奖");
  EXPECT_EQ(d["isAnchor"], false);
  EXPECT_EQ(d["isLogin"], true);
  EXPECT_EQ(d["lotteryMethod"], 2);
  EXPECT_GT(d["lotteryAfterMillisecond"].get<std::int64_t>(), 0);
  EXPECT_LE(d["lotteryAfterMillisecond"].get<std::int64_t>(), 5 * 60 * 1000);
  EXPECT_EQ(d["participatePrice"], 10);
  EXPECT_EQ(d["participateCondition"]["level"], 5);
  EXPECT_EQ(d["userLevel"], 8);
  EXPECT_EQ(d["medalLevel"], 4);
  EXPECT_EQ(d["attention"], true);
  EXPECT_TRUE(d["currentMoney"].is_number());
  EXPECT_TRUE(d["winners"].is_array());

  Reply anonymous = draw("");
  ASSERT_EQ(anonymous.status(), 0);
  EXPECT_EQ(anonymous.data()["isLogin"], false);
  Reply streamer = draw("streamer1");
  EXPECT_EQ(streamer.data()["isAnchor"], true);
}

TEST_F(Lottery, ACountdownLotteryIsDrawnOnceAmongEligibleWatchersWhenDue) {
  for (int i = 1; i <= 8; ++i) watcherToken("watcher" + std::to_string(i));
  Reply created = admin("create_lottery", {{"roomId", "200"},
                                           {"title", "十级抽奖"},
                                           {"lotteryMethod", "2"},
                                           {"delayMs", "300"},
                                           {"participatePrice", "1"},
                                           {"mark", "1"},
                                           {"level", "10"},
                                           {"winnerAmount", "2"}});
  ASSERT_EQ(created.status(), 0) << created.body;
  std::string id = created.data()["_id"];

  json described;
  for (int i = 0; i < 60; ++i) {  // the draw runs within about a second of the due time
    described = draw("watcher2").data();
    if (!described["winners"].empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(described["_id"], id);
  ASSERT_EQ(described["winners"].size(), 2u);
  EXPECT_EQ(described["lotteryAfterMillisecond"], 0);
  // Level 10 or more, following and able to pay: watcher2, watcher5 and watcher7
  // (watcher8 has no money, the others too low a level).
  std::set<std::string> eligible = {"阿星", "Mia", "七七"};
  std::set<std::string> names;
  for (const auto& w : described["winners"]) {
    names.insert(w["name"].get<std::string>());
    EXPECT_TRUE(w.contains("image"));
  }
  EXPECT_EQ(names.size(), 2u);
  for (const auto& name : names) EXPECT_EQ(eligible.count(name), 1u) << name;
  EXPECT_EQ(described["payCurrency"], 3);

  Reply record = streamerCall("streamer/hy_tag/get_specific", {{"_id", id}});
  EXPECT_EQ(record.data()["count"], 3);
  EXPECT_EQ(record.data()["ads"]["winnerAmount"], 2);
  Reply winners =
      streamerCall("streamer/hy_tag/get_specific_participant", {{"_id", id}, {"option_idx", "0"}});
  EXPECT_EQ(winners.data()["winner"].size(), 2u);
  Reply again = admin("draw_lottery", {{"_id", id}});
  ASSERT_EQ(again.status(), 0);
  EXPECT_EQ(again.data().size(), 2u);
  EXPECT_EQ(again.data(), winners.data()["winner"]);
  Reply history = streamerCall("streamer/hy_tag/get_list_history", {{"t", "2"}});
  ASSERT_FALSE(history.data().empty());
  EXPECT_EQ(history.data()[0]["_id"], id);
}

TEST_F(Lottery, AHandDrawnLotteryAdmitsAtMostItsParticipantCount) {
  for (int i = 1; i <= 8; ++i) watcherToken("watcher" + std::to_string(i));
  Reply created = admin("create_lottery", {{"roomId", "200"},
                                           {"title", "两人抽奖"},
                                           {"lotteryMethod", "1"},
                                           {"count", "2"},
                                           {"winnerAmount", "5"}});
  ASSERT_EQ(created.status(), 0) << created.body;
  std::string id = created.data()["_id"];
  EXPECT_FALSE(draw("watcher1").data().contains("lotteryAfterMillisecond"));
  EXPECT_TRUE(draw("watcher1").data()["winners"].empty());  // nothing drawn by itself

  Reply drawn = admin("draw_lottery", {{"_id", id}});
  ASSERT_EQ(drawn.status(), 0) << drawn.body;
  EXPECT_EQ(drawn.data().size(), 2u) << "five prizes, but only two may take part";
  EXPECT_EQ(streamerCall("streamer/hy_tag/get_specific", {{"_id", id}}).data()["count"], 2);
  EXPECT_EQ(admin("draw_lottery", {{"_id", "unknown"}}).status(), 404);
}

}  // namespace
}  // namespace tulva::test
