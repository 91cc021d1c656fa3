// Lotteries: taking part, the draw (by hand, at the end of the countdown, or
// by the platform), and what the lottery page and the room are told.
#include "lottery.h"

#include <boost/asio/post.hpp>
#include <iostream>

#include "access.h"
#include "api.h"
#include "secure_random.h"
#include "verifiable_draw.h"

namespace tulva::service {

using nlohmann::json;

namespace {

// A timed draw is at most a year ahead, which keeps its time far from overflow.
constexpr std::int64_t kLongestLotteryDelayMs = 366LL * 24 * 3600 * 1000;

// A lottery's rules as read from the tag's ads. `mark` selects which of the watcher's two levels
// `level` is compared with.
struct LotteryRules {
  std::int64_t mark = 1;  // 1 platform level, 2 fan-medal level
  std::int64_t level = 0;
  std::int64_t price = 0;
  std::int64_t method = 1;
  std::int64_t winnerAmount = 1;
  std::int64_t maxParticipants = 100;  // the lottery's `count`
};

// Accepts an integer or a string holding one, so 5 and "5" read alike. A missing key, a
// non-object, a fraction or text that does not parse gives the fallback instead of an error.
std::int64_t number(const json& object, const char* key, std::int64_t fallback) {
  if (!object.is_object() || !object.contains(key)) return fallback;
  const json& value = object[key];
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_string()) return parseInteger(value.get<std::string>()).value_or(fallback);
  return fallback;
}

// The fallbacks repeat the defaults of LotteryRules and those of adminCreateLottery; change them
// together. The `count` inside ads is the cap on participants, while the tag's own count is how
// many have entered.
LotteryRules rulesOf(const TagRow& tag) {
  LotteryRules rules;
  json condition = tag.ads.value("participateCondition", json::object());
  rules.mark = number(condition, "mark", 1);
  rules.level = number(condition, "level", 0);
  rules.price = number(tag.ads, "participatePrice", 0);
  rules.method = number(tag.ads, "lotteryMethod", 1);
  rules.winnerAmount = number(tag.ads, "winnerAmount", 1);
  rules.maxParticipants = number(tag.ads, "count", 100);
  return rules;
}

bool hasEntered(Database& db, const std::string& tagId, const std::string& uid) {
  auto& st = db.prepare("SELECT 1 FROM lottery_entries WHERE tag_id = ?1 AND uid = ?2");
  st.bind(1, tagId).bind(2, uid);
  bool found = st.step();
  st.reset();
  return found;
}

// The lottery page's own texts for the step a watcher fails, in the page's
// order, so the page and the service never disagree about a refusal.
std::optional<Envelope> eligibilityRefusal(Database& db, const UserRow& user, const TagRow& tag,
                                           const LotteryRules& rules) {
  const std::string level = std::to_string(rules.level);
  // The level itself is enough: with level 5, a watcher at 4 is refused and one at 5 passes. A
  // mark other than 1 or 2 applies neither level check.
  if (rules.mark == 1 && user.platformLevel < rules.level) {
    return Envelope::fail(kForbidden, "等级未达到" + level + "级,无法参与抽奖");
  }
  if (rules.mark == 2 && user.fanLevel < rules.level) {
    return Envelope::fail(kForbidden, "粉丝勋章等级未达" + level + "级,无法参与抽奖");
  }
  if (!follows(db, user.uid, tag.streamerUid)) {
    return Envelope::fail(kForbidden, "未关注主播，无法参与抽奖");
  }
  // This check only gives an early, clear refusal. The balance can change before the charge, so
  // enterLottery tests it again in the UPDATE that takes the money.
  if (user.balance < rules.price) {
    return Envelope::fail(kNotEnoughCurrency,
                          "请充值后参与抽奖," + std::to_string(rules.price) + "萤币/次");
  }
  return std::nullopt;
}

// The order is part of the draw: drawOnce digests this list and picks winners by their position in
// it, so the same entrants in another order could give other winners.
std::vector<std::string> entrants(Database& db, const std::string& tagId) {
  std::vector<std::string> uids;
  auto& st = db.prepare("SELECT uid FROM lottery_entries WHERE tag_id = ?1 ORDER BY seq");
  st.bind(1, tagId);
  while (st.step()) uids.push_back(st.text(0));
  st.reset();
  return uids;
}

// The reply to a draw and also the message the room receives, so both carry the same winners and
// proof.
json drawnLottery(Database& db, const TagRow& tag) {
  return {{"_id", tag.id},
          {"t", tag.t},
          {"isDeleted", true},
          {"count", tag.count},
          {"winner", lotteryWinners(db, tag.id)},
          {"drawProof", drawProof(db, tag.id)}};
}

json idsJson(const std::string& text) {
  // Parsing without exceptions turns malformed text into a discarded value, which is not an array
  // and so becomes an empty list.
  json ids = json::parse(text, nullptr, false);
  return ids.is_array() ? ids : json::array();
}

}  // namespace

