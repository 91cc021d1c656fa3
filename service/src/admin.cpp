// Admin commands, resource review timers and the lottery: the parts of the
// service that the platform drives rather than the plug-in.
#include <boost/asio/post.hpp>
#include <iostream>

#include "access.h"
#include "api.h"
#include "avatar.h"
#include "records.h"
#include "secure_random.h"

namespace tulva::service {

using nlohmann::json;

namespace {

// Compares without an early exit, so the time taken says nothing about the key.
bool sameSecret(const std::string& a, const std::string& b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
  }
  return diff == 0;
}

// The largest balance: every client reads it exactly, also those that hold
// numbers as doubles (2^53 - 1).
constexpr std::int64_t kMaxBalance = 9007199254740991;
constexpr std::int64_t kMaxTopup = 1000000000;
// A timed draw is at most a year ahead, which keeps its time far from overflow.
constexpr std::int64_t kLongestLotteryDelayMs = 366LL * 24 * 3600 * 1000;

struct LotteryRules {
  std::int64_t mark = 1;  // 1 platform level, 2 fan-medal level
  std::int64_t level = 0;
  std::int64_t price = 0;
  std::int64_t method = 1;
  std::int64_t winnerAmount = 1;
  std::int64_t maxParticipants = 100;  // the lottery's `count`
};

std::int64_t number(const json& object, const char* key, std::int64_t fallback) {
  if (!object.is_object() || !object.contains(key)) return fallback;
  const json& value = object[key];
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_string()) return parseInteger(value.get<std::string>()).value_or(fallback);
  return fallback;
}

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

bool eligible(Database& db, const UserRow& user, const TagRow& tag, const LotteryRules& rules) {
  std::int64_t level = rules.mark == 2 ? user.fanLevel : user.platformLevel;
  return level >= rules.level && follows(db, user.uid, tag.streamerUid) &&
         user.balance >= rules.price;
}

// The watchers of the lottery's room who meet its conditions now, the earliest
// arrivals first, as many as the lottery admits.
std::vector<std::string> eligibleWatchers(Database& db, const TagRow& tag) {
  std::vector<std::string> uids;
  auto& st = db.prepare(
      "SELECT uid FROM room_visits WHERE platform_id = ?1 AND room_id = ?2 AND uid != ?3 "
      "ORDER BY seen");
  st.bind(1, tag.platformId).bind(2, tag.roomId).bind(3, tag.streamerUid);
  while (st.step()) uids.push_back(st.text(0));
  st.reset();
  LotteryRules rules = rulesOf(tag);
  std::vector<std::string> out;
  for (const auto& uid : uids) {
    if (static_cast<std::int64_t>(out.size()) >= rules.maxParticipants) break;
    auto user = loadUser(db, uid);
    if (user && eligible(db, *user, tag, rules)) out.push_back(uid);
  }
  return out;
}

// Draws a lottery once; a second call finds it drawn and changes nothing.
Envelope drawLottery(Database& db, const std::string& tagId) {
  auto tag = loadTag(db, tagId);
  if (!tag || tag->t != number(InteractionType::lottery))
    return Envelope::fail(kNotFound, "no such lottery");
  // The claim: of nodes racing for the same draw, one changes the row and the
  // others wait for its commit and then find it drawn.
  if (!claimDraw(db, tagId, DrawAfter::Any)) return Envelope::ok(rewardedWatchers(db, tagId));
  auto candidates = eligibleWatchers(db, *tag);
  auto amount = static_cast<size_t>(std::max<std::int64_t>(0, rulesOf(*tag).winnerAmount));
  for (size_t index : drawDistinct(candidates.size(), amount)) {
    db.prepare("INSERT INTO rewards (tag_id, uid) VALUES (?1, ?2)")
        .bind(1, tagId)
        .bind(2, candidates[index])
        .run();
  }
  db.prepare("UPDATE tags SET is_deleted = 1, count = ?2, ended = ?3 WHERE id = ?1")
      .bind(1, tagId)
      .bind(2, static_cast<std::int64_t>(candidates.size()))
      .bind(3, nowMillis())
      .run();
  return Envelope::ok(rewardedWatchers(db, tagId));
}

// Approves a resource sent to review (`reason` empty) or refuses it for `reason`.
Envelope reviewResource(Database& db, const std::string& id,
                        const std::optional<std::string>& reason) {
  auto row = loadResource(db, id);
  if (!row || row->deleted) return Envelope::fail(kNotFound, "no such resource");
  if (!row->owner) return Envelope::fail(kBadRequest, "official resources need no review");
  db.prepare("UPDATE resources SET audit_status = ?2, reject_msg = ?3 WHERE id = ?1")
      .bind(1, id)
      .bind(2, reason ? 3 : 2)
      .bind(3, reason)
      .run();
  return Envelope::ok(resourceJson(*loadResource(db, id)));
}

}  // namespace

