// The streamer's endpoints: configuration, resources, tags, history, pictures.
#include <filesystem>
#include <fstream>
#include <limits>

#include "access.h"
#include "api.h"
#include "image_kind.h"
#include "lottery.h"
#include "records.h"
#include "resource_form.h"
#include "secure_random.h"
#include "sha256.h"

namespace tulva::service {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Counted per streamer and per type over rows not deleted, so deleting a resource frees its place.
// With 9 own votes a tenth is saved; with 10 the next is refused.
constexpr std::int64_t kMaxOwnResourcesPerType = 10;
constexpr std::int64_t kMaxRewardCount = 1000;

// The page of persons after the cursor `final_id` (a person's `_id`).
Result<std::int64_t> pageCursor(const Form& form) {
  // Without a cursor the page starts at 0, and the queries take rows with seq above it.
  auto cursor = form.nonEmpty("final_id");
  if (!cursor) return std::int64_t{0};
  auto value = parseInteger(*cursor);
  // A negative number is refused like text that is no number; 0 is accepted and means the first
  // page.
  if (!value || *value < 0) return Envelope::fail(kBadRequest, "final_id is not a cursor");
  return std::int64_t{*value};
}

// Runs one of the three page queries below. They share a contract: the columns are seq, nickname
// and avatar, and ?1 to ?3 are the tag, the cursor and the page size. The seq goes out as `_id`,
// which the client sends back as `final_id`: after a page ending in "57" the next one starts with
// the first seq above 57.
json personPage(Database& db, const std::string& sql, const std::string& tagId, std::int64_t after,
                std::optional<std::int64_t> option = std::nullopt) {
  json list = json::array();
  auto& st = db.prepare(sql);
  st.bind(1, tagId).bind(2, after).bind(3, kPersonPageSize);
  // Only kVotersSql has a ?4, so the other two queries must be called without an option.
  if (option) st.bind(4, *option);
  while (st.step()) {
    list.push_back(
        {{"_id", std::to_string(st.integer(0))}, {"nickname", st.text(1)}, {"avatar", st.text(2)}});
  }
  st.reset();
  return list;
}

// The option filter sits in the query and not in the caller, so that LIMIT counts only voters of
// that option and a page is not cut short. The inner join leaves out a voter who has no users row.
const std::string kVotersSql =
    "SELECT v.seq, u.nickname, u.avatar FROM votes v JOIN users u ON u.uid = v.uid "
    "WHERE v.tag_id = ?1 AND v.seq > ?2 AND v.option_idx = ?4 ORDER BY v.seq LIMIT ?3";

const std::string kGuessersSql =
    "SELECT g.seq, u.nickname, u.avatar FROM right_guessers g JOIN users u ON u.uid = g.uid "
    "WHERE g.tag_id = ?1 AND g.seq > ?2 ORDER BY g.seq LIMIT ?3";

const std::string kRewardsSql =
    "SELECT r.seq, u.nickname, u.avatar FROM rewards r JOIN users u ON u.uid = r.uid "
    "WHERE r.tag_id = ?1 AND r.seq > ?2 ORDER BY r.seq LIMIT ?3";

// The types column holds a JSON array of numbers: [1,3] permits types 1 and 3 and refuses 2 and 4.
// An unknown streamer is permitted nothing.
bool typePermitted(Database& db, const std::string& streamerUid, int t) {
  auto& st = db.prepare("SELECT types FROM streamers WHERE uid = ?1");
  st.bind(1, streamerUid);
  if (!st.step()) return false;
  // Parsing with exceptions off turns malformed text into a discarded value, which is no array and
  // so permits nothing.
  json types = json::parse(st.text(0), nullptr, false);
  st.reset();
  if (!types.is_array()) return false;
  for (const auto& type : types) {
    if (type.is_number_integer() && type.get<int>() == t) return true;
  }
  return false;
}

// A streamer with several rooms gets the first by platform and room id. The ordering makes the
// choice the same on each call, so the one-at-a-time check and the new tag in tagPublish concern
// the same room.
std::optional<std::pair<std::string, std::string>> streamerRoom(Database& db,
                                                                const std::string& uid) {
  auto& st = db.prepare(
      "SELECT platform_id, room_id FROM rooms WHERE streamer_uid = ?1 ORDER BY platform_id, "
      "room_id");
  st.bind(1, uid);
  if (!st.step()) return std::nullopt;
  std::pair<std::string, std::string> room{st.text(0), st.text(1)};
  st.reset();
  return room;
}

// Lotteries (t 2) are left out because they run beside the overlay's interaction and must not
// block it.
bool roomHasRunningTag(Database& db, const std::string& platformId, const std::string& roomId) {
  auto& st = db.prepare(
      "SELECT 1 FROM tags WHERE platform_id = ?1 AND room_id = ?2 AND is_deleted = 0 AND t != 2");
  st.bind(1, platformId).bind(2, roomId);
  bool found = st.step();
  st.reset();
  return found;
}

}  // namespace