// Can be called again for the same tag: the first seed stays, the new one is dropped by the
// conflict clause, and the commitment returned is the stored one. Returning the commitment of the
// local seed would be wrong on a second call.
std::string commitDraw(Database& db, const std::string& tagId) {
  std::string seed = draw::newSeed();
  db.prepare(
        "INSERT INTO draw_seeds (tag_id, seed, commitment) VALUES (?1, ?2, ?3) "
        "ON CONFLICT (tag_id) DO NOTHING")
      .bind(1, tagId)
      .bind(2, seed)
      .bind(3, draw::commitmentOf(seed))
      .run();
  return *drawCommitment(db, tagId);
}

std::optional<std::string> drawCommitment(Database& db, const std::string& tagId) {
  auto& st = db.prepare("SELECT commitment FROM draw_seeds WHERE tag_id = ?1");
  st.bind(1, tagId);
  if (!st.step()) return std::nullopt;
  std::string commitment = st.text(0);
  st.reset();
  return commitment;
}

// Null until a result is stored, because the join needs a row in draw_results. That also keeps the
// seed out of the answer before the draw; until then only drawCommitment has something to tell.
json drawProof(Database& db, const std::string& tagId) {
  auto& st = db.prepare(
      "SELECT s.commitment, s.seed, r.participants, r.participants_digest, r.winner_amount, "
      "r.winners FROM draw_results r JOIN draw_seeds s ON s.tag_id = r.tag_id WHERE r.tag_id = ?1");
  st.bind(1, tagId);
  if (!st.step()) return nullptr;
  json proof = {{"commitment", st.text(0)},
                {"seed", st.text(1)},
                {"participants", idsJson(st.text(2))},
                {"participantsDigest", st.text(3)},
                {"winnerAmount", st.integer(4)},
                {"winners", idsJson(st.text(5))}};
  st.reset();
  return proof;
}

// Derives the winners from the stored seed, the digest of the participants, their number and the
// amount, then records the inputs and the outcome together, so that drawProof can show all that
// the result came from.
std::vector<std::string> drawOnce(Database& db, const std::string& tagId,
                                  const std::vector<std::string>& participantIds,
                                  std::int64_t amount) {
  commitDraw(db, tagId);  // a tag started before draws were committed gets its seed now
  // Read back from the table, not taken from commitDraw, which returns only the commitment. The
  // row must exist by now.
  auto& seedRow = db.prepare("SELECT seed FROM draw_seeds WHERE tag_id = ?1");
  seedRow.bind(1, tagId);
  seedRow.step();
  const std::string seed = seedRow.text(0);
  seedRow.reset();

  const std::string digest = draw::participantsDigest(participantIds);
  std::vector<std::string> winners;
  // The derivation yields positions, not uids: for participants a, b, c, the indexes 2 and 0 make
  // the winners c and a, in that order. A negative amount is taken as 0 here, as the cast to an
  // unsigned size would otherwise make it huge.
  for (auto index :
       draw::deriveWinners(seed, digest, participantIds.size(),
                           static_cast<std::size_t>(std::max<std::int64_t>(0, amount)))) {
    winners.push_back(participantIds[index]);
  }
  db.prepare(
        "INSERT INTO draw_results (tag_id, participants, participants_digest, winner_amount, "
        "winners, drawn_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (tag_id) DO NOTHING")
      .bind(1, tagId)
      .bind(2, json(participantIds).dump())
      .bind(3, digest)
      .bind(4, amount)
      .bind(5, json(winners).dump())
      .bind(6, nowMillis())
      .run();
  // The winners computed above are dropped in this case, and the return comes before the reward
  // inserts. A caller that passes another participant list the second time still gets the first
  // result.
  if (db.changes() == 0) {  // drawn already: its winners stand
    json stored = drawProof(db, tagId)["winners"];
    return stored.get<std::vector<std::string>>();
  }
  for (const auto& uid : winners) {
    db.prepare("INSERT INTO rewards (tag_id, uid) VALUES (?1, ?2) ON CONFLICT DO NOTHING")
        .bind(1, tagId)
        .bind(2, uid)
        .run();
  }
  return winners;
}

