// Seeding a long history: thousands of finished interactions, each with many
// participants, for one streamer, so that paging through the history list
// and its participant lists can be tried by hand and tested end to end.
#include "access.h"
#include "api.h"
#include "records.h"
#include "secure_random.h"

namespace tulva::service {

using nlohmann::json;

namespace {

constexpr std::int64_t kMaxSeededTags = 5000;
// Both limits together would allow 5000 * 2000 = 10,000,000 persons, so the product has a tighter
// cap of its own: with 2000 participants each, at most 1000 interactions pass.
constexpr std::int64_t kMaxSeededParticipants = 2000;
// Rows one command may write at most (persons over all interactions).
constexpr std::int64_t kMaxSeededPersons = 2000000;
// Shared by the option titles in the ads and by the vote tally, so that a stored option index of 0
// to 2 has a title, A to C.
constexpr int kSeededVoteOptions = 3;
constexpr int kAvatarCount = 10;

// The name depends on the index alone, so users, votes, right guessers and rewards written in
// separate loops refer to the same person.
std::string seededWatcher(std::int64_t i) {
  return "seed_watcher_" + std::to_string(i);
}

// Builds the JSON kept in the `ads` column of one interaction. `n` counts from 1 and only numbers
// the title; `participants` matters to the lottery alone. The caller has already limited `t` to 1
// to 4, so the default branch serves the like type.
json seededAds(int t, std::int64_t n, std::int64_t participants) {
  // This local hides the function of the same name, which is why the enum conversions here are
  // written tulva::number.
  const std::string number = std::to_string(n);
  switch (t) {
    case tulva::number(InteractionType::vote): {
      json options = json::array();
      for (int o = 0; o < kSeededVoteOptions; ++o) {
        options.push_back(
            {{"title", std::string("选项") + static_cast<char>('A' + o)}, {"pic", ""}});
      }
      return {{"t", tulva::number(InteractionType::vote)},
              {"title", "历史投票 #" + number},
              {"style", "1"},
              {"participatePrice", 0},
              {"payCurrency", "1"},
              {"optionDisplay", 2},
              {"voteMultiple", 1},
              {"options", options}};
    }
    case tulva::number(InteractionType::lottery):
      // `count` stays at least 1 even without participants, while `winnerAmount` is the same half
      // that adminSeedHistory writes as rewards: 50 participants give 25. Change the two together.
      return {{"t", tulva::number(InteractionType::lottery)},
              {"title", "历史抽奖 #" + number},
              {"style", 1},
              {"count", std::max<std::int64_t>(participants, 1)},
              {"lotteryMethod", 1},
              {"participatePrice", 0},
              {"participateCondition", {{"mark", 1}, {"level", 0}}},
              {"winnerAmount", participants / 2}};
    case tulva::number(InteractionType::riddle):
      return {{"t", tulva::number(InteractionType::riddle)},
              {"title", "历史猜谜 #" + number},
              {"style", 1},
              {"participatePrice", 0},
              {"payCurrency", "1"},
              {"riddleTips", "打一字"},
              {"riddleAnswer", "午"}};
    default:
      return {{"t", tulva::number(InteractionType::like)},
              {"title", "历史点赞 #" + number},
              {"participatePrice", 0},
              {"payCurrency", "1"},
              {"likeImage", ""},
              {"likeMultiple", 1}};
  }
}

// Writes one row for each watcher from `from` up to, not including, `from + count`; a count of 0
// writes nothing. The table name becomes part of the SQL text, since a placeholder can stand only
// for a value, so it must be a name fixed in the code.
void addPersons(Database& db, const char* table, const std::string& tagId, std::int64_t from,
                std::int64_t count) {
  const std::string sql = std::string("INSERT INTO ") + table + " (tag_id, uid) VALUES (?1, ?2)";
  for (std::int64_t i = from; i < from + count; ++i) {
    db.prepare(sql).bind(1, tagId).bind(2, seededWatcher(i)).run();
  }
}

}  // namespace

// Form: `uid` (a streamer with a room), `t` (1 to 4; absent: the four types
// in turn), `count` interactions (default 200) and `participants` each
// (default 50). The interactions are finished, oldest first, so the history
// lists the last one first; their participants are watchers named
// seed_watcher_N, made once and shared by every seeded interaction.
Envelope Api::adminSeedHistory(Call& call) {
  const Form& form = call.form;
  const auto uid = form.nonEmpty("uid");
  const auto type = form.integer("t");
  const auto count = form.integer("count").value_or(200);
  const auto participants = form.integer("participants").value_or(50);
  // Each number is checked before the two are multiplied, so the product cannot overflow. 5000
  // interactions with 400 participants make exactly 2,000,000 and pass; with 401 they are refused.
  if (!uid || (type && (*type < 1 || *type > 4)) || count < 1 || count > kMaxSeededTags ||
      participants < 0 || participants > kMaxSeededParticipants ||
      count * participants > kMaxSeededPersons) {
    return Envelope::fail(kBadRequest, "bad seed fields");
  }
  Database& db = call.db;
  // The order makes the choice repeatable for a streamer with several rooms: the first by
  // platform, then by room, takes all the interactions.
  auto& roomQuery = db.prepare(
      "SELECT platform_id, room_id FROM rooms WHERE streamer_uid = ?1 ORDER BY platform_id, "
      "room_id");
  roomQuery.bind(1, *uid);
  if (!roomQuery.step()) {
    roomQuery.reset();
    return Envelope::fail(kNotFound, "no streamer with a room");
  }
  const std::string platformId = roomQuery.text(0);
  const std::string roomId = roomQuery.text(1);
  roomQuery.reset();

  // A watcher left by an earlier run is kept as it is, so seeding again adds only those still
  // lacking. Uids count from 0 and nicknames from 1, and the ten avatars repeat: seed_watcher_13
  // is 观众14 with avatar_3.
  for (std::int64_t i = 0; i < participants; ++i) {
    db.prepare(
          "INSERT INTO users (uid, nickname, avatar, balance, platform_level, fan_level) "
          "VALUES (?1, ?2, ?3, 0, 1, 0) ON CONFLICT (uid) DO NOTHING")
        .bind(1, seededWatcher(i))
        .bind(2, "观众" + std::to_string(i + 1))
        .bind(3, publicBase_ + "/cdn/assets/avatar_" + std::to_string(i % kAvatarCount) + ".svg")
        .run();
  }

  // Read once, so the spacing stays exact however long the inserts take. With 200 interactions the
  // first is dated 200 minutes back, and each ends 30 seconds after its start, before the next
  // begins.
  const std::int64_t now = nowMillis();
  json seeded = json::array();
  for (std::int64_t n = 0; n < count; ++n) {
    const int t = type ? static_cast<int>(*type) : static_cast<int>(n % 4) + 1;
    const std::string id = randomHex(12);
    // One minute apart, the last one a minute ago.
    const std::int64_t created = now - (count - n) * 60000;
    // Integer division rounds down: 50 participants give 25 lottery winners or 10 riddle winners,
    // but 4 give a riddle none.
    const std::int64_t winners =
        t == tulva::number(InteractionType::lottery) ? participants / 2 : participants / 5;
    // A vote keeps 0 here because its counts go to tag_options. For 50 participants a lottery gets
    // 50, a riddle 100 and a like 500.
    std::int64_t tagCount = 0;
    if (t == tulva::number(InteractionType::lottery)) tagCount = participants;
    if (t == tulva::number(InteractionType::riddle)) tagCount = participants * 2;
    if (t == tulva::number(InteractionType::like)) tagCount = participants * 10;
    // A riddle with fewer than five participants has no winner, so it is stored as not drawn and
    // without a rewards title. A lottery counts as drawn even when its half rounds down to 0.
    const bool drawn = t == tulva::number(InteractionType::lottery) ||
                       (t == tulva::number(InteractionType::riddle) && winners > 0);
    db.prepare(
          "INSERT INTO tags (id, t, streamer_uid, platform_id, room_id, ads, is_deleted, "
          "riddle_status, count, guess_count, rewards_title, drawn, created, ended) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, ?7, ?8, ?9, ?10, ?11, ?12, ?13)")
        .bind(1, id)
        .bind(2, static_cast<std::int64_t>(t))
        .bind(3, *uid)
        .bind(4, platformId)
        .bind(5, roomId)
        .bind(6, seededAds(t, n + 1, participants).dump())
        .bind(7, static_cast<std::int64_t>(t == tulva::number(InteractionType::riddle) ? 2 : 1))
        .bind(8, tagCount)
        .bind(9, t == tulva::number(InteractionType::riddle) ? participants : 0)
        .bind(10, t == tulva::number(InteractionType::riddle) && winners > 0
                      ? std::optional<std::string>("签名照")
                      : std::nullopt)
        .bind(11, static_cast<std::int64_t>(drawn ? 1 : 0))
        .bind(12, created)
        .bind(13, created + 30000)
        .run();
    if (t == tulva::number(InteractionType::vote)) {
      // Counted while the votes are written, so the totals below agree with the rows. Options are
      // taken in turn: 50 participants split into 17, 17 and 16.
      std::int64_t votes[kSeededVoteOptions] = {};
      for (std::int64_t i = 0; i < participants; ++i) {
        const std::int64_t option = i % kSeededVoteOptions;
        ++votes[option];
        db.prepare("INSERT INTO votes (tag_id, uid, option_idx, created) VALUES (?1, ?2, ?3, ?4)")
            .bind(1, id)
            .bind(2, seededWatcher(i))
            .bind(3, option)
            .bind(4, created)
            .run();
      }
      // An option nobody chose still gets its row, with a count of 0.
      for (int o = 0; o < kSeededVoteOptions; ++o) {
        db.prepare("INSERT INTO tag_options (tag_id, idx, count) VALUES (?1, ?2, ?3)")
            .bind(1, id)
            .bind(2, static_cast<std::int64_t>(o))
            .bind(3, votes[o])
            .run();
      }
    }
    if (t == tulva::number(InteractionType::riddle)) {
      // Both ranges start at watcher 0, so every rewarded watcher is also among the right
      // guessers: 50 guessers, of whom the first 10 win.
      addPersons(db, "right_guessers", id, 0, participants);
      addPersons(db, "rewards", id, 0, winners);
    }
    if (t == tulva::number(InteractionType::lottery)) addPersons(db, "rewards", id, 0, winners);
    seeded.push_back({{"_id", id}, {"t", t}});
  }
  return Envelope::ok({{"uid", *uid}, {"participants", participants}, {"tags", seeded}});
}

}  // namespace tulva::service
