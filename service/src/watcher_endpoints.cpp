// The watchers' endpoints: watcher information, the room's tags, taking part.
#include <algorithm>
#include <cmath>

#include "access.h"
#include "api.h"
#include "lottery.h"
#include "records.h"
#include "resource_form.h"
#include "secure_random.h"
#include "sha256.h"
#include "tag_tally.h"

namespace tulva::service {

using nlohmann::json;

namespace {

constexpr std::int64_t kMaxLikeBatch = 10000;
constexpr std::size_t kMaxBatchIdBytes = 64;

std::int64_t jsonInteger(const json& value, std::int64_t fallback) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number()) {
    // A double from the network may be far outside any integer's range.
    const double d = value.get<double>();
    if (!std::isfinite(d) || std::fabs(d) > 9e15) return fallback;
    return static_cast<std::int64_t>(d);
  }
  if (value.is_string()) return parseInteger(value.get<std::string>()).value_or(fallback);
  return fallback;
}

// The options a vote offers, counted without copying them.
std::size_t optionCount(const json& ads) {
  auto options = ads.find("options");
  return options != ads.end() && options->is_array() ? options->size() : 0;
}

bool hasVoted(Database& db, const std::string& tagId, const std::string& uid) {
  auto& st = db.prepare("SELECT 1 FROM votes WHERE tag_id = ?1 AND uid = ?2");
  st.bind(1, tagId).bind(2, uid);
  bool found = st.step();
  st.reset();
  return found;
}

// Counts a guess while the riddle takes guesses; false when it no longer does.
// It is a guess's first write: it takes the tag row's lock, so writers on
// several nodes queue on that one row and see its latest state, rather than
// deadlock over the rows that follow it.
bool countGuessWhileOpen(Database& db, const std::string& tagId) {
  db.prepare(
        "UPDATE tags SET count = count + 1 WHERE id = ?1 AND is_deleted = 0 AND "
        "riddle_status != 2")
      .bind(1, tagId)
      .run();
  return db.changes() == 1;
}

bool guessedRight(Database& db, const std::string& tagId, const std::string& uid) {
  auto& st = db.prepare("SELECT 1 FROM right_guessers WHERE tag_id = ?1 AND uid = ?2");
  st.bind(1, tagId).bind(2, uid);
  bool found = st.step();
  st.reset();
  return found;
}

// Takes the price from the watcher's balance; false when it does not suffice.
bool charge(Database& db, const std::string& uid, std::int64_t price) {
  if (price <= 0) return true;
  auto& st = db.prepare("UPDATE users SET balance = balance - ?2 WHERE uid = ?1 AND balance >= ?2");
  st.bind(1, uid).bind(2, price);
  st.run();
  return db.changes() == 1;
}

// Replies to votes and likes are written as text where they are made (see
// Envelope::dataText), their keys in the order an object would be dumped in.
// Our ids need no escaping, which is all a reply usually holds.
std::string jsonText(const std::string& text) {
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
  });
  if (plain) return '"' + text + '"';
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

Envelope voteReply(const TagRow& tag, const std::vector<std::int64_t>& optionCounts) {
  std::string out = "{\"_id\":" + jsonText(tag.id) + ",\"isParticipated\":2,\"options\":[";
  for (size_t i = 0; i < optionCounts.size(); ++i) {
    if (i > 0) out += ',';
    out.append("{\"count\":").append(std::to_string(optionCounts[i])).append("}");
  }
  out += "]}";
  return Envelope::okText(std::move(out));
}

// The like widget takes a reply as a success only when guessStatus is present.
Envelope likeReply(const TagRow& tag) {
  return Envelope::okText("{\"_id\":" + jsonText(tag.id) +
                          ",\"count\":" + std::to_string(tag.count) + ",\"guessStatus\":1}");
}

bool countsAsLikeBatch(std::optional<long long> count) {
  return count && *count >= 1 && *count <= kMaxLikeBatch;
}

// Whether the batch was recorded now (`unlessThere`: not when it was already).
bool insertLikeBatch(Database& db, const TagRow& tag, const std::string& uid,
                     const std::string& batchId, std::int64_t count, bool unlessThere) {
  auto& st = unlessThere ? db.prepare(
                               "INSERT INTO like_batches (tag_id, uid, batch_id, count) "
                               "VALUES (?1, ?2, ?3, ?4) "
                               "ON CONFLICT (tag_id, uid, batch_id) DO NOTHING")
                         : db.prepare(
                               "INSERT INTO like_batches (tag_id, uid, batch_id, count) "
                               "VALUES (?1, ?2, ?3, ?4)");
  return db.runAssuming(st.bind(1, tag.id).bind(2, uid).bind(3, batchId).bind(4, count), 1);
}