// Opens the console for a room: the room must exist, its streamer must be `uid`, and that streamer
// must be permitted. Only then is a token stored, so a refused call leaves no row behind.
Envelope Api::streamerConfig(Call& call) {
  Database& db = call.db;
  auto platformId = call.form.nonEmpty("platformId");
  auto roomId = call.form.nonEmpty("roomId");
  auto uid = call.form.nonEmpty("uid");
  if (!platformId || !roomId || !uid) {
    return Envelope::fail(kBadRequest, "platformId, uid and roomId are required");
  }
  auto owner = roomStreamer(db, *platformId, *roomId);
  if (!owner) return Envelope::fail(kNotFound, "no such room");
  auto& st = db.prepare("SELECT permitted, need_audit, types FROM streamers WHERE uid = ?1");
  st.bind(1, *uid);
  // The statement is stepped only when the owner matches, and a streamer without a row is refused
  // like one whose permitted is 0.
  if (*owner != *uid || !st.step() || st.integer(0) == 0) {
    st.reset();
    return Envelope::fail(kRefused500, "no permission for interactions");
  }
  // The columns are copied out before the reset, after which the row can no longer be read.
  std::int64_t needAudit = st.integer(1);
  json types = json::parse(st.text(2), nullptr, false);
  st.reset();
  // Each opening of the console gets a fresh token; the digest is all we keep.
  std::string token = randomHex(24);
  db.prepare("INSERT INTO streamer_tokens (digest, uid, created) VALUES (?1, ?2, ?3)")
      .bind(1, sha256Hex(token))
      .bind(2, *uid)
      .bind(3, nowMillis())
      .run();
  // Runs after the insert, so the new token is among the newest kTokensKept that stay. The
  // streamer's oldest tokens go first, which bounds the rows per streamer however often the
  // console is opened.
  db.prepare(
        "DELETE FROM streamer_tokens WHERE uid = ?1 AND seq NOT IN (SELECT seq FROM "
        "streamer_tokens WHERE uid = ?1 ORDER BY seq DESC LIMIT ?2)")
      .bind(1, *uid)
      .bind(2, kTokensKept)
      .run();
  // Indexed by the type number itself; the empty entry at 0 keeps 1 to 4 in line with their names.
  static const char* kTypeNames[] = {"", "投票", "抽奖", "猜字谜", "点赞"};
  json resourceTypes = json::array();
  if (types.is_array()) {
    for (const auto& type : types) {
      // The range check guards the index into kTypeNames: a stored 0 or 5 is skipped and not
      // looked up.
      if (type.is_number_integer() && type.get<int>() >= 1 && type.get<int>() <= 4) {
        resourceTypes.push_back(
            {{"mark", type.get<int>()}, {"comment", kTypeNames[type.get<int>()]}});
      }
    }
  }
  return Envelope::ok({
      {"streamerToken", token},
      {"isNeedAudit", needAudit},
      {"payCurrency", {{"mark", 1}, {"comment", "萤币"}}},
      {"watcherLevel",
       json::array({{{"mark", 1}, {"comment", "平台等级"}, {"rate", 1}, {"levelMax", 60}},
                    {{"mark", 2}, {"comment", "粉丝勋章等级"}, {"rate", 1}, {"levelMax", 30}}})},
      {"resourceType", resourceTypes},
  });
}

// Lists the streamer's running tags, newest first and without lotteries. The ids are collected and
// the statement reset before tagsJson uses the same connection.
Envelope Api::onlineTags(Call& call) {
  std::vector<std::string> ids;
  auto& st = call.db.prepare(
      "SELECT id FROM tags WHERE streamer_uid = ?1 AND is_deleted = 0 AND t != 2 ORDER BY seq "
      "DESC");
  st.bind(1, call.caller.streamerUid);
  while (st.step()) ids.push_back(st.text(0));
  st.reset();
  return Envelope::ok(tagsJson(call.db, ids));
}