json lotteryWinners(Database& db, const std::string& tagId) {
  json list = json::array();
  // The inner join leaves out a winner who has no users row, so this list can be shorter than the
  // winners in the proof. `_id` is the reward's own number as text, not the watcher's.
  auto& st = db.prepare(
      "SELECT r.seq, u.nickname, u.avatar, u.uid FROM rewards r JOIN users u ON u.uid = r.uid "
      "WHERE r.tag_id = ?1 ORDER BY r.seq");
  st.bind(1, tagId);
  while (st.step()) {
    list.push_back({{"_id", std::to_string(st.integer(0))},
                    {"nickname", st.text(1)},
                    {"avatar", st.text(2)},
                    {"uid", st.text(3)}});
  }
  st.reset();
  return list;
}

// Draws the lottery if nobody has yet, and otherwise replies with the result that stands. Only the
// call that made the claim returns an announcement, so repeated or racing calls do not tell the
// room twice.
LotteryDraw drawLottery(Database& db, const std::string& tagId) {
  auto tag = loadTag(db, tagId);
  if (!tag || tag->t != number(InteractionType::lottery)) {
    return {Envelope::fail(kNotFound, "no such lottery"), std::nullopt};
  }
  // Claiming the tag closes the entries: a participation either committed
  // before the claim or finds the lottery drawn. Of nodes racing for the
  // same draw, one claims and the others find its winners.
  const bool claimed = claimDraw(db, tagId, DrawAfter::Any);
  if (claimed) {
    db.prepare("UPDATE tags SET is_deleted = 1, ended = ?2 WHERE id = ?1")
        .bind(1, tagId)
        .bind(2, nowMillis())
        .run();
    // The entrants are read after the claim, not before: a list taken earlier could miss a watcher
    // whose entry was committed in between.
    drawOnce(db, tagId, entrants(db, tagId), rulesOf(*tag).winnerAmount);
  }
  // Loaded again because the first copy predates the claim, and its count may be out of date.
  auto drawn = loadTag(db, tagId);
  json reply = drawnLottery(db, *drawn);
  if (!claimed) return {Envelope::ok(reply), std::nullopt};
  return {Envelope::ok(reply), LotteryAnnouncement{drawn->roomId, reply}};
}