// `batchId` is our addition to the like request: the widget keeps a batch's
// id and count until it has an answer, so a batch sent again because its
// reply was lost names itself. Such a batch is answered as it was the first
// time and counted once, also after the drive ended (it was counted before).
// A request without an id counts as it comes. The id is recorded in the same
// transaction as the count, so that a batch is counted and remembered, or
// neither, whenever the service stops.
//
// A writer that sums its batch's counts records a batch that is about to
// count here at once (`recordNow`), and the insert itself finds one sent
// again; beside other nodes it waits for a node that is recording the same
// batch, and then finds it. Counted directly, the count's row lock comes first
// (see TagTally::addWhileRunning): the batch is recorded after it, and one
// that another writer has just recorded makes that insert fail and the
// request run again, to be found here.
std::optional<Envelope> recordedLikeBatch(Database& db, const TagRow& tag, const std::string& uid,
                                          const Form& form, bool recordNow) {
  const auto batchId = form.get("batchId");
  if (!batchId) return std::nullopt;
  if (batchId->empty() || batchId->size() > kMaxBatchIdBytes) {
    return Envelope::fail(kBadRequest, "batchId must have 1 to 64 bytes");
  }
  const auto count = form.integer("count");
  if (recordNow && !tag.isDeleted && countsAsLikeBatch(count)) {
    if (insertLikeBatch(db, tag, uid, *batchId, *count, true)) return std::nullopt;
  }
  auto& st =
      db.prepare("SELECT count FROM like_batches WHERE tag_id = ?1 AND uid = ?2 AND batch_id = ?3");
  st.bind(1, tag.id).bind(2, uid).bind(3, *batchId);
  if (!st.step()) {
    st.reset();
    return std::nullopt;
  }
  const std::int64_t counted = st.integer(0);
  st.reset();
  if (count != counted)
    return Envelope::fail(kConflict, "this batchId was counted with another count");
  return likeReply(tag);
}

}  // namespace

Envelope Api::watcherInfo(Call& call) {
  Database& db = call.db;
  auto platformId = call.form.nonEmpty("platformId");
  auto roomId = call.form.nonEmpty("roomId");
  if (!platformId || !roomId) {
    return Envelope::fail(kBadRequest, "platformId and roomId are required");
  }
  auto streamer = roomStreamer(db, *platformId, *roomId);
  if (!streamer) return Envelope::fail(kNotFound, "no such room");
  auto uid = call.form.nonEmpty("uid");
  if (!uid) {
    // Someone not logged in still learns whose room it is, so the overlay can show tags.
    return Envelope::ok({{"streamer_id", *streamer}, {"isFollowed", 2}});
  }
  auto user = loadUser(db, *uid);
  if (!user) return Envelope::fail(kNotFound, "no such user");
  std::string token = randomHex(24);
  std::int64_t now = nowMillis();
  db.prepare(
        "INSERT INTO watcher_tokens (digest, uid, platform_id, room_id, created) "
        "VALUES (?1, ?2, ?3, ?4, ?5)")
      .bind(1, sha256Hex(token))
      .bind(2, *uid)
      .bind(3, *platformId)
      .bind(4, *roomId)
      .bind(5, now)
      .run();
  db.prepare(
        "DELETE FROM watcher_tokens WHERE uid = ?1 AND platform_id = ?2 AND room_id = ?3 AND "
        "seq NOT IN (SELECT seq FROM watcher_tokens WHERE uid = ?1 AND platform_id = ?2 "
        "AND room_id = ?3 ORDER BY seq DESC LIMIT ?4)")
      .bind(1, *uid)
      .bind(2, *platformId)
      .bind(3, *roomId)
      .bind(4, kTokensKept)
      .run();
  // Where a watcher was last seen decides the lottery page's room and who
  // may win a room's lottery.
  db.prepare(
        "INSERT INTO room_visits (uid, platform_id, room_id, seen) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT (uid, platform_id, room_id) DO UPDATE SET seen = excluded.seen")
      .bind(1, *uid)
      .bind(2, *platformId)
      .bind(3, *roomId)
      .bind(4, now)
      .run();
  return Envelope::ok({{"streamer_id", *streamer},
                       {"isFollowed", follows(db, *uid, *streamer) ? 1 : 2},
                       {"nickname", user->nickname},
                       {"avatar", user->avatar},
                       {"platformLevel", user->platformLevel},
                       {"roomLevel", user->fanLevel},
                       {"watcherToken", token}});
}