Envelope Api::resourceList(Call& call) {
  auto t = typeField(call.form);
  if (!t) return Envelope::fail(kBadRequest, "t must be 1 to 4");
  std::vector<std::string> ids;
  // `owner IS NULL` is 0 for own resources and 1 for official ones, so the streamer's own come
  // first, each group in order of seq.
  auto& st = call.db.prepare(
      "SELECT id FROM resources WHERE t = ?1 AND deleted = 0 AND (owner = ?2 OR owner IS NULL) "
      "ORDER BY owner IS NULL, seq");
  st.bind(1, *t).bind(2, call.caller.streamerUid);
  while (st.step()) ids.push_back(st.text(0));
  st.reset();
  json results = json::array();
  std::int64_t own = 0;
  for (const auto& id : ids) {
    auto row = loadResource(call.db, id);
    if (!row) continue;
    // Adds 1 for a resource with an owner and 0 for an official one. With 3 own and 5 official
    // resources the reply has 8 results and a streamerResourceCount of 3.
    own += row->owner.has_value();
    results.push_back(resourceJson(*row));
  }
  return Envelope::ok({{"results", results}, {"streamerResourceCount", own}});
}

Envelope Api::resourceGet(Call& call) {
  auto id = call.form.nonEmpty("_id");
  if (!id) return Envelope::fail(kBadRequest, "_id missing");
  auto row = loadResource(call.db, *id);
  if (!row || row->deleted) return Envelope::fail(kNotFound, "no such resource");
  // An official resource has no owner and can be read by every streamer; an owned one only by its
  // owner.
  if (row->owner && *row->owner != call.caller.streamerUid) {
    return Envelope::fail(kForbidden, "not your resource");
  }
  return Envelope::ok(resourceJson(*row));
}

// Deleting only sets a flag, and the row stays. The flag is not checked first, so a repeated
// request gets the same reply as the first. A tag already published from the resource has its own
// copy of the content in `ads`.
Envelope Api::resourceDelete(Call& call) {
  auto id = call.form.nonEmpty("_id");
  if (!id) return Envelope::fail(kBadRequest, "_id missing");
  auto row = loadResource(call.db, *id);
  if (!row) return Envelope::fail(kNotFound, "no such resource");
  if (!row->owner) return Envelope::fail(kForbidden, "official resources cannot be deleted");
  if (*row->owner != call.caller.streamerUid)
    return Envelope::fail(kForbidden, "not your resource");
  call.db.prepare("UPDATE resources SET deleted = 1 WHERE id = ?1").bind(1, *id).run();
  return Envelope::ok({{"_id", *id}});
}

