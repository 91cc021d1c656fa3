/*
 * Fills an empty database with a demo room and reports its ids as JSON. seedDemo counts the users
 * first: with any present it writes nothing and only describes what is there, otherwise it inserts
 * streamers, watchers, follows, official resources and one running lottery. The description is
 * read back from the tables in both cases and finds official resources by title, so the title
 * constants tie the writing side to the reading side.
 */
#include "seed.h"

#include "avatar.h"
#include "lottery.h"
#include "records.h"
#include "secure_random.h"

namespace tulva::service {

using nlohmann::json;

namespace {

const std::string kVoteTitle = "今晚唱哪首";
const std::string kPaidVoteTitle = "付费投票";
const std::string kRiddleTitle = "猜一个字";
const std::string kLikeTitle = "为主播点赞";
const std::string kLotteryTitle = "幸运抽奖";

void addUser(Database& db, const std::string& uid, const std::string& nickname,
             const std::string& avatar, std::int64_t balance, std::int64_t platformLevel,
             std::int64_t fanLevel) {
  insertUser(db, UserRow{uid, nickname, avatar, balance, platformLevel, fanLevel});
}

void addStreamer(Database& db, const std::string& uid, const std::string& roomId, int needAudit) {
  db.prepare("INSERT INTO streamers (uid, need_audit) VALUES (?1, ?2)")
      .bind(1, uid)
      .bind(2, needAudit)
      .run();
  db.prepare("INSERT INTO rooms (platform_id, room_id, streamer_uid) VALUES ('100', ?1, ?2)")
      .bind(1, roomId)
      .bind(2, uid)
      .run();
}

// A null owner is what makes a resource official: resourceList offers it to each streamer, and
// resourceSave and resourceDelete refuse to touch it. Audit status 2 lets tagPublish accept it.
void addOfficial(Database& db, int t, const json& content) {
  std::string id = randomHex(12);
  db.prepare(
        "INSERT INTO resources (id, t, owner, remark, audit_status, content, created) "
        "VALUES (?1, ?2, NULL, 2, 2, ?3, ?4)")
      .bind(1, id)
      .bind(2, t)
      .bind(3, content.dump())
      .bind(4, nowMillis())
      .run();
}

// The title lives inside the content JSON, so this parses the official rows of the type in seq
// order until one matches. Content that does not parse is passed over, and the result is empty
// when no title matches.
std::string officialId(Database& db, int t, const std::string& title) {
  auto& st =
      db.prepare("SELECT id, content FROM resources WHERE owner IS NULL AND t = ?1 ORDER BY seq");
  st.bind(1, t);
  std::string id;
  while (id.empty() && st.step()) {
    json content = json::parse(st.text(1), nullptr, false);
    if (content.is_object() && content.value("title", std::string()) == title) id = st.text(0);
  }
  st.reset();
  return id;
}

// The ids of the demo data, for the harnesses that read the seed line; the same
// on every start, whether this start seeded or found the data already there.
json describeSeed(Database& db, bool seeded) {
  json watchers = json::array();
  // EXISTS turns a row in follows into 1 or 0, for streamer1 alone. ORDER BY uid compares text,
  // which keeps watcher1 to watcher8 in number order because each has one digit.
  auto& users = db.prepare(
      "SELECT uid, balance, platform_level, fan_level, "
      "CASE WHEN EXISTS (SELECT 1 FROM follows f WHERE f.uid = users.uid AND "
      "f.streamer_uid = 'streamer1') THEN 1 ELSE 0 END "
      "FROM users WHERE uid LIKE 'watcher%' ORDER BY uid");
  while (users.step()) {
    watchers.push_back({{"uid", users.text(0)},
                        {"balance", users.integer(1)},
                        {"platformLevel", users.integer(2)},
                        {"fanLevel", users.integer(3)},
                        {"follows", users.integer(4) != 0}});
  }
  users.reset();
  // Takes the room's lottery with the lowest seq, ended or not, so lotteries published later do
  // not change the reported id.
  auto& lottery = db.prepare(
      "SELECT id FROM tags WHERE t = 2 AND platform_id = '100' AND room_id = '200' ORDER BY seq "
      "LIMIT 1");
  std::string lotteryTag = lottery.step() ? lottery.text(0) : "";
  lottery.reset();
  return {{"seeded", seeded},
          {"platformId", "100"},
          {"roomId", "200"},
          {"streamer", "streamer1"},
          {"otherStreamer", {{"uid", "streamer2"}, {"roomId", "201"}}},
          {"watchers", watchers},
          {"resources",
           {{"vote", officialId(db, 1, kVoteTitle)},
            {"paidVote", officialId(db, 1, kPaidVoteTitle)},
            {"riddle", officialId(db, 3, kRiddleTitle)},
            {"like", officialId(db, 4, kLikeTitle)},
            {"lottery", officialId(db, 2, kLotteryTitle)}}},
          {"lottery", lotteryTag}};
}

}  // namespace

Envelope seedDemo(Database& db, const SeedOptions& options) {
  auto& existing = db.prepare("SELECT COUNT(*) FROM users");
  // COUNT(*) yields one row even for an empty table, so the result of step needs no test.
  existing.step();
  bool empty = existing.integer(0) == 0;
  existing.reset();
  if (!empty) return Envelope::ok(describeSeed(db, false));

  const std::string& assets = options.assetBase;
  const std::string& base = options.publicBase;
  addUser(db, "streamer1", "主播小T", generatedAvatarAddress(base, "streamer1"), 0, 30, 0);
  addUser(db, "streamer2", "主播小U", generatedAvatarAddress(base, "streamer2"), 0, 25, 0);
  addStreamer(db, "streamer1", "200", options.needAudit);
  addStreamer(db, "streamer2", "201", options.needAudit);

  static const char* kNicknames[] = {"小鱼", "阿星", "团子", "老王", "Mia", "豆豆", "七七", "空空"};
  for (int i = 1; i <= 8; ++i) {
    std::string uid = "watcher" + std::to_string(i);
    // watcher8 starts with nothing and cannot pay the price of 10 that the paid vote and the
    // lottery ask.
    std::int64_t balance = i == 8 ? 0 : 500;
    std::int64_t platformLevel = 1 + (i * 7) % 20;  // 8, 15, 2, 9, 16, 3, 10, 17
    // Gives 4, 7, 10, 13, 16, 19, 2, 5 for watchers 1 to 8.
    std::int64_t fanLevel = 1 + (i * 3) % 20;
    addUser(db, uid, kNicknames[i - 1], generatedAvatarAddress(base, uid), balance, platformLevel,
            fanLevel);
    if (i % 3 != 0) {  // watchers 3 and 6 do not follow the streamer
      db.prepare("INSERT INTO follows (uid, streamer_uid) VALUES (?1, 'streamer1')")
          .bind(1, uid)
          .run();
    }
  }

  json vote = {
      {"t", 1},
      {"title", kVoteTitle},
      {"participatePrice", 0},
      {"payCurrency", "1"},
      {"style", "1"},
      {"optionDisplay", 1},
      {"voteMultiple", 1},
      {"options", json::array({{{"title", "晴天"}, {"pic", assets + "/option_1.svg"}},
                               {{"title", "稻香"}, {"pic", assets + "/option_2.svg"}},
                               {{"title", "七里香"}, {"pic", assets + "/option_3.svg"}}})}};
  // Starts as a copy of the free vote, so only the differing fields are set; assigning options
  // replaces the whole array, leaving two entries and not three.
  json paidVote = vote;
  paidVote["title"] = kPaidVoteTitle;
  paidVote["participatePrice"] = 10;
  paidVote["options"] = json::array({{{"title", "红队"}, {"pic", assets + "/option_1.svg"}},
                                     {{"title", "蓝队"}, {"pic", assets + "/option_2.svg"}}});
  json riddle = {
      {"t", 3},     {"title", kRiddleTitle},          {"participatePrice", 0}, {"payCurrency", "1"},
      {"style", 1}, {"riddleTips", "一口咬掉牛尾巴"}, {"riddleAnswer", "告"}};
  json like = {{"t", 4},
               {"title", kLikeTitle},
               {"participatePrice", 0},
               {"payCurrency", "1"},
               {"likeImage", assets + "/like_image.svg"},
               {"likeMultiple", 1}};
  // Mark 1 is the platform level in streamerConfig's list, so level 5 is above watchers 3 and 6,
  // who have 2 and 3. A lotteryMethod of 2 is the kind that carries a draw time.
  json lottery = {{"t", 2},
                  {"title", kLotteryTitle},
                  {"style", 1},
                  {"count", 100},
                  {"lotteryMethod", 2},
                  {"participatePrice", 10},
                  {"participateCondition", {{"mark", 1}, {"level", 5}}},
                  {"winnerAmount", 2}};
  addOfficial(db, 1, vote);
  addOfficial(db, 1, paidVote);
  addOfficial(db, 3, riddle);
  addOfficial(db, 4, like);
  addOfficial(db, 2, lottery);

  // This tag does not pass through tagPublish, so its draw time is set here: 5 * 60 * 1000 =
  // 300000 ms after now. The clock is read once, which makes draw_at and created exactly five
  // minutes apart.
  std::string lotteryTag = randomHex(12);
  std::int64_t now = nowMillis();
  db.prepare(
        "INSERT INTO tags (id, t, streamer_uid, platform_id, room_id, ads, draw_at, created) "
        "VALUES (?1, 2, 'streamer1', '100', '200', ?2, ?3, ?4)")
      .bind(1, lotteryTag)
      .bind(2, lottery.dump())
      .bind(3, now + 5 * 60 * 1000)
      .bind(4, now)
      .run();
  // Follows the insert, in the same order as tagPublish, so the draw is committed before anyone
  // takes part.
  commitDraw(db, lotteryTag);

  return Envelope::ok(describeSeed(db, true));
}

}  // namespace tulva::service