Envelope Api::roomTagList(Call& call) {
  auto streamer = call.form.nonEmpty("streamer_id");
  if (!streamer) return Envelope::fail(kBadRequest, "streamer_id missing");
  json cdn = json::array();
  auto& st = call.db.prepare(
      "SELECT id FROM tags WHERE streamer_uid = ?1 AND is_deleted = 0 AND t != 2 ORDER BY seq");
  st.bind(1, *streamer);
  while (st.step()) cdn.push_back(tagDocumentAddress(st.text(0)));
  st.reset();
  return Envelope::ok({{"cdn", cdn}});
}

Envelope Api::watcherView(Call& call) {
  const auto& viewer = call.caller.viewer;
  auto id = call.form.nonEmpty("_id");
  if (!id) return Envelope::fail(kBadRequest, "_id missing");
  auto tag = loadTag(call.db, *id);
  if (!tag) return Envelope::fail(kNotFound, "no such tag");
  json data = watcherFacing(tagJson(call.db, *tag));
  data.erase("guessUserList");
  if (tag->t == number(InteractionType::vote)) {
    data["isParticipated"] = viewer && hasVoted(call.db, tag->id, *viewer) ? 2 : 1;
  }
  if (tag->t == number(InteractionType::riddle)) {
    data["guessStatus"] = viewer && guessedRight(call.db, tag->id, *viewer) ? 2 : 1;
  }
  return Envelope::ok(std::move(data));
}

Envelope Api::interactionResult(Call& call) {
  const auto& viewer = call.caller.viewer;
  auto id = call.form.nonEmpty("_id");
  if (!id) return Envelope::fail(kBadRequest, "_id missing");
  auto tag = loadTag(call.db, *id);
  if (!tag) return Envelope::fail(kNotFound, "no such tag");
  if (tag->t != number(InteractionType::riddle)) return Envelope::fail(kBadRequest, "not a riddle");
  json data = {{"_id", tag->id},
               {"count", tag->count},
               {"guessCount", tag->guessCount},
               {"riddleStatus", tag->riddleStatus},
               {"guessUserList", rightGuessers(call.db, tag->id, kRiddleGuesserLimit)},
               {"guessStatus", viewer && guessedRight(call.db, tag->id, *viewer) ? 2 : 1}};
  if (tag->drawn) {
    data["rewardsTitle"] = tag->rewardsTitle.value_or("");
    data["rewardUserList"] = rewardedWatchers(call.db, tag->id);
  }
  return Envelope::ok(std::move(data));
}