// Creates a resource, or replaces the content of the one named by `_id`. Both ways share the
// checks of type, permission and content, which come before any write.
Envelope Api::resourceSave(Call& call) {
  Database& db = call.db;
  const Form& form = call.form;
  const std::string& streamerUid = call.caller.streamerUid;
  auto t = typeField(form);
  if (!t) return Envelope::fail(kBadRequest, "t must be 1 to 4");
  if (!typePermitted(db, streamerUid, *t)) {
    return Envelope::fail(kForbidden, "interaction type not permitted");
  }
  json content;
  std::string error;
  if (!buildContent(*t, form, content, error)) return Envelope::fail(kBadRequest, error);

  auto& cfg = db.prepare("SELECT need_audit FROM streamers WHERE uid = ?1");
  cfg.bind(1, streamerUid);
  // need_audit 2 stores the state "1", which tagPublish does not let through until it has become
  // 2. Any other setting stores NULL, and the resource can be published at once.
  bool review = cfg.step() && cfg.integer(0) == 2;
  cfg.reset();
  std::optional<std::string> audit = review ? std::optional<std::string>("1") : std::nullopt;

  std::string id;
  if (auto existing = form.get("_id")) {
    auto row = loadResource(db, *existing);
    if (!row) return Envelope::fail(kNotFound, "no such resource");
    if (!row->owner) return Envelope::fail(kForbidden, "official resources cannot be edited");
    if (*row->owner != streamerUid) return Envelope::fail(kForbidden, "not your resource");
    if (row->deleted) return Envelope::fail(kRefused500, "该资源已被删除");
    // The content was built by the rules of the type in the form, so storing it under another type
    // would leave a row whose content does not fit its t.
    if (row->t != *t) return Envelope::fail(kBadRequest, "t differs from the resource's");
    id = row->id;
    // An edit replaces the old review result as well: with review on, an approved resource goes
    // back to waiting, and an earlier rejection message is cleared.
    db.prepare(
          "UPDATE resources SET content = ?2, audit_status = ?3, reject_msg = NULL "
          "WHERE id = ?1")
        .bind(1, id)
        .bind(2, content.dump())
        .bind(3, audit)
        .run();
  } else {
    // Only a new resource is counted, so a streamer at the limit can still edit the ones there
    // are.
    auto& count =
        db.prepare("SELECT COUNT(*) FROM resources WHERE owner = ?1 AND t = ?2 AND deleted = 0");
    count.bind(1, streamerUid).bind(2, *t);
    // COUNT(*) yields one row even when nothing matches, so the step needs no check.
    count.step();
    std::int64_t own = count.integer(0);
    count.reset();
    if (own >= kMaxOwnResourcesPerType) {
      return Envelope::fail(kRefused501, "当前互动已满，请删除后再新建");
    }
    id = randomHex(12);
    db.prepare(
          "INSERT INTO resources (id, t, owner, remark, audit_status, content, created) "
          "VALUES (?1, ?2, ?3, 1, ?4, ?5, ?6)")
        .bind(1, id)
        .bind(2, *t)
        .bind(3, streamerUid)
        .bind(4, audit)
        .bind(5, content.dump())
        .bind(6, nowMillis())
        .run();
  }
  // Takes in edits as well as new resources, since both return to the waiting state. An
  // autoApproveMs of 0 leaves the resource waiting. The id is captured by value because the task
  // runs after this function's locals are gone.
  if (review && options_.autoApproveMs > 0) {
    call.after.add([this, id] { scheduleAutoApprove(id); });
  }
  // Read back from the database, so that the reply also shows columns the statements above did not
  // set.
  return Envelope::ok(resourceJson(*loadResource(db, id)));
}

// ---- tags: publish, end, views ----------------------------------------------------------------

Envelope Api::tagPublish(Call& call) {
  // Publishing copies the resource into a new tag. All refusals come before the first write; the
  // document and the message go out through call.after.
  Database& db = call.db;
  const std::string& streamerUid = call.caller.streamerUid;
  auto resourceId = call.form.nonEmpty("ads");
  if (!resourceId) return Envelope::fail(kBadRequest, "ads missing");
  auto row = loadResource(db, *resourceId);
  if (!row || row->deleted) return Envelope::fail(kNotFound, "no such resource");
  if (row->owner && *row->owner != streamerUid) {
    return Envelope::fail(kForbidden, "not your resource");
  }
  // Checked again here and not only on saving: the permission may have been withdrawn since, and
  // official resources never passed the streamer's own save.
  if (!typePermitted(db, streamerUid, row->t)) {
    return Envelope::fail(kForbidden, "interaction type not permitted");
  }
  // An own resource that went to review runs only once approved; one saved
  // without review carries no review state.
  if (row->auditStatus && *row->auditStatus != 2) {
    return Envelope::fail(kRefused500, "资源未通过审核");
  }
  auto room = streamerRoom(db, streamerUid);
  if (!room) return Envelope::fail(kForbidden, "the streamer has no room");
  const bool lottery = row->t == number(InteractionType::lottery);
  // A lottery runs on its own page beside the overlay's interaction and
  // beside other lotteries (each page follows its own `_id`), so only the
  // overlay's one-at-a-time rule refuses a start.
  if (!lottery && roomHasRunningTag(db, room->first, room->second)) {
    return Envelope::fail(kRefused501, "请先将当前投放热点下线");
  }
  std::string id = randomHex(12);
  // The tag keeps this copy of the resource, so a later edit or deletion does not change what a
  // running tag offers.
  json ads = resourceJson(*row);
  const std::int64_t now = nowMillis();
  // Only a lottery with lotteryMethod 2 gets a draw_at; without the field the method counts as 1.
  // For all other tags draw_at stays NULL.
  const bool countdown = lottery && ads.value("lotteryMethod", 1) == 2;
  db.prepare(
        "INSERT INTO tags (id, t, streamer_uid, platform_id, room_id, resource_id, ads, "
        "draw_at, created) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)")
      .bind(1, id)
      .bind(2, row->t)
      .bind(3, streamerUid)
      .bind(4, room->first)
      .bind(5, room->second)
      .bind(6, row->id)
      .bind(7, ads.dump())
      .bind(8, countdown ? std::optional<std::int64_t>(now + kAutomaticDrawDelayMs) : std::nullopt)
      .bind(9, now)
      .run();
  // Lotteries and the post-riddle draw commit to their seed before anyone
  // takes part.
  if (lottery || row->t == number(InteractionType::riddle)) commitDraw(db, id);
  // Each option needs its row before the first vote, because votes only update existing rows:
  // three options give idx 0, 1 and 2. A vote for an option without a row would be counted
  // nowhere.
  if (row->t == number(InteractionType::vote) && ads.contains("options") &&
      ads["options"].is_array()) {
    for (size_t i = 0; i < ads["options"].size(); ++i) {
      db.prepare("INSERT INTO tag_options (tag_id, idx) VALUES (?1, ?2)")
          .bind(1, id)
          .bind(2, static_cast<std::int64_t>(i))
          .run();
    }
  }
  // Loaded after commitDraw and the option rows, so the reply shows the tag as it is now stored.
  auto tag = loadTag(db, id);
  // The streamer's reply carries the full tag, while what goes to the overlay and the room first
  // passes through watcherFacing.
  json reply = tagJson(db, *tag);
  json document = watcherFacing(reply);
  json message = watcherFacing(createMessage(db, *tag));
  // The task holds copies of all it needs, since the room and the JSON values here are gone when
  // it runs.
  call.after.add([this, id, document, roomId = room->second, message, lottery] {
    // A lottery has no document: the overlay leaves it to the lottery page.
    if (!lottery) writeTagDocument(id, document);
    publishNow(roomId, "hy_CreateStreamerTag", message);
  });
  return Envelope::ok(reply);
}