// Returns nothing when the watcher is in, otherwise the refusal. The checks up to the first INSERT
// choose the fitting message; the guarded writes after them decide. Since a refusal can come after
// some writes, the caller must not commit them when an envelope is returned.
std::optional<Envelope> enterLottery(Database& db, const TagRow& tag, const std::string& uid) {
  if (tag.isDeleted || tag.drawn) return Envelope::fail(kConflict, "抽奖已结束");
  if (uid == tag.streamerUid) return Envelope::fail(kForbidden, "主播不能参与自己的抽奖");
  if (hasEntered(db, tag.id, uid)) return Envelope::fail(kConflict, "你已参与抽奖,请等待开奖");
  auto user = loadUser(db, uid);
  if (!user) return Envelope::fail(kNotFound, "no such user");
  LotteryRules rules = rulesOf(tag);
  if (auto refusal = eligibilityRefusal(db, *user, tag, rules)) return refusal;
  // Each step below holds on its own against a concurrent request: the key
  // admits a watcher once, the guarded count stops at the cap and at the
  // draw, and the guarded balance never goes below zero. A refusal rolls
  // back the steps before it.
  db.prepare(
        "INSERT INTO lottery_entries (tag_id, uid, created) VALUES (?1, ?2, ?3) "
        "ON CONFLICT (tag_id, uid) DO NOTHING")
      .bind(1, tag.id)
      .bind(2, uid)
      .bind(3, nowMillis())
      .run();
  // No row inserted means that the same watcher's other request got in after hasEntered looked.
  // Stopping here keeps them from being counted and charged twice.
  if (db.changes() == 0) return Envelope::fail(kConflict, "你已参与抽奖,请等待开奖");
  // The cap is tested in the same statement that counts: with a cap of 100, a count of 99 becomes
  // 100, and the next attempt changes no row.
  db.prepare(
        "UPDATE tags SET count = count + 1 WHERE id = ?1 AND drawn = 0 AND is_deleted = 0 AND "
        "count < ?2")
      .bind(1, tag.id)
      .bind(2, rules.maxParticipants)
      .run();
  if (db.changes() == 0) {
    // The row read above may predate a draw committed since (by another
    // node, or by this one's timer): the guard then failed for the draw, not
    // for the cap, and the watcher is told so.
    auto now = loadTag(db, tag.id);
    if (!now || now->isDeleted || now->drawn) return Envelope::fail(kConflict, "抽奖已结束");
    return Envelope::fail(kConflict, "参与人数已满");
  }
  // A free lottery skips the charge. With a price of 30, a balance of 30 goes to 0, while a
  // balance of 29 matches no row and the entry is refused.
  if (rules.price > 0) {
    db.prepare("UPDATE users SET balance = balance - ?2 WHERE uid = ?1 AND balance >= ?2")
        .bind(1, uid)
        .bind(2, rules.price)
        .run();
    if (db.changes() == 0) {
      return Envelope::fail(kNotEnoughCurrency,
                            "请充值后参与抽奖," + std::to_string(rules.price) + "萤币/次");
    }
  }
  return std::nullopt;
}

// ---- endpoints ---------------------------------------------------------------------------------

void Api::announceDraw(AfterCommit& after, const LotteryDraw& draw) {
  // Empty when the lottery was not found or had been drawn before; the room then hears nothing.
  if (!draw.announcement) return;
  // The announcement is copied into the action, which runs after the commit, when the caller's
  // draw is gone. The pacer drops the tag before the removal is published.
  after.add([this, announcement = *draw.announcement] {
    syncPacer_.forget(announcement.message.value("_id", ""));
    publishNow(announcement.roomId, "hy_RemoveStreamerTag", announcement.message);
  });
}

Envelope Api::tagDrawLottery(Call& call) {
  const TagRow& tag = call.caller.tag;
  if (tag.t != number(InteractionType::lottery))
    return Envelope::fail(kBadRequest, "not a lottery");
  // Only an undrawn lottery is held to its method. Once a countdown lottery is drawn, the same
  // call goes through and returns its winners.
  if (!tag.drawn && rulesOf(tag).method != 1) {
    return Envelope::fail(kConflict, "this lottery is drawn when its countdown ends");
  }
  LotteryDraw draw = drawLottery(call.db, tag.id);
  announceDraw(call.after, draw);
  return draw.reply;
}

// Unlike tagDrawLottery, this does not look at the method, so it can draw a countdown lottery
// ahead of its time.
Envelope Api::adminDrawLottery(Call& call) {
  auto id = call.form.nonEmpty("_id");
  if (!id) return Envelope::fail(kBadRequest, "_id missing");
  LotteryDraw draw = drawLottery(call.db, *id);
  announceDraw(call.after, draw);
  return draw.reply;
}

