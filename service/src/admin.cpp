// Admin commands and resource review timers: the parts of the service that
// the platform drives rather than the plug-in (the lottery's are in lottery.cpp).
#include <boost/asio/post.hpp>
#include <iostream>

#include "access.h"
#include "api.h"
#include "avatar.h"
#include "records.h"

namespace tulva::service {

using nlohmann::json;

namespace {

// Compares without an early exit, so the time taken says nothing about the key.
bool sameSecret(const std::string& a, const std::string& b) {
  // A size mismatch marks the result up front, and OR-ing never clears a bit. The loop covers all
  // of `a`, with 0 standing in past the end of `b`: "ab" against "abc" finds no differing byte but
  // still fails, because `diff` began at 1.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
  }
  return diff == 0;
}

// The largest balance: every client reads it exactly, also those that hold
// numbers as doubles (2^53 - 1).
constexpr std::int64_t kMaxBalance = 9007199254740991;
// Limit for one top-up; adminTopup also relies on it to keep its balance check from overflowing.
constexpr std::int64_t kMaxTopup = 1000000000;
// Approves a resource sent to review (`reason` empty) or refuses it for `reason`.
Envelope reviewResource(Database& db, const std::string& id,
                        const std::optional<std::string>& reason) {
  auto row = loadResource(db, id);
  if (!row || row->deleted) return Envelope::fail(kNotFound, "no such resource");
  if (!row->owner) return Envelope::fail(kBadRequest, "official resources need no review");
  // Whether `reason` is set picks the status: 3 refuses, 2 approves. The current audit_status is
  // not looked at, so a command can reverse an earlier decision.
  db.prepare("UPDATE resources SET audit_status = ?2, reject_msg = ?3 WHERE id = ?1")
      .bind(1, id)
      .bind(2, reason ? 3 : 2)
      .bind(3, reason)
      .run();
  // Loaded again so that the reply shows the row after the update.
  return Envelope::ok(resourceJson(*loadResource(db, id)));
}

}  // namespace

// Both keys are optional, so they are tested before being dereferenced. With no key configured, no
// request matches.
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
  // reviewResource takes any set reason as a refusal, even an empty one, so empty text has to be
  // stopped here. The limit counts bytes: 170 three-byte characters (510) fit, 171 (513) do not.
  if (!reason || reason->empty() || reason->size() > 512) {
    return Envelope::fail(kBadRequest, "rejectMsg missing or too long");
  }
  return reviewResource(call.db, *id, reason);
}

Envelope Api::adminStats(Call&) {
  auto stats = writes_.stats();
  return Envelope::ok(
      {{"jobs", stats.jobs}, {"commits", stats.commits}, {"writerCpuMicros", stats.cpuMicros}});
}

// Returns the messages in the reply for inspection. `_id` wins over `room`, which is read only
// when no `_id` is given.
Envelope Api::adminPushMessages(Call& call) {
  Database& db = call.db;
  std::optional<std::string> id = call.form.nonEmpty("_id");
  if (!id) {
    auto room = call.form.nonEmpty("room");
    if (!room) return Envelope::fail(kBadRequest, "_id or room is required");
    // Of several live tags in the room, the one with the highest seq is taken.
    auto& st = db.prepare(
        "SELECT id FROM tags WHERE room_id = ?1 AND is_deleted = 0 ORDER BY seq DESC LIMIT 1");
    st.bind(1, *room);
    if (st.step()) id = st.text(0);
    st.reset();
    if (!id) return Envelope::fail(kNotFound, "no interaction runs in this room");
  }
  auto tag = loadTag(db, *id);
  if (!tag) return Envelope::fail(kNotFound, "no such tag");
  // The end as it would be published were the tag ended now.
  TagRow ended = *tag;
  // Only this copy is changed; the stored tag stays as it is, and the reply's isDeleted comes from
  // `tag`.
  ended.isDeleted = true;
  if (ended.t == number(InteractionType::riddle)) ended.riddleStatus = 2;
  return Envelope::ok(
      {{"_id", tag->id},
       {"t", tag->t},
       {"roomId", tag->roomId},
       {"isDeleted", tag->isDeleted},
       {"messages",
        {{"create",
          {{"type", "hy_CreateStreamerTag"}, {"msg", watcherFacing(createMessage(db, *tag))}}},
         {"sync", {{"type", "hy_SyncTagData"}, {"msg", syncMessage(db, *tag, true)}}},
         {"remove",
          {{"type", "hy_RemoveStreamerTag"}, {"msg", watcherFacing(removeMessage(db, ended))}}}}}});
}

Envelope Api::adminTopup(Call& call) {
  auto uid = call.form.nonEmpty("uid");
  auto amount = call.form.integer("amount");
  if (!uid || !amount || *amount <= 0 || *amount > kMaxTopup) {
    return Envelope::fail(kBadRequest, "uid and a positive amount are required");
  }
  auto user = loadUser(call.db, *uid);
  if (!user) return Envelope::fail(kNotFound, "no such user");
  // Subtracting keeps the check itself from overflowing, since the amount is already between 1 and
  // kMaxTopup. For an amount of 1000, a balance of 9007199254739991 still passes and ends exactly
  // at kMaxBalance.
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
  // An overlong uid is refused, not shortened, because it identifies the account.
  if (!uid || uid->size() > 64 || balance < 0 || balance > kMaxBalance || platformLevel < 0 ||
      fanLevel < 0) {
    return Envelope::fail(kBadRequest, "bad watcher fields");
  }
  std::string nickname = textPrefix(form.nonEmpty("nickname").value_or(*uid), 128);
  // Without a picture of its own the account gets the face drawn from its uid.
  std::string avatar =
      textPrefix(form.nonEmpty("avatar").value_or(generatedAvatarAddress(publicBase_, *uid)), 512);
  // Checked before the insert, so a duplicate uid is answered with a conflict and the existing
  // account keeps its values.
  if (loadUser(call.db, *uid)) return Envelope::fail(kConflict, "the user exists");
  // The values are positional and must follow the order of UserRow's fields.
  insertUser(call.db, UserRow{*uid, nickname, avatar, balance, platformLevel, fanLevel});
  if (follow) {
    call.db.prepare("INSERT INTO follows (uid, streamer_uid) VALUES (?1, ?2)")
        .bind(1, *uid)
        .bind(2, *follow)
        .run();
  }
  return Envelope::ok({{"uid", *uid}});
}

void Api::scheduleAutoApprove(const std::string& resourceId) {
  auto timer = std::make_shared<boost::asio::steady_timer>(
      io_, std::chrono::milliseconds(options_.autoApproveMs));
  // The handler holds the shared_ptr to its own timer; without that the timer would be destroyed
  // on return, cancelling the wait. `this` is a plain pointer, so the Api must outlive the
  // handler.
  timer->async_wait([this, timer, resourceId](const boost::system::error_code& ec) {
    if (ec) return;
    writes_.submit(
        [resourceId](Database& db, AfterCommit&) {
          // The status condition lets an earlier decision stand: a resource refused (3) before the
          // timer fires matches no row here.
          db.prepare("UPDATE resources SET audit_status = 2 WHERE id = ?1 AND audit_status = 1")
              .bind(1, resourceId)
              .run();
          return Envelope::ok({});
        },
        [](Envelope, AfterCommit) {});
  });
}

}  // namespace tulva::service