Envelope Api::tagEnd(Call& call) {
  Database& db = call.db;
  const TagRow& tag = call.caller.tag;
  if (tag.isDeleted) return Envelope::ok(tagJson(db, tag));  // ending twice is harmless
  // Ending a lottery draws it: its watchers have paid to take part.
  if (tag.t == number(InteractionType::lottery)) {
    LotteryDraw draw = drawLottery(db, tag.id);
    announceDraw(call.after, draw);
    if (!draw.reply.succeeded()) return draw.reply;
    // Loaded again because `tag` still holds the row from before the draw.
    return Envelope::ok(tagJson(db, *loadTag(db, tag.id)));
  }
  // Closing a riddle (t 3) also ends its guessing by setting riddle_status to 2, the state
  // tagReward asks for. Its winners can therefore still be drawn after it was closed here.
  db.prepare(
        "UPDATE tags SET is_deleted = 1, ended = ?2, "
        "riddle_status = CASE WHEN t = 3 THEN 2 ELSE riddle_status END WHERE id = ?1")
      .bind(1, tag.id)
      .bind(2, nowMillis())
      .run();
  auto ended = loadTag(db, tag.id);
  json reply = tagJson(db, *ended);
  json document = watcherFacing(reply);
  json message = watcherFacing(removeMessage(db, *ended));
  call.after.add([this, ended = *ended, document, message] {
    // A sync still waiting is dropped before the final document is written, so that none follows
    // the removal message.
    syncPacer_.forget(ended.id);
    writeTagDocument(ended.id, document);
    publishNow(ended.roomId, "hy_RemoveStreamerTag", message);
  });
  return Envelope::ok(reply);
}

Envelope Api::tagGet(Call& call) {
  return Envelope::ok(tagJson(call.db, call.caller.tag));
}