Envelope Api::adminAdvanceCountdowns(Call& call) {
  // Moving time is for the rig's clock; a real room's countdown is not the
  // platform's to shorten.
  if (!options_.devMode) return Envelope::fail(kNotFound, "development mode only");
  auto room = call.form.nonEmpty("room");
  auto ms = call.form.integer("ms");
  // A negative amount holds the countdowns back: the rig's clock paused or
  // running slower than real time.
  if (!room || !ms || *ms < -kLongestLotteryDelayMs || *ms > kLongestLotteryDelayMs) {
    return Envelope::fail(kBadRequest, "room and ms (minus one year to one year) are required");
  }
  Database& db = call.db;
  // The ids are collected before the loop, since drawing changes the very columns this query
  // filters on.
  std::vector<std::string> running;
  auto& st = db.prepare(
      "SELECT id FROM tags WHERE room_id = ?1 AND t = 2 AND drawn = 0 AND is_deleted = 0 AND "
      "draw_at IS NOT NULL ORDER BY seq");
  st.bind(1, *room);
  while (st.step()) running.push_back(st.text(0));
  st.reset();
  json drawn = json::array();
  // One moment serves the whole loop, so lotteries with the same draw time are treated alike.
  const std::int64_t now = nowMillis();
  for (const auto& id : running) {
    db.prepare("UPDATE tags SET draw_at = draw_at - ?2 WHERE id = ?1")
        .bind(1, id)
        .bind(2, *ms)
        .run();
    // With now at 1,000,000 and a draw due at 1,060,000, advancing by 60,000 makes it due and it
    // is drawn in this call; advancing by 59,000 leaves 1,001,000, and it keeps running.
    if (loadTag(db, id)->drawAt.value_or(now) > now) continue;
    LotteryDraw draw = drawLottery(db, id);
    announceDraw(call.after, draw);
    drawn.push_back(id);
  }
  // `advanced` counts the lotteries whose time was moved, including those listed in `drawn`.
  return Envelope::ok({{"advanced", running.size()}, {"drawn", drawn}});
}

Envelope Api::adminCreateLottery(Call& call) {
  const Form& form = call.form;
  auto platformId = form.nonEmpty("platformId").value_or("100");
  auto roomId = form.nonEmpty("roomId");
  auto title = form.nonEmpty("title");
  auto method = form.integer("lotteryMethod").value_or(1);
  auto delay = form.integer("delayMs").value_or(kAutomaticDrawDelayMs);
  auto price = form.integer("participatePrice").value_or(0);
  auto mark = form.integer("mark").value_or(1);
  auto level = form.integer("level").value_or(0);
  auto winners = form.integer("winnerAmount").value_or(1);
  auto count = form.integer("count").value_or(100);
  // The title's limit is in bytes: 512 hold about 170 Chinese characters in UTF-8. The delay is
  // checked even for method 1, which then ignores it.
  if (!roomId || !title || title->size() > 512 || (method != 1 && method != 2) || delay < 0 ||
      delay > kLongestLotteryDelayMs || price < 0 || price > 100000 || (mark != 1 && mark != 2) ||
      level < 0 || winners < 1 || winners > 1000 || count < 1) {
    return Envelope::fail(kBadRequest, "bad lottery fields");
  }
  // These are the keys that rulesOf reads back; a name changed on one side only would silently
  // turn into that rule's default.
  json ads = {{"t", number(InteractionType::lottery)},
              {"title", *title},
              {"style", 1},
              {"count", count},
              {"lotteryMethod", method},
              {"participatePrice", price},
              {"participateCondition", {{"mark", mark}, {"level", level}}},
              {"winnerAmount", winners}};
  auto streamer = roomStreamer(call.db, platformId, *roomId);
  if (!streamer) return Envelope::fail(kNotFound, "no such room");
  std::string id = randomHex(12);
  std::int64_t now = nowMillis();
  // draw_at is set for method 2 only: now plus the delay. For method 1 it stays null, which keeps
  // the lottery out of checkDueLotteries and adminAdvanceCountdowns.
  call.db
      .prepare(
          "INSERT INTO tags (id, t, streamer_uid, platform_id, room_id, ads, draw_at, created) "
          "VALUES (?1, 2, ?2, ?3, ?4, ?5, ?6, ?7)")
      .bind(1, id)
      .bind(2, *streamer)
      .bind(3, platformId)
      .bind(4, *roomId)
      .bind(5, ads.dump())
      .bind(6, method == 2 ? std::optional<std::int64_t>(now + delay) : std::nullopt)
      .bind(7, now)
      .run();
  // The seed is fixed here, before the room is told of the lottery, so the commitment exists ahead
  // of the entries and does not depend on who takes part.
  commitDraw(call.db, id);
  json tag = tagJson(call.db, *loadTag(call.db, id));
  // Queued to run after the commit, so the room is not told of a lottery that was rolled back. The
  // tag is captured by value, as the locals are gone by then.
  call.after.add(
      [this, roomId = *roomId, tag] { publishNow(roomId, "hy_CreateStreamerTag", tag); });
  return Envelope::ok(tag);
}