Envelope Api::participate(Call& call) {
  Database& db = call.db;
  const Form& form = call.form;
  const std::string& uid = *call.caller.uid;
  auto id = form.nonEmpty("_id");
  if (!id) return Envelope::fail(kBadRequest, "_id missing");
  TagTally direct(TagTally::Mode::Direct);
  TagTally& tally = TagTally::forJob(direct);
  TagRow* tag = tally.tag(db, *id);
  if (!tag) return Envelope::fail(kNotFound, "no such tag");
  if (form.get("platformId") != tag->platformId || form.get("roomId") != tag->roomId) {
    return Envelope::fail(kBadRequest, "the tag runs in another room");
  }
  const bool recordLikeBatchNow = tally.sums(*tag);
  if (tag->t == number(InteractionType::like)) {
    if (auto replay = recordedLikeBatch(db, *tag, uid, form, recordLikeBatchNow)) return *replay;
  }
  // A lottery says so in its own words (enterLottery).
  if (tag->isDeleted && tag->t != number(InteractionType::lottery)) {
    return Envelope::fail(kConflict, "互动已结束");
  }
  const auto priceField = tag->ads.find("participatePrice");
  const std::int64_t price = priceField != tag->ads.end() ? jsonInteger(*priceField, 0) : 0;

  switch (tag->t) {
    case number(InteractionType::vote): {
      auto option = form.integer("optionIdx");
      if (!option || *option < 0 || *option >= static_cast<std::int64_t>(optionCount(tag->ads))) {
        return Envelope::fail(kBadRequest, "optionIdx out of range");
      }
      // The vote's key says whether this watcher voted already. A paid vote
      // may still be refused for its price once stored, and must go back then.
      if (price > 0) tally.guardWrites();
      auto& vote = db.prepare(
          "INSERT INTO votes (tag_id, uid, option_idx, created) VALUES (?1, ?2, ?3, ?4) "
          "ON CONFLICT (tag_id, uid) DO NOTHING");
      vote.bind(1, tag->id).bind(2, uid).bind(3, *option).bind(4, nowMillis());
      // Watchers vote once, so the writer may send the vote on without
      // waiting: one sent twice makes its batch run again, every vote awaited.
      if (!db.runAssuming(vote, 1)) return Envelope::fail(kConflict, "已投票");
      if (!tally.addWhileRunning(db, *tag, 1)) return Envelope::fail(kConflict, "互动已结束");
      if (!charge(db, uid, price)) return Envelope::fail(kNotEnoughCurrency, "萤币不足");
      tally.addToOption(db, *tag, *option);
      call.after.add([this, id = tag->id] { markDirty(id, false); });
      return voteReply(*tag, tally.optionCounts(db, *tag));
    }
    case number(InteractionType::riddle): {
      tally.guardWrites();  // a counted guess may still be refused for its price
      auto answer = form.get("userAnswer");
      if (!answer || trimAnswer(*answer).empty()) return Envelope::fail(kBadRequest, "请填写答案");
      if (answer->size() > kMaxTextBytes) return Envelope::fail(kBadRequest, "answer too long");
      if (tag->riddleStatus == 2 || !countGuessWhileOpen(db, tag->id)) {
        return Envelope::fail(kConflict, "猜谜已结束");
      }
      if (!charge(db, uid, price)) return Envelope::fail(kNotEnoughCurrency, "萤币不足");
      bool right = trimAnswer(*answer) == trimAnswer(tag->ads.value("riddleAnswer", std::string()));
      db.prepare(
            "INSERT INTO guesses (tag_id, uid, answer, \"right\", created) "
            "VALUES (?1, ?2, ?3, ?4, ?5)")
          .bind(1, tag->id)
          .bind(2, uid)
          .bind(3, *answer)
          .bind(4, right ? 1 : 0)
          .bind(5, nowMillis())
          .run();
      bool newGuesser = right && !guessedRight(db, tag->id, uid);
      if (newGuesser) {
        db.prepare("INSERT INTO right_guessers (tag_id, uid) VALUES (?1, ?2)")
            .bind(1, tag->id)
            .bind(2, uid)
            .run();
        db.prepare(
              "UPDATE tags SET guess_count = guess_count + 1, riddle_status = CASE WHEN "
              "guess_count + 1 >= ?2 THEN 2 ELSE riddle_status END WHERE id = ?1")
            .bind(1, tag->id)
            .bind(2, kRiddleGuesserLimit)
            .run();
      }
      auto updated = loadTag(db, tag->id);
      call.after.add([this, id = tag->id, newGuesser] { markDirty(id, newGuesser); });
      return Envelope::ok({{"_id", tag->id},
                           {"guessStatus", right ? 2 : 1},
                           {"count", updated->count},
                           {"guessCount", updated->guessCount},
                           {"riddleStatus", updated->riddleStatus}});
    }
    case number(InteractionType::like): {
      auto count = form.integer("count");
      if (!countsAsLikeBatch(count)) {
        return Envelope::fail(kBadRequest, "count must be a whole number from 1 to 10000");
      }
      if (!tally.addWhileRunning(db, *tag, *count)) return Envelope::fail(kConflict, "互动已结束");
      if (auto batchId = form.get("batchId")) {
        if (!recordLikeBatchNow) insertLikeBatch(db, *tag, uid, *batchId, *count, false);
      } else {
        // Likes without an id add up in the watcher's batch with the empty id,
        // which no request can name.
        auto& add = db.prepare(
            "INSERT INTO like_batches (tag_id, uid, batch_id, count) VALUES (?1, ?2, '', ?3) "
            "ON CONFLICT (tag_id, uid, batch_id) DO UPDATE "
            "SET count = like_batches.count + excluded.count");
        db.runAssuming(add.bind(1, tag->id).bind(2, uid).bind(3, *count), 1);
      }
      call.after.add([this, id = tag->id] { markDirty(id, false); });
      return likeReply(*tag);
    }
    case number(InteractionType::lottery): {
      tally.guardWrites();
      if (auto refusal = enterLottery(db, *tag, uid)) return *refusal;
      auto updated = loadTag(db, tag->id);
      call.after.add([this, id = tag->id] { markDirty(id, false); });
      return Envelope::ok({{"_id", tag->id}, {"isParticipated", true}, {"count", updated->count}});
    }
    default:
      return Envelope::fail(kBadRequest, "this interaction takes no participation here");
  }
}

}  // namespace tulva::service
