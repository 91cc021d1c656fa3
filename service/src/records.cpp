/*
 * Loads tags, resources and users from the database and builds the JSON that replies and push
 * messages carry. A caller first loads a row struct, then passes it to a builder, which queries
 * again for what the row lacks: option counts, guessers, rewarded watchers and draw proofs. The
 * row is a snapshot, so one loaded before claimDraw succeeds still says the tag is not drawn and
 * yields a body without winners.
 */
#include "records.h"

#include <chrono>

#include "lottery.h"
#include "write_queue.h"

namespace tulva::service {

using nlohmann::json;

// Wall-clock time since the Unix epoch. It can jump when the system clock is set, so it suits
// stored times, not measured durations.
std::int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// loadTag reads these columns by position, so a change of order here must be made there too. Parts
// with idx -1 belong to the tag itself, the others to its options: a row count of 40 with parts 3
// and 2 reads as 45. COALESCE keeps the count when there are no parts, as SUM over no rows is
// NULL. The cast is needed because PostgreSQL sums BIGINT into NUMERIC.
constexpr char kSelectTag[] =
    "SELECT seq, id, t, streamer_uid, platform_id, room_id, ads, is_deleted, riddle_status, "
    "count + COALESCE((SELECT CAST(SUM(p.count) AS BIGINT) FROM tag_count_parts p "
    "WHERE p.tag_id = tags.id AND p.idx = -1), 0), "
    "guess_count, rewards_title, drawn, draw_at, created FROM tags WHERE id = ?1";

// An unknown id gives nullopt, but a tag marked deleted is still returned, with isDeleted set;
// callers that want live tags must check it.
std::optional<TagRow> loadTag(Database& db, const std::string& id, TagLock lock) {
  // FOR SHARE is PostgreSQL's alone; only writers beside other nodes ask for it.
  auto& st = lock == TagLock::AgainstChange ? db.prepare(std::string(kSelectTag) + " FOR SHARE")
                                            : db.prepare(kSelectTag);
  st.bind(1, id);
  if (!st.step()) return std::nullopt;
  TagRow tag;
  tag.seq = st.integer(0);
  tag.id = st.text(1);
  tag.t = static_cast<int>(st.integer(2));
  tag.streamerUid = st.text(3);
  tag.platformId = st.text(4);
  tag.roomId = st.text(5);
  tag.ads = BatchTagCache::ads(tag.id, st.textView(6));
  tag.isDeleted = st.integer(7) != 0;
  tag.riddleStatus = static_cast<int>(st.integer(8));
  tag.count = st.integer(9);
  tag.guessCount = st.integer(10);
  if (!st.isNull(11)) tag.rewardsTitle = st.text(11);
  tag.drawn = st.integer(12) != 0;
  if (!st.isNull(13)) tag.drawAt = st.integer(13);
  tag.created = st.integer(14);
  st.reset();
  return tag;
}

std::optional<ResourceRow> loadResource(Database& db, const std::string& id) {
  auto& st = db.prepare(
      "SELECT id, t, owner, remark, audit_status, reject_msg, content, deleted FROM resources "
      "WHERE id = ?1");
  st.bind(1, id);
  if (!st.step()) return std::nullopt;
  ResourceRow row;
  row.id = st.text(0);
  row.t = static_cast<int>(st.integer(1));
  if (!st.isNull(2)) row.owner = st.text(2);
  row.remark = static_cast<int>(st.integer(3));
  if (!st.isNull(4)) row.auditStatus = static_cast<int>(st.integer(4));
  if (!st.isNull(5)) row.rejectMsg = st.text(5);
  // With exceptions off, malformed text becomes a discarded value instead of throwing;
  // resourceJson then treats it as an empty object.
  row.content = json::parse(st.text(6), nullptr, false);
  row.deleted = st.integer(7) != 0;
  st.reset();
  return row;
}

// The row's own fields are written after the content, so a key such as "t" inside the stored
// content cannot override the column. Owner and the deleted flag are not put in the output.
json resourceJson(const ResourceRow& row) {
  json out = row.content.is_object() ? row.content : json::object();
  out["_id"] = row.id;
  out["t"] = row.t;
  out["remark"] = row.remark;
  if (row.auditStatus) out["auditStatus"] = *row.auditStatus;
  if (row.rejectMsg) out["rejectMsg"] = *row.rejectMsg;
  return out;
}

namespace {

// The callers pass the seq of the guesser or reward row as cursor, so "_id" is a position in that
// list and not the user's uid.
json person(const std::string& cursor, const std::string& nickname, const std::string& avatar) {
  return {{"_id", cursor}, {"nickname", nickname}, {"avatar", avatar}};
}

}  // namespace

// Adds to each option the parts that carry its idx: a stored 10 with parts 2 and 1 gives 13. An
// option without parts keeps its stored count.
std::vector<OptionCountRow> optionCountsByIdx(Database& db, const std::string& tagId) {
  std::vector<OptionCountRow> counts;
  auto& st = db.prepare(
      "SELECT o.idx, o.count + COALESCE((SELECT CAST(SUM(p.count) AS BIGINT) FROM "
      "tag_count_parts p WHERE p.tag_id = o.tag_id AND p.idx = o.idx), 0) "
      "FROM tag_options o WHERE o.tag_id = ?1 ORDER BY o.idx");
  st.bind(1, tagId);
  while (st.step()) counts.push_back({st.integer(0), st.integer(1)});
  st.reset();
  return counts;
}

// Drops the idx, so a count's place in the list is its rank: options with idx 0 and 2 land at
// places 0 and 1. Use optionCountsByIdx where the idx itself matters.
std::vector<std::int64_t> optionCountList(Database& db, const std::string& tagId) {
  std::vector<std::int64_t> counts;
  for (const OptionCountRow& option : optionCountsByIdx(db, tagId)) counts.push_back(option.count);
  return counts;
}

json optionCounts(Database& db, const TagRow& tag) {
  json options = json::array();
  for (std::int64_t count : optionCountList(db, tag.id)) options.push_back({{"count", count}});
  return options;
}

// The lowest seq comes first, and the limit cuts off the highest. The inner join leaves out a
// guesser who has no users row.
json rightGuessers(Database& db, const std::string& tagId, std::int64_t limit) {
  json list = json::array();
  auto& st = db.prepare(
      "SELECT g.seq, u.nickname, u.avatar FROM right_guessers g JOIN users u ON u.uid = g.uid "
      "WHERE g.tag_id = ?1 ORDER BY g.seq LIMIT ?2");
  st.bind(1, tagId).bind(2, limit);
  while (st.step()) list.push_back(person(std::to_string(st.integer(0)), st.text(1), st.text(2)));
  st.reset();
  return list;
}

json rewardedWatchers(Database& db, const std::string& tagId) {
  json list = json::array();
  auto& st = db.prepare(
      "SELECT r.seq, u.nickname, u.avatar FROM rewards r JOIN users u ON u.uid = r.uid "
      "WHERE r.tag_id = ?1 ORDER BY r.seq");
  st.bind(1, tagId);
  while (st.step()) list.push_back(person(std::to_string(st.integer(0)), st.text(1), st.text(2)));
  st.reset();
  return list;
}

json tagJson(Database& db, const TagRow& tag) {
  json out = {{"_id", tag.id},          {"t", tag.t},
              {"ads", tag.ads},         {"isDeleted", tag.isDeleted},
              {"created", tag.created}, {"count", tag.count}};
  switch (tag.t) {
    case number(InteractionType::vote):
      out["options"] = optionCounts(db, tag);
      break;
    case number(InteractionType::riddle):
      out["guessCount"] = tag.guessCount;
      out["riddleStatus"] = tag.riddleStatus;
      out["guessUserList"] = rightGuessers(db, tag.id, kRiddleGuesserLimit);
      // Before the draw both keys are absent, not empty, unlike the lottery's "winner", which is
      // an empty array until then.
      if (tag.drawn) {
        out["rewardUserList"] = rewardedWatchers(db, tag.id);
        out["rewardsTitle"] = tag.rewardsTitle.value_or("");
      }
      break;
    case number(InteractionType::lottery): {
      out["winner"] = tag.drawn ? rewardedWatchers(db, tag.id) : json::array();
      break;
    }
    default:
      break;
  }
  // Draws anyone can check: the commitment from the start, and after the
  // draw what it revealed.
  if (auto commitment = drawCommitment(db, tag.id)) out["drawCommitment"] = *commitment;
  // The proof can be null even for a drawn tag, and the key is then left out.
  if (tag.drawn) {
    json proof = drawProof(db, tag.id);
    if (!proof.is_null()) out["drawProof"] = std::move(proof);
  }
  return out;
}

json createMessage(Database& db, const TagRow& tag) {
  return tagJson(db, tag);
}

// Carries just what changes while a tag runs, so ads and created are absent. A vote sends counts
// per option and no total. Without withGuessers the riddle's list is missing rather than empty, so
// a receiver must not read its absence as no guessers.
json syncMessage(Database& db, const TagRow& tag, bool withGuessers) {
  json msg = {{"_id", tag.id}, {"t", tag.t}, {"isDeleted", tag.isDeleted}};
  switch (tag.t) {
    case number(InteractionType::vote):
      msg["options"] = optionCounts(db, tag);
      break;
    case number(InteractionType::like):
    case number(InteractionType::lottery):
      msg["count"] = tag.count;
      break;
    case number(InteractionType::riddle):
      msg["count"] = tag.count;
      msg["guessCount"] = tag.guessCount;
      msg["riddleStatus"] = tag.riddleStatus;
      if (withGuessers) msg["guessUserList"] = rightGuessers(db, tag.id, kRiddleGuesserLimit);
      break;
    default:
      break;
  }
  return msg;
}

json removeMessage(Database& db, const TagRow& tag) {
  switch (tag.t) {
    case number(InteractionType::vote):
      // The vote's isDeleted comes from the row passed in, while the other cases write true
      // themselves.
      return tagJson(db, tag);
    case number(InteractionType::like):
      return {{"_id", tag.id}, {"t", tag.t}, {"count", tag.count}, {"isDeleted", true}};
    case number(InteractionType::riddle): {
      json msg = {{"_id", tag.id}, {"t", tag.t}, {"isDeleted", true}};
      // The watchers' widget shows the lucky watchers only when a draw took place.
      if (tag.drawn) {
        msg["rewardsTitle"] = tag.rewardsTitle.value_or("");
        msg["winner"] = rewardedWatchers(db, tag.id);
        json proof = drawProof(db, tag.id);
        if (!proof.is_null()) msg["drawProof"] = std::move(proof);
      }
      return msg;
    }
    // Lotteries end up here too, so their removal message carries neither count nor winners.
    default:
      return {{"_id", tag.id}, {"t", tag.t}, {"isDeleted", true}};
  }
}

// The condition sits in the UPDATE itself, so test and mark are one step. Of two calls for the
// same tag, the first changes one row and returns true; the second matches no row and returns
// false, as does an unknown id.
bool claimDraw(Database& db, const std::string& tagId, DrawAfter when) {
  auto& st =
      when == DrawAfter::GuessingEnded
          ? db.prepare(
                "UPDATE tags SET drawn = 1 WHERE id = ?1 AND drawn = 0 AND riddle_status = 2")
          : db.prepare("UPDATE tags SET drawn = 1 WHERE id = ?1 AND drawn = 0");
  st.bind(1, tagId).run();
  // Reads the count left by the UPDATE just run, so no other statement may come between the two.
  return db.changes() == 1;
}

std::optional<UserRow> loadUser(Database& db, const std::string& uid) {
  auto& st = db.prepare(
      "SELECT uid, nickname, avatar, balance, platform_level, fan_level FROM users WHERE uid = ?1");
  st.bind(1, uid);
  if (!st.step()) return std::nullopt;
  // Filled by position: the SELECT's columns must stay in the order of UserRow's members.
  UserRow user{st.text(0), st.text(1), st.text(2), st.integer(3), st.integer(4), st.integer(5)};
  st.reset();
  return user;
}

bool follows(Database& db, const std::string& uid, const std::string& streamerUid) {
  auto& st = db.prepare("SELECT 1 FROM follows WHERE uid = ?1 AND streamer_uid = ?2");
  st.bind(1, uid).bind(2, streamerUid);
  bool found = st.step();
  st.reset();
  return found;
}

// A plain INSERT: it does not update a user who is already stored.
void insertUser(Database& db, const UserRow& user) {
  db.prepare(
        "INSERT INTO users (uid, nickname, avatar, balance, platform_level, fan_level) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
      .bind(1, user.uid)
      .bind(2, user.nickname)
      .bind(3, user.avatar)
      .bind(4, user.balance)
      .bind(5, user.platformLevel)
      .bind(6, user.fanLevel)
      .run();
}

// Ids that name no tag are skipped, so the result can be shorter than ids and must not be matched
// to it by index. A repeated id gives a repeated entry.
nlohmann::json tagsJson(Database& db, const std::vector<std::string>& ids) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& id : ids) {
    if (auto tag = loadTag(db, id)) list.push_back(tagJson(db, *tag));
  }
  return list;
}

}  // namespace tulva::service
