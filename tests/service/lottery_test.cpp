// Lotteries on the running service: saved and started from a resource, taken
// part in for real, drawn by hand, at the end of the countdown or by the
// platform, and checkable by anyone afterwards.
#include "lottery.h"

#include <future>
#include <set>

#include "database.h"
#include "records.h"
#include "service_suite.h"
#include "verifiable_draw.h"

namespace tulva::test {
namespace {

// Room 200's watchers (seeded): platform levels 8, 15, 2, 9, 16, 3, 10, 17;
// watchers 3 and 6 follow nobody; watcher8 has no money.
class Lottery : public ServiceSuite {
 protected:
  // An empty uid asks without a session, as an anonymous visitor.
  Reply draw(const std::string& uid) {
    return http().get("/tulva/draw", uid.empty() ? "" : session(uid));
  }
  std::int64_t balance(const std::string& uid) {
    return draw(uid).data()["currentMoney"].get<std::int64_t>();
  }
  // Values are strings because they go out as form fields; the service stores them as numbers and
  // a parsed condition. Method "1" is the lottery drawn by hand and "2" the one drawn by
  // countdown. The defaults charge 10 per entry, require level 5 and draw two winners.
  static Fields lotteryForm(const std::string& title, const std::string& method,
                            const std::string& count = "100") {
    return {{"t", "2"},
            {"style", "2"},
            {"title", title},
            {"count", count},
            {"participatePrice", "10"},
            {"participateCondition", R"({"mark":1,"level":5})"},
            {"lotteryMethod", method},
            {"winnerAmount", "2"}};
  }
  // Saves the resource first, because publishing works from its id. The id returned is the one to
  // take part in, draw and look up.
  std::string startLottery(const std::string& title, const std::string& method,
                           const std::string& count = "100") {
    return publish(saveResource(lotteryForm(title, method, count)));
  }
  Reply handDraw(const std::string& id, const std::string& uid = "streamer1") {
    return streamerCall("streamer/hy_tag/draw_lottery", {{"_id", id}}, uid);
  }
  // A set drops repeats, so comparing its size with the number of winners shows whether somebody
  // won twice.
  static std::set<std::string> uidsOf(const json& persons) {
    std::set<std::string> uids;
    for (const auto& p : persons) uids.insert(p.value("uid", ""));
    return uids;
  }
};

TEST_F(Lottery, AResourceIsSavedWithTheEditorsFieldsAndRefusedWithoutThem) {
  std::string id = saveResource(lotteryForm("新年抽奖", "2", "30"));
  Reply stored = streamerCall("streamer/hy_resource/get_specific", {{"_id", id}});
  ASSERT_EQ(stored.status(), 0) << stored.body;
  const json& r = stored.data();
  EXPECT_EQ(r["t"], 2);
  EXPECT_EQ(r["style"], 2);
  EXPECT_EQ(r["count"], 30);
  EXPECT_EQ(r["participatePrice"], 10);
  EXPECT_EQ(r["participateCondition"], json({{"mark", 1}, {"level", 5}}));
  EXPECT_EQ(r["lotteryMethod"], 2);
  EXPECT_EQ(r["winnerAmount"], 2);

  struct Case {
    const char* field;
    const char* value;
  };
  // Each case spoils one field of an otherwise valid form, so a refusal can be traced to that
  // field. The condition is tried twice: well-formed JSON with a mark of 3, and text that is no
  // JSON at all.
  for (const Case& bad : {Case{"title", ""}, Case{"count", "0"}, Case{"count", "3.5"},
                          Case{"participatePrice", "abc"}, Case{"lotteryMethod", "3"},
                          Case{"participateCondition", R"({"mark":3,"level":1})"},
                          Case{"participateCondition", "not json"}}) {
    Fields form = lotteryForm("坏抽奖", "1");
    // The field names must match keys of lotteryForm; a name not found there would leave the form
    // valid and the refusal would not come.
    for (auto& [key, value] : form)
      if (key == bad.field) value = bad.value;
    Reply refused = streamerCall("streamer/hy_resource/post_specific", form);
    EXPECT_EQ(refused.status(), 400) << bad.field << "=" << bad.value << ": " << refused.body;
  }
}

TEST_F(Lottery, StartingPublishesACommitmentAndEntryChecksTheRulesAndChargesOnce) {
  PushSubscriber push(broker(), "tulva/room/200");
  std::string id = startLottery("两人上限", "1", "2");
  auto created = push.waitFor([&](const json& m) {
    return m.value("type", "") == "hy_CreateStreamerTag" && m["msg"].value("_id", "") == id;
  });
  ASSERT_TRUE(created);
  EXPECT_EQ((*created)["msg"]["t"], 2);
  EXPECT_EQ((*created)["msg"]["drawCommitment"].get<std::string>().size(), 64u);
  EXPECT_FALSE((*created)["msg"].contains("drawProof"));

  struct Refusal {
    const char* uid;
    int status;
    const char* msg;
  };
  for (const Refusal& r : {
           Refusal{"watcher3", 403, "等级未达到5级,无法参与抽奖"},
           Refusal{"watcher8", 1, "请充值后参与抽奖,10萤币/次"},
           Refusal{"streamer1", 403, "主播不能参与自己的抽奖"},
       }) {
    Reply refused = participate(r.uid, id, {});
    EXPECT_EQ(refused.status(), r.status) << r.uid << refused.body;
    EXPECT_EQ(refused.envelope.value("msg", ""), r.msg) << r.uid;
  }

  const std::int64_t before = balance("watcher1");
  Reply in = participate("watcher1", id, {});
  ASSERT_EQ(in.status(), 0) << in.body;
  EXPECT_EQ(in.data()["count"], 1);
  Reply twice = participate("watcher1", id, {});
  EXPECT_EQ(twice.status(), 409);
  EXPECT_EQ(twice.envelope.value("msg", ""), "你已参与抽奖,请等待开奖");
  EXPECT_EQ(balance("watcher1"), before - 10) << "charged once, not twice";

  ASSERT_EQ(participate("watcher2", id, {}).status(), 0);
  const std::int64_t lateBefore = balance("watcher4");
  Reply full = participate("watcher4", id, {});
  EXPECT_EQ(full.status(), 409);
  EXPECT_EQ(full.envelope.value("msg", ""), "参与人数已满");
  EXPECT_EQ(balance("watcher4"), lateBefore) << "a refused entry costs nothing";

  json described = draw("watcher1").data();
  EXPECT_EQ(described["_id"], id);
  EXPECT_EQ(described["payCurrency"], 2) << "the watchers who really took part";
  EXPECT_EQ(described["isParticipated"], true);
  EXPECT_EQ(draw("watcher4").data()["isParticipated"], false);
  endTag(id);
}

TEST_F(Lottery, OnlyItsStreamerDrawsByHandOnceAndTheRoomHearsTheWinners) {
  std::string id = startLottery("手动抽奖", "1");
  for (const char* uid : {"watcher1", "watcher2", "watcher4", "watcher5", "watcher7"}) {
    ASSERT_EQ(participate(uid, id, {}).status(), 0) << uid;
  }
  PushSubscriber push(broker(), "tulva/room/200");
  EXPECT_EQ(handDraw(id, "streamer2").status(), 403) << "another streamer's lottery";
  EXPECT_EQ(http()
                .post("/api/streamer/hy_tag/draw_lottery", {{"_id", id}, {"uid", "watcher1"}},
                      session("watcher1"))
                .status(),
            401);

  Reply drawn = handDraw(id);
  ASSERT_EQ(drawn.status(), 0) << drawn.body;
  const json winners = drawn.data()["winner"];
  ASSERT_EQ(winners.size(), 2u);
  std::set<std::string> entrants = {"watcher1", "watcher2", "watcher4", "watcher5", "watcher7"};
  for (const auto& uid : uidsOf(winners)) EXPECT_EQ(entrants.count(uid), 1u) << uid;
  EXPECT_EQ(uidsOf(winners).size(), 2u);

  auto announced = push.waitFor([&](const json& m) {
    return m.value("type", "") == "hy_RemoveStreamerTag" && m["msg"].value("_id", "") == id;
  });
  ASSERT_TRUE(announced);
  EXPECT_EQ((*announced)["msg"]["winner"], winners);
  EXPECT_EQ((*announced)["msg"]["isDeleted"], true);

  Reply again = handDraw(id);
  ASSERT_EQ(again.status(), 0);
  EXPECT_EQ(again.data()["winner"], winners) << "a second draw finds the first";
  EXPECT_EQ(admin("draw_lottery", {{"_id", id}}).data()["winner"], winners);
  EXPECT_EQ(participate("watcher8", id, {}).envelope.value("msg", ""), "抽奖已结束");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int removes = 0;
  for (const auto& m : push.messages()) {
    removes += m.value("type", "") == "hy_RemoveStreamerTag" && m["msg"].value("_id", "") == id;
  }
  EXPECT_EQ(removes, 1) << "the retried draws told the room nothing new";

  // What the history shows: the participants, the prize count, the winners.
  Reply record = streamerCall("streamer/hy_tag/get_specific", {{"_id", id}});
  EXPECT_EQ(record.data()["count"], 5);
  EXPECT_EQ(record.data()["ads"]["winnerAmount"], 2);
  Reply listed =
      streamerCall("streamer/hy_tag/get_specific_participant", {{"_id", id}, {"option_idx", "0"}});
  EXPECT_EQ(listed.data()["winner"].size(), 2u);
  Reply history = streamerCall("streamer/hy_tag/get_list_history", {{"t", "2"}});
  ASSERT_FALSE(history.data().empty());
  EXPECT_EQ(history.data()[0]["_id"], id);

  // Anyone can check the draw from what was published.
  Reply proof = http().get("/tulva/draw_proof?_id=" + id);
  ASSERT_EQ(proof.status(), 0) << proof.body;
  EXPECT_EQ(proof.data()["proof"]["commitment"], (*announced)["msg"]["drawProof"]["commitment"]);
  EXPECT_EQ(proof.data()["proof"]["participants"].size(), 5u);
  EXPECT_EQ(draw::verifyProof(proof.data()["proof"]), std::vector<std::string>{});
}

TEST_F(Lottery, ACountdownLotteryDrawsWhenTheRigsClockReachesItsEnd) {
  std::string id = startLottery("倒计时", "2");
  ASSERT_EQ(participate("watcher5", id, {}).status(), 0);
  EXPECT_EQ(handDraw(id).status(), 409) << "it draws at the end of its countdown";
  json described = draw("watcher5").data();
  EXPECT_GT(described["lotteryAfterMillisecond"].get<std::int64_t>(), 4 * 60 * 1000);

  // Held back (the rig's clock paused or slowed), the countdown moves away.
  Reply later = admin("advance_countdowns", {{"room", "200"}, {"ms", "-60000"}});
  ASSERT_EQ(later.status(), 0) << later.body;
  EXPECT_GT(draw("watcher5").data()["lotteryAfterMillisecond"].get<std::int64_t>(), 5 * 60 * 1000);
  ASSERT_EQ(admin("advance_countdowns", {{"room", "200"}, {"ms", "60000"}}).status(), 0);

  PushSubscriber push(broker(), "tulva/room/200");
  Reply nearer = admin("advance_countdowns", {{"room", "200"}, {"ms", "60000"}});
  ASSERT_EQ(nearer.status(), 0) << nearer.body;
  EXPECT_TRUE(nearer.data()["drawn"].empty());
  EXPECT_LT(draw("watcher5").data()["lotteryAfterMillisecond"].get<std::int64_t>(), 4 * 60 * 1000);

  Reply ended = admin("advance_countdowns", {{"room", "200"}, {"ms", "300000"}});
  ASSERT_EQ(ended.status(), 0) << ended.body;
  EXPECT_NE(std::find(ended.data()["drawn"].begin(), ended.data()["drawn"].end(), id),
            ended.data()["drawn"].end());
  auto announced = push.waitFor([&](const json& m) {
    return m.value("type", "") == "hy_RemoveStreamerTag" && m["msg"].value("_id", "") == id;
  });
  ASSERT_TRUE(announced);
  EXPECT_EQ(uidsOf((*announced)["msg"]["winner"]), std::set<std::string>{"watcher5"});
  described = draw("watcher5").data();
  EXPECT_EQ(described["lotteryAfterMillisecond"], 0);
  EXPECT_EQ(described["winners"][0]["uid"], "watcher5");
  EXPECT_EQ(admin("advance_countdowns", {{"room", "200"}}).status(), 400);
}

TEST_F(Lottery, RacingEntriesAndDrawsCountOnce) {
  std::string id = startLottery("并发", "1");
  const std::int64_t before = balance("watcher7");
  std::vector<std::future<int>> entries;
  for (int i = 0; i < 8; ++i) {
    // launch::async forces real threads. A deferred future would run its call inside get(), one
    // after the other, and nothing would race.
    entries.push_back(
        std::async(std::launch::async, [&] { return participate("watcher7", id, {}).status(); }));
  }
  int accepted = 0;
  // get() waits for its call, so all eight attempts are finished before the balance is read.
  for (auto& e : entries) accepted += e.get() == 0;
  EXPECT_EQ(accepted, 1);
  EXPECT_EQ(balance("watcher7"), before - 10);
  // A second entrant gives the draws below two winners, whose order could differ between two
  // separate draws.
  ASSERT_EQ(participate("watcher2", id, {}).status(), 0);

  std::vector<std::future<json>> draws;
  for (int i = 0; i < 6; ++i) {
    draws.push_back(std::async(std::launch::async, [&] { return handDraw(id).data()["winner"]; }));
  }
  std::set<std::string> results;
  // The whole JSON text is compared, so the winners must agree in order and in fields, not just in
  // who they are.
  for (auto& d : draws) results.insert(d.get().dump());
  EXPECT_EQ(results.size(), 1u) << "every racing draw answers with the same winners";
}

// Another node's draw (or this one's timer) may commit between the moment an
// entry reads its lottery and the moment it counts itself in. The entry then
// finds the lottery drawn, and says so rather than that it is full.
TEST_F(Lottery, AnEntryThatRacesTheDrawIsToldTheLotteryIsOver) {
  const std::string id = startLottery("赛跑", "1");
  auto db = service::Database::open(*service::DatabaseAddress::parse(service().databaseAddress()),
                                    service::Durability::Normal);
  db->exec("BEGIN");
  const auto readBeforeTheDraw = service::loadTag(*db, id);
  ASSERT_TRUE(readBeforeTheDraw);
  ASSERT_FALSE(readBeforeTheDraw->drawn);
  db->prepare("UPDATE tags SET drawn = 1 WHERE id = ?1").bind(1, id).run();
  const auto refusal = service::enterLottery(*db, *readBeforeTheDraw, "watcher2");
  db->exec("ROLLBACK");  // the service's lottery is left as it was
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->status, service::kConflict);
  EXPECT_EQ(refusal->msg, "抽奖已结束");