Envelope Api::drawProofPage(Call& call) {
  auto id = call.form.nonEmpty("_id");
  if (!id) return Envelope::fail(kBadRequest, "_id missing");
  auto tag = loadTag(call.db, *id);
  if (!tag) return Envelope::fail(kNotFound, "no such tag");
  json proof = drawProof(call.db, tag->id);
  // `drawn` follows the stored result, not the tag's own flag, so it is true exactly when a proof
  // is included. Before the draw the page shows at most the commitment, which can later be
  // compared with the revealed seed. The tag's type is not restricted.
  json data = {{"_id", tag->id}, {"t", tag->t}, {"drawn", !proof.is_null()}};
  if (auto commitment = drawCommitment(call.db, tag->id)) data["commitment"] = *commitment;
  if (!proof.is_null()) data["proof"] = proof;
  return Envelope::ok(std::move(data));
}

void Api::checkDueLotteries() {
  // Armed first: a database away for a moment skips one look, not all later ones.
  lotteryTimer_.expires_after(std::chrono::seconds(1));
  // A cancelled wait arrives as an error and ends the chain, as nothing arms the timer again.
  lotteryTimer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) checkDueLotteries();
  });
  // This read only finds candidates. Another node may draw one of them before the write below
  // runs; drawLottery then fails to claim it and announces nothing.
  std::vector<std::string> due;
  try {
    auto& st = reader_.prepare(
        "SELECT id FROM tags WHERE t = 2 AND drawn = 0 AND is_deleted = 0 AND draw_at IS NOT NULL "
        "AND draw_at <= ?1");
    st.bind(1, nowMillis());
    while (st.step()) due.push_back(st.text(0));
    st.reset();
  } catch (const DatabaseError& e) {
    std::cerr << "looking for due lotteries failed: " << e.what() << "\n";
    return;
  }
  for (const auto& id : due) {
    // The id stays in the set from submission until the write is answered. Without it, a draw
    // waiting in the writer's queue for longer than a second would be submitted again at each
    // look.
    if (!lotteriesDrawing_.insert(id).second) continue;
    writes_.submit(
        [this, id](Database& db, AfterCommit& after) {
          LotteryDraw draw = drawLottery(db, id);
          announceDraw(after, draw);
          return draw.reply;
        },
        [this, id](Envelope, AfterCommit effects) {
          // The id is released whatever the envelope says, so a lottery that is still undrawn is
          // picked up again by a later look. The effects run here, after the write, and not within
          // it.
          boost::asio::post(io_, [this, id, effects = std::move(effects)] {
            lotteriesDrawing_.erase(id);
            for (const auto& action : effects.actions) action();
          });
        });
  }
}