// The person list has another name for each type: voters of one option for a vote, winners for a
// lottery, right guessers for a riddle. The cursor counts in the seq of the table read, so one
// from a vote's page means nothing for a riddle.
Envelope Api::tagParticipants(Call& call) {
  const TagRow& tag = call.caller.tag;
  auto after = pageCursor(call.form);
  if (!after.ok()) return after.refusal();
  json data = {{"_id", tag.id}, {"t", tag.t}, {"count", tag.count}};
  switch (tag.t) {
    case number(InteractionType::vote): {
      auto option = call.form.integer("option_idx");
      // The options come from the tag's own copy of the resource. With three of them 0 to 2 are
      // accepted; with none every index is refused.
      auto options = tag.ads.value("options", json::array());
      if (!option || *option < 0 || *option >= static_cast<std::int64_t>(options.size())) {
        return Envelope::fail(kBadRequest, "option_idx out of range");
      }
      data["participant"] = personPage(call.db, kVotersSql, tag.id, *after, *option);
      break;
    }
    case number(InteractionType::lottery):
      data["winner"] = personPage(call.db, kRewardsSql, tag.id, *after);
      break;
    case number(InteractionType::riddle):
      data["guessCount"] = tag.guessCount;
      data["riddleStatus"] = tag.riddleStatus;
      data["guessUserList"] = personPage(call.db, kGuessersSql, tag.id, *after);
      break;
    // Other types, such as likes, have a count but no list of persons, so the list is empty
    // whatever the count says.
    default:
      data["participant"] = json::array();
      break;
  }
  return Envelope::ok(std::move(data));
}

// Before a draw has set the title, the reply has an empty title.
Envelope Api::tagRewardList(Call& call) {
  const TagRow& tag = call.caller.tag;
  auto after = pageCursor(call.form);
  if (!after.ok()) return after.refusal();
  // This reply carries no `t`: the history list reads its persons from `participants`.
  return Envelope::ok({{"_id", tag.id},
                       {"rewardsTitle", tag.rewardsTitle.value_or("")},
                       {"participants", personPage(call.db, kRewardsSql, tag.id, *after)}});
}

// Ends the guessing of a riddle and leaves the tag itself open, so that tagReward can draw the
// winners next.
Envelope Api::tagModify(Call& call) {
  const TagRow& tag = call.caller.tag;
  // A missing or unreadable tagStatus is an empty optional, which also differs from 2 and is
  // refused.
  if (call.form.integer("tagStatus") != 2)
    return Envelope::fail(kBadRequest, "tagStatus must be 2");
  if (tag.t != number(InteractionType::riddle))
    return Envelope::fail(kBadRequest, "only a riddle can be modified");
  if (tag.isDeleted) return Envelope::fail(kConflict, "the riddle has been closed");
  // A repeated request changes nothing and queues no further sync, but gets the same reply.
  if (tag.riddleStatus != 2) {
    call.db.prepare("UPDATE tags SET riddle_status = 2 WHERE id = ?1").bind(1, tag.id).run();
    call.after.add([this, id = tag.id] { markDirty(id, false); });
  }
  return Envelope::ok(tagJson(call.db, *loadTag(call.db, tag.id)));
}

// Draws the winners of a riddle whose guessing has ended, then closes it. The order of the checks
// matters: a riddle already drawn is answered before title and count are looked at, so a retry
// succeeds whatever it sends.
Envelope Api::tagReward(Call& call) {
  Database& db = call.db;
  const TagRow& tag = call.caller.tag;
  if (tag.t != number(InteractionType::riddle))
    return Envelope::fail(kBadRequest, "rewards follow a riddle only");
  // A retried request gets the draw that was made the first time.
  if (tag.drawn) return Envelope::ok(rewardedWatchers(db, tag.id));
  if (tag.riddleStatus != 2) return Envelope::fail(kConflict, "guessing has not ended");
  auto title = call.form.nonEmpty("title");
  // The limit counts bytes: a title of 100 Chinese characters takes 300 of them in UTF-8.
  if (!title || title->size() > kMaxTextBytes) {
    return Envelope::fail(kBadRequest, "title missing or too long");
  }
  auto count = call.form.integer("count");
  if (!count || *count < 1 || *count > kMaxRewardCount) {
    return Envelope::fail(kBadRequest, "count must be a whole number from 1 to 1000");
  }
  // Requests racing through several nodes: the first claim wins, the others
  // wait for its commit and answer with its draw.
  if (!claimDraw(db, tag.id, DrawAfter::GuessingEnded)) {
    // `tag` was loaded before the claim and cannot show another request's draw, so the row is read
    // again.
    auto now = loadTag(db, tag.id);
    if (now && now->drawn) return Envelope::ok(rewardedWatchers(db, tag.id));
    return Envelope::fail(kConflict, "guessing has not ended");
  }
  std::vector<std::string> guessers;
  // The fixed order gives drawOnce the same list for the same guessers; without it the order would
  // be up to the database.
  auto& st = db.prepare("SELECT uid FROM right_guessers WHERE tag_id = ?1 ORDER BY seq");
  st.bind(1, tag.id);
  while (st.step()) guessers.push_back(st.text(0));
  st.reset();
  drawOnce(db, tag.id, guessers, *count);
  // A riddle may have been closed by tagEnd before its draw. COALESCE then keeps that first end
  // time and sets the present one only where none is stored.
  db.prepare(
        "UPDATE tags SET rewards_title = ?2, is_deleted = 1, "
        "ended = COALESCE(ended, ?3) WHERE id = ?1")
      .bind(1, tag.id)
      .bind(2, *title)
      .bind(3, nowMillis())
      .run();
  auto ended = loadTag(db, tag.id);
  json document = watcherFacing(tagJson(db, *ended));
  json message = removeMessage(db, *ended);
  call.after.add([this, ended = *ended, document, message] {
    syncPacer_.forget(ended.id);
    writeTagDocument(ended.id, document);
    publishNow(ended.roomId, "hy_RemoveStreamerTag", message);
  });
  // The winners are read back through the same function that answers a retry, so both replies have
  // the same form.
  return Envelope::ok(rewardedWatchers(db, tag.id));
}