bool Api::adminKeyMatches(const HttpRequest& request) const {
  return request.fromLoopback && options_.adminKey && request.adminKey &&
         sameSecret(*request.adminKey, *options_.adminKey);
}

Envelope Api::adminApprove(Call& call) {
  auto id = call.form.nonEmpty("_id");
  if (!id) return Envelope::fail(kBadRequest, "_id missing");
  return reviewResource(call.db, *id, std::nullopt);
}

Envelope Api::adminRefuse(Call& call) {
  auto id = call.form.nonEmpty("_id");
  auto reason = call.form.get("rejectMsg");
  if (!id) return Envelope::fail(kBadRequest, "_id missing");
  if (!reason || reason->empty() || reason->size() > 512) {
    return Envelope::fail(kBadRequest, "rejectMsg missing or too long");
  }
  return reviewResource(call.db, *id, reason);
}

Envelope Api::adminStats(Call&) {
  auto stats = writes_.stats();
  return Envelope::ok({{"jobs", stats.jobs}, {"commits", stats.commits}});
}

Envelope Api::adminTopup(Call& call) {
  auto uid = call.form.nonEmpty("uid");
  auto amount = call.form.integer("amount");
  if (!uid || !amount || *amount <= 0 || *amount > kMaxTopup) {
    return Envelope::fail(kBadRequest, "uid and a positive amount are required");
  }
  auto user = loadUser(call.db, *uid);
  if (!user) return Envelope::fail(kNotFound, "no such user");
  if (user->balance > kMaxBalance - *amount) {
    return Envelope::fail(kBadRequest, "the balance would exceed " + std::to_string(kMaxBalance));
  }
  call.db.prepare("UPDATE users SET balance = balance + ?2 WHERE uid = ?1")
      .bind(1, *uid)
      .bind(2, *amount)
      .run();
  return Envelope::ok({{"uid", *uid}, {"balance", user->balance + *amount}});
}

Envelope Api::adminAddWatcher(Call& call) {
  const Form& form = call.form;
  auto uid = form.nonEmpty("uid");
  auto balance = form.integer("balance").value_or(0);
  auto platformLevel = form.integer("platformLevel").value_or(1);
  auto fanLevel = form.integer("fanLevel").value_or(0);
  auto follow = form.nonEmpty("follows");
  if (!uid || uid->size() > 64 || balance < 0 || balance > kMaxBalance || platformLevel < 0 ||
      fanLevel < 0) {
    return Envelope::fail(kBadRequest, "bad watcher fields");
  }
  std::string nickname = textPrefix(form.nonEmpty("nickname").value_or(*uid), 128);
  // Without a picture of its own the account gets the face drawn from its uid.
  std::string avatar =
      textPrefix(form.nonEmpty("avatar").value_or(generatedAvatarAddress(publicBase_, *uid)), 512);
  if (loadUser(call.db, *uid)) return Envelope::fail(kConflict, "the user exists");
  insertUser(call.db, UserRow{*uid, nickname, avatar, balance, platformLevel, fanLevel});
  if (follow) {
    call.db.prepare("INSERT INTO follows (uid, streamer_uid) VALUES (?1, ?2)")
        .bind(1, *uid)
        .bind(2, *follow)
        .run();
  }
  return Envelope::ok({{"uid", *uid}});
}

Envelope Api::adminCreateLottery(Call& call) {
  const Form& form = call.form;
  auto platformId = form.nonEmpty("platformId").value_or("100");
  auto roomId = form.nonEmpty("roomId");
  auto title = form.nonEmpty("title");
  auto method = form.integer("lotteryMethod").value_or(1);
  auto delay = form.integer("delayMs").value_or(300000);
  auto price = form.integer("participatePrice").value_or(0);
  auto mark = form.integer("mark").value_or(1);
  auto level = form.integer("level").value_or(0);
  auto winners = form.integer("winnerAmount").value_or(1);
  auto count = form.integer("count").value_or(100);
  if (!roomId || !title || title->size() > 512 || (method != 1 && method != 2) || delay < 0 ||
      delay > kLongestLotteryDelayMs || price < 0 || price > 100000 || (mark != 1 && mark != 2) ||
      level < 0 || winners < 1 || winners > 1000 || count < 1) {
    return Envelope::fail(kBadRequest, "bad lottery fields");
  }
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
  return Envelope::ok(tagJson(call.db, *loadTag(call.db, id)));
}