// The lottery page asks with an empty query: the room is the one where the
// session's user last asked for watcher information, or the one named in the
// query when a caller gives it; without either, the newest lottery.
Envelope Api::lotteryPage(Call& call) {
  Database& reader = call.db;
  const Form& query = call.form;
  const std::optional<std::string>& uid = call.caller.uid;
  std::optional<std::pair<std::string, std::string>> room;
  if (auto roomId = query.nonEmpty("roomId")) {
    room = {query.nonEmpty("platformId").value_or("100"), *roomId};
  } else if (uid) {
    auto& st = reader.prepare(
        "SELECT platform_id, room_id FROM room_visits WHERE uid = ?1 ORDER BY seen DESC LIMIT "
        "1");
    st.bind(1, *uid);
    if (st.step()) room = {st.text(0), st.text(1)};
    st.reset();
    // A user with no recorded visit gets the room they stream in, if they have one, before the
    // newest lottery of any room is tried.
    if (!room) {
      auto& own = reader.prepare("SELECT platform_id, room_id FROM rooms WHERE streamer_uid = ?1");
      own.bind(1, *uid);
      if (own.step()) room = {own.text(0), own.text(1)};
      own.reset();
    }
  }
  std::optional<std::string> tagId;
  {
    // Drawn and deleted lotteries are not filtered out, so the page can still show the winners
    // after the draw. A newer lottery in the room takes its place.
    auto& st = room ? reader.prepare(
                          "SELECT id FROM tags WHERE t = 2 AND platform_id = ?1 AND room_id = ?2 "
                          "ORDER BY seq DESC LIMIT 1")
                    : reader.prepare("SELECT id FROM tags WHERE t = 2 ORDER BY seq DESC LIMIT 1");
    // The query without a room has no placeholders, so there is nothing to bind.
    if (room) st.bind(1, room->first).bind(2, room->second);
    if (st.step()) tagId = st.text(0);
    st.reset();
  }
  if (!tagId) return Envelope::fail(kNotFound, "no lottery in this room");
  auto tag = loadTag(reader, *tagId);
  LotteryRules rules = rulesOf(*tag);
  // A session whose uid has no users row is shown as not logged in, with levels and balance of 0.
  std::optional<UserRow> user = uid ? loadUser(reader, *uid) : std::nullopt;

  // The same winners under the key names this page expects: image for avatar, name for nickname.
  json winners = json::array();
  for (const auto& person : lotteryWinners(reader, tag->id)) {
    winners.push_back(
        {{"image", person["avatar"]}, {"name", person["nickname"]}, {"uid", person["uid"]}});
  }
  // The page checks the platform level against participateCondition.level and
  // the medal level against medalNeedLevel; each rule fills the one it means.
  json data = {
      {"_id", tag->id},
      {"title", tag->ads.value("title", "")},
      {"isAnchor", uid && *uid == tag->streamerUid},
      {"lotteryMethod", rules.method},
      {"participatePrice", rules.price},
      {"payCurrency", tag->count},  // the watchers who took part
      {"isLogin", user.has_value()},
      {"isParticipated", user && hasEntered(reader, tag->id, user->uid)},
      {"userLevel", user ? user->platformLevel : 0},
      {"medalLevel", user ? user->fanLevel : 0},
      {"participateCondition",
       {{"mark", rules.mark}, {"level", rules.mark == 1 ? rules.level : 0}}},
      {"medalNeedLevel", rules.mark == 2 ? rules.level : 0},
      {"attention", user && follows(reader, user->uid, tag->streamerUid)},
      {"currentMoney", user ? user->balance : 0},
      {"winners", winners},
      {"isDeleted", tag->isDeleted},
      {"hasBeenAwarded", tag->drawn},
  };
  if (auto commitment = drawCommitment(reader, tag->id)) data["drawCommitment"] = *commitment;
  // The proof contains the seed, so it is added only once the lottery is drawn; the commitment
  // above is shown from the start.
  if (tag->drawn) data["drawProof"] = drawProof(reader, tag->id);
  // The time left, not a clock time: a draw due at 10,000 seen at 7,500 gives 2,500. Seen at
  // 10,400 and not yet drawn by the timer, it gives 0, not a negative number.
  if (rules.method == 2) {
    data["lotteryAfterMillisecond"] =
        tag->drawn ? 0 : std::max<std::int64_t>(0, tag->drawAt.value_or(0) - nowMillis());
  }
  return Envelope::ok(std::move(data));
}

}  // namespace tulva::service