// Pages through ended tags of one type, newest first. Here `final_id` is a tag's id, which is
// turned into its seq; the person lists take the seq itself.
Envelope Api::tagHistory(Call& call) {
  const std::string& streamerUid = call.caller.streamerUid;
  auto t = typeField(call.form);
  if (!t) return Envelope::fail(kBadRequest, "t must be 1 to 4");
  // Without a cursor every seq lies below this bound, so the first page starts at the newest tag.
  std::int64_t before = std::numeric_limits<std::int64_t>::max();
  if (auto cursor = call.form.nonEmpty("final_id")) {
    auto tag = loadTag(call.db, *cursor);
    // Another streamer's tag gets the same answer as an unknown id.
    if (!tag || tag->streamerUid != streamerUid) {
      return Envelope::fail(kBadRequest, "final_id is not a cursor");
    }
    before = tag->seq;
  }
  std::vector<std::string> ids;
  auto& st = call.db.prepare(
      "SELECT id FROM tags WHERE streamer_uid = ?1 AND t = ?2 AND is_deleted = 1 AND seq < ?3 "
      "ORDER BY seq DESC LIMIT ?4");
  st.bind(1, streamerUid).bind(2, *t).bind(3, before).bind(4, kHistoryPageSize);
  while (st.step()) ids.push_back(st.text(0));
  st.reset();
  return Envelope::ok(tagsJson(call.db, ids));
}

// The expiry is in milliseconds: 600000 puts it ten minutes ahead.
Envelope Api::imageSignature(Call&) {
  // Uploads go to this service, which checks the streamer token itself; the
  // signature only tells the editor that uploading is open.
  return Envelope::ok({{"signature", randomHex(16)}, {"expire", nowMillis() + 600000}});
}

Envelope Api::uploadImage(Call& call) {
  auto file = multipartPart(call.request.body, call.request.contentType, "file");
  if (!file || file->empty()) return Envelope::fail(kBadRequest, "no file part");
  // The kind is found from the bytes, and the extension follows from it; the file name and type
  // the client sent play no part.
  auto kind = imageKindOf(*file);
  if (!kind) return Envelope::fail(kBadRequest, "not a PNG, JPEG, GIF or WebP picture");
  std::string name = randomHex(16) + std::string(kind->extension);
  // The directory must exist already, since opening the stream does not create it.
  fs::path target = fs::path(options_.dataDir) / "cdn" / "img" / name;
  {
    std::ofstream out(target, std::ios::binary);
    out.write(file->data(), static_cast<std::streamsize>(file->size()));
    // Small writes may sit in the stream's buffer; flushing brings a full disk or similar failure
    // to light before the check below.
    out.flush();
    if (!out) return Envelope::fail(kInternal, "cannot store the picture");
  }
  // A failed write has returned by now, so it leaves no images row.
  call.db.prepare("INSERT INTO images (name, owner, created) VALUES (?1, ?2, ?3)")
      .bind(1, name)
      .bind(2, call.caller.streamerUid)
      .bind(3, nowMillis())
      .run();
  return Envelope::ok({{"url", publicBase_ + "/cdn/img/" + name}});
}

}  // namespace tulva::service