Envelope Api::adminDrawLottery(Call& call) {
  auto id = call.form.nonEmpty("_id");
  if (!id) return Envelope::fail(kBadRequest, "_id missing");
  return drawLottery(call.db, *id);
}

void Api::scheduleAutoApprove(const std::string& resourceId) {
  auto timer = std::make_shared<boost::asio::steady_timer>(
      io_, std::chrono::milliseconds(options_.autoApproveMs));
  timer->async_wait([this, timer, resourceId](const boost::system::error_code& ec) {
    if (ec) return;
    writes_.submit(
        [resourceId](Database& db, AfterCommit&) {
          db.prepare("UPDATE resources SET audit_status = 2 WHERE id = ?1 AND audit_status = 1")
              .bind(1, resourceId)
              .run();
          return Envelope::ok({});
        },
        [](Envelope, AfterCommit) {});
  });
}

void Api::checkDueLotteries() {
  std::vector<std::string> due;
  auto& st = reader_.prepare(
      "SELECT id FROM tags WHERE t = 2 AND drawn = 0 AND draw_at IS NOT NULL AND draw_at <= ?1");
  st.bind(1, nowMillis());
  while (st.step()) due.push_back(st.text(0));
  st.reset();
  for (const auto& id : due) {
    if (!lotteriesDrawing_.insert(id).second) continue;
    writes_.submit([id](Database& db, AfterCommit&) { return drawLottery(db, id); },
                   [this, id](Envelope, AfterCommit) {
                     boost::asio::post(io_, [this, id] { lotteriesDrawing_.erase(id); });
                   });
  }
  lotteryTimer_.expires_after(std::chrono::seconds(1));
  lotteryTimer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) checkDueLotteries();
  });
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
    if (!room) {
      auto& own = reader.prepare("SELECT platform_id, room_id FROM rooms WHERE streamer_uid = ?1");
      own.bind(1, *uid);
      if (own.step()) room = {own.text(0), own.text(1)};
      own.reset();
    }
  }
  std::optional<std::string> tagId;
  {
    auto& st = room ? reader.prepare(
                          "SELECT id FROM tags WHERE t = 2 AND platform_id = ?1 AND room_id = ?2 "
                          "ORDER BY seq DESC LIMIT 1")
                    : reader.prepare("SELECT id FROM tags WHERE t = 2 ORDER BY seq DESC LIMIT 1");
    if (room) st.bind(1, room->first).bind(2, room->second);
    if (st.step()) tagId = st.text(0);
    st.reset();
  }
  if (!tagId) return Envelope::fail(kNotFound, "no lottery in this room");
  auto tag = loadTag(reader, *tagId);
  LotteryRules rules = rulesOf(*tag);
  std::optional<UserRow> user = uid ? loadUser(reader, *uid) : std::nullopt;

  json winners = json::array();
  for (const auto& person : rewardedWatchers(reader, tag->id)) {
    winners.push_back({{"image", person["avatar"]}, {"name", person["nickname"]}});
  }
  std::int64_t participants =
      tag->drawn ? tag->count : static_cast<std::int64_t>(eligibleWatchers(reader, *tag).size());
  // The page checks the platform level against participateCondition.level and
  // the medal level against medalNeedLevel; each rule fills the one it means.
  json data = {
      {"_id", tag->id},
      {"title", tag->ads.value("title", "")},
      {"isAnchor", uid && *uid == tag->streamerUid},
      {"lotteryMethod", rules.method},
      {"participatePrice", rules.price},
      {"payCurrency", participants},
      {"isLogin", user.has_value()},
      {"userLevel", user ? user->platformLevel : 0},
      {"medalLevel", user ? user->fanLevel : 0},
      {"participateCondition",
       {{"mark", rules.mark}, {"level", rules.mark == 1 ? rules.level : 0}}},
      {"medalNeedLevel", rules.mark == 2 ? rules.level : 0},
      {"attention", user && follows(reader, user->uid, tag->streamerUid)},
      {"currentMoney", user ? user->balance : 0},
      {"winners", winners},
      {"isDeleted", tag->isDeleted},
  };
  if (rules.method == 2) {
    data["lotteryAfterMillisecond"] =
        tag->drawn ? 0 : std::max<std::int64_t>(0, tag->drawAt.value_or(0) - nowMillis());
  }
  return Envelope::ok(std::move(data));
}

}  // namespace tulva::service