  // Full for real, the same guard says so.
  const std::string small = startLottery("满员", "1", "1");
  ASSERT_EQ(participate("watcher2", small, {}).status(), 0);
  Reply full = participate("watcher5", small, {});
  EXPECT_EQ(full.envelope.value("msg", ""), "参与人数已满") << full.body;
}

TEST_F(Lottery, ThePostRiddleDrawIsCheckableToo) {
  std::string id = publish(resource("riddle"));
  for (const char* uid : {"watcher1", "watcher2", "watcher4"}) {
    // All three send the same answer, so the proof must later list each of them.
    ASSERT_EQ(participate(uid, id, {{"userAnswer", "告"}}).status(), 0);
  }
  Reply started = streamerCall("streamer/hy_tag/get_specific", {{"_id", id}});
  // Read while the riddle is still running; taken after the draw, it could not show that the
  // commitment stayed the same.
  const std::string commitment = started.data()["drawCommitment"];
  ASSERT_EQ(
      streamerCall("streamer/hy_tag/modify_specific", {{"_id", id}, {"tagStatus", "2"}}).status(),
      0);
  // Two prizes for three entrants leave the draw a real choice. The status change above comes
  // first, and the proof is requested only once the reward is set.
  Reply rewarded = streamerCall("streamer/hy_tag/set_specific_reward",
                                {{"_id", id}, {"title", "抱枕"}, {"count", "2"}});
  ASSERT_EQ(rewarded.status(), 0) << rewarded.body;
  Reply proof = http().get("/tulva/draw_proof?_id=" + id);
  ASSERT_EQ(proof.status(), 0);
  const json& p = proof.data()["proof"];
  EXPECT_EQ(p["commitment"], commitment) << "the commitment published at the start";
  // Arrays compare in order, so the proof must list the participants in exactly this sequence,
  // which is also the one they entered in.
  EXPECT_EQ(p["participants"], json({"watcher1", "watcher2", "watcher4"}));
  EXPECT_EQ(draw::verifyProof(p), std::vector<std::string>{});
}

}  // namespace
}  // namespace tulva::test
