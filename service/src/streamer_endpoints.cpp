// The streamer's endpoints: configuration, resources, tags, history, pictures.
#include <filesystem>
#include <fstream>
#include <limits>

#include "access.h"
#include "api.h"
#include "records.h"
#include "resource_form.h"
#include "secure_random.h"
#include "sha256.h"

namespace tulva::service {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kMaxOwnResourcesPerType = 10;
constexpr std::int64_t kMaxRewardCount = 1000;

// The page of persons after the cursor `final_id` (a person's `_id`).
Envelope pageCursor(const Form& form, std::int64_t& after) {
  after = 0;
  if (auto cursor = form.nonEmpty("final_id")) {
    auto value = parseInteger(*cursor);
    if (!value || *value < 0) return Envelope::fail(kBadRequest, "final_id is not a cursor");
    after = *value;
  }
  return Envelope::ok({});
}

json personPage(Database& db, const std::string& sql, const std::string& tagId, std::int64_t after,
                std::optional<std::int64_t> option = std::nullopt) {
  json list = json::array();
  auto& st = db.prepare(sql);
  st.bind(1, tagId).bind(2, after).bind(3, kPersonPageSize);
  if (option) st.bind(4, *option);
  while (st.step()) {
    list.push_back(
        {{"_id", std::to_string(st.integer(0))}, {"nickname", st.text(1)}, {"avatar", st.text(2)}});
  }
  st.reset();
  return list;
}

const std::string kVotersSql =
    "SELECT v.seq, u.nickname, u.avatar FROM votes v JOIN users u ON u.uid = v.uid "
    "WHERE v.tag_id = ?1 AND v.seq > ?2 AND v.option_idx = ?4 ORDER BY v.seq LIMIT ?3";

const std::string kGuessersSql =
    "SELECT g.seq, u.nickname, u.avatar FROM right_guessers g JOIN users u ON u.uid = g.uid "
    "WHERE g.tag_id = ?1 AND g.seq > ?2 ORDER BY g.seq LIMIT ?3";

const std::string kRewardsSql =
    "SELECT r.seq, u.nickname, u.avatar FROM rewards r JOIN users u ON u.uid = r.uid "
    "WHERE r.tag_id = ?1 AND r.seq > ?2 ORDER BY r.seq LIMIT ?3";

bool typePermitted(Database& db, const std::string& streamerUid, int t) {
  auto& st = db.prepare("SELECT types FROM streamers WHERE uid = ?1");
  st.bind(1, streamerUid);
  if (!st.step()) return false;
  json types = json::parse(st.text(0), nullptr, false);
  st.reset();
  if (!types.is_array()) return false;
  for (const auto& type : types) {
    if (type.is_number_integer() && type.get<int>() == t) return true;
  }
  return false;
}

std::optional<std::pair<std::string, std::string>> streamerRoom(Database& db,
                                                                const std::string& uid) {
  auto& st =
      db.prepare("SELECT platform_id, room_id FROM rooms WHERE streamer_uid = ?1 ORDER BY rowid");
  st.bind(1, uid);
  if (!st.step()) return std::nullopt;
  std::pair<std::string, std::string> room{st.text(0), st.text(1)};
  st.reset();
  return room;
}

bool roomHasRunningTag(Database& db, const std::string& platformId, const std::string& roomId) {
  auto& st = db.prepare(
      "SELECT 1 FROM tags WHERE platform_id = ?1 AND room_id = ?2 AND is_deleted = 0 AND t != 2");
  st.bind(1, platformId).bind(2, roomId);
  bool found = st.step();
  st.reset();
  return found;
}

// The kind of picture, from its first bytes; nothing for anything else.
std::optional<std::string> imageExtension(std::string_view data) {
  if (data.substr(0, 8) == "\x89PNG\r\n\x1a\n") return ".png";
  if (data.substr(0, 3) == "\xFF\xD8\xFF") return ".jpg";
  if (data.substr(0, 6) == "GIF87a" || data.substr(0, 6) == "GIF89a") return ".gif";
  if (data.size() >= 12 && data.substr(0, 4) == "RIFF" && data.substr(8, 4) == "WEBP") {
    return ".webp";
  }
  return std::nullopt;
}

}  // namespace

void Api::streamerConfig(const Caller& caller, const Form& form, Respond& respond) {
  auto platformId = form.nonEmpty("platformId");
  auto roomId = form.nonEmpty("roomId");
  auto uid = form.nonEmpty("uid");
  if (!platformId || !roomId || !uid) {
    return reply(respond, Envelope::fail(kBadRequest, "platformId, uid and roomId are required"));
  }
  if (!caller.uid) return reply(respond, Envelope::fail(kNotLoggedIn, "not logged in"));
  // Each opening of the console gets a fresh token; the digest is all we keep.
  write(
      [uid = *uid, platformId = *platformId, roomId = *roomId](Database& db, AfterCommit&) {
        auto owner = roomStreamer(db, platformId, roomId);
        if (!owner) return Envelope::fail(kNotFound, "no such room");
        auto& st = db.prepare("SELECT permitted, need_audit, types FROM streamers WHERE uid = ?1");
        st.bind(1, uid);
        if (*owner != uid || !st.step() || st.integer(0) == 0) {
          st.reset();
          return Envelope::fail(kRefused500, "no permission for interactions");
        }
        std::int64_t needAudit = st.integer(1);
        json types = json::parse(st.text(2), nullptr, false);
        st.reset();
        std::string token = randomHex(24);
        db.prepare("INSERT INTO streamer_tokens (digest, uid, created) VALUES (?1, ?2, ?3)")
            .bind(1, sha256Hex(token))
            .bind(2, uid)
            .bind(3, nowMillis())
            .run();
        db.prepare(
              "DELETE FROM streamer_tokens WHERE uid = ?1 AND digest NOT IN (SELECT digest FROM "
              "streamer_tokens WHERE uid = ?1 ORDER BY created DESC, rowid DESC LIMIT ?2)")
            .bind(1, uid)
            .bind(2, kTokensKept)
            .run();
        static const char* kTypeNames[] = {"", "投票", "抽奖", "猜字谜", "点赞"};
        json resourceTypes = json::array();
        if (types.is_array()) {
          for (const auto& type : types) {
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
             json::array(
                 {{{"mark", 1}, {"comment", "平台等级"}, {"rate", 1}, {"levelMax", 60}},
                  {{"mark", 2}, {"comment", "粉丝勋章等级"}, {"rate", 1}, {"levelMax", 30}}})},
            {"resourceType", resourceTypes},
        });
      },
      std::move(respond));
}

void Api::onlineTags(const Caller& caller, const Form& form, Respond& respond) {
  std::string streamerUid;
  Envelope auth = authoriseStreamer(reader_, caller.uid, form, streamerUid);
  if (!auth.succeeded()) return reply(respond, auth);
  std::vector<std::string> ids;
  auto& st = reader_.prepare(
      "SELECT id FROM tags WHERE streamer_uid = ?1 AND is_deleted = 0 AND t != 2 ORDER BY seq "
      "DESC");
  st.bind(1, streamerUid);
  while (st.step()) ids.push_back(st.text(0));
  st.reset();
  reply(respond, Envelope::ok(tagsJson(reader_, ids)));
}

void Api::resourceList(const Caller& caller, const Form& form, Respond& respond) {
  std::string streamerUid;
  Envelope auth = authoriseStreamer(reader_, caller.uid, form, streamerUid);
  if (!auth.succeeded()) return reply(respond, auth);
  auto t = typeField(form);
  if (!t) return reply(respond, Envelope::fail(kBadRequest, "t must be 1 to 4"));
  std::vector<std::string> ids;
  auto& st = reader_.prepare(
      "SELECT id FROM resources WHERE t = ?1 AND deleted = 0 AND (owner = ?2 OR owner IS NULL) "
      "ORDER BY owner IS NULL, seq");
  st.bind(1, *t).bind(2, streamerUid);
  while (st.step()) ids.push_back(st.text(0));
  st.reset();
  json results = json::array();
  std::int64_t own = 0;
  for (const auto& id : ids) {
    auto row = loadResource(reader_, id);
    if (!row) continue;
    own += row->owner.has_value();
    results.push_back(resourceJson(*row));
  }
  reply(respond, Envelope::ok({{"results", results}, {"streamerResourceCount", own}}));
}

void Api::resourceGet(const Caller& caller, const Form& form, Respond& respond) {
  std::string streamerUid;
  Envelope auth = authoriseStreamer(reader_, caller.uid, form, streamerUid);
  if (!auth.succeeded()) return reply(respond, auth);
  auto id = form.nonEmpty("_id");
  if (!id) return reply(respond, Envelope::fail(kBadRequest, "_id missing"));
  auto row = loadResource(reader_, *id);
  if (!row || row->deleted) return reply(respond, Envelope::fail(kNotFound, "no such resource"));
  if (row->owner && *row->owner != streamerUid) {
    return reply(respond, Envelope::fail(kForbidden, "not your resource"));
  }
  reply(respond, Envelope::ok(resourceJson(*row)));
}

void Api::resourceDelete(const Caller& caller, const Form& form, Respond& respond) {
  write(
      [uid = caller.uid, form](Database& db, AfterCommit&) {
        std::string streamerUid;
        Envelope auth = authoriseStreamer(db, uid, form, streamerUid);
        if (!auth.succeeded()) return auth;
        auto id = form.nonEmpty("_id");
        if (!id) return Envelope::fail(kBadRequest, "_id missing");
        auto row = loadResource(db, *id);
        if (!row) return Envelope::fail(kNotFound, "no such resource");
        if (!row->owner) return Envelope::fail(kForbidden, "official resources cannot be deleted");
        if (*row->owner != streamerUid) return Envelope::fail(kForbidden, "not your resource");
        db.prepare("UPDATE resources SET deleted = 1 WHERE id = ?1").bind(1, *id).run();
        return Envelope::ok({{"_id", *id}});
      },
      std::move(respond));
}

void Api::resourceSave(const Caller& caller, const Form& form, Respond& respond) {
  write(
      [this, uid = caller.uid, form](Database& db, AfterCommit& after) {
        std::string streamerUid;
        Envelope auth = authoriseStreamer(db, uid, form, streamerUid);
        if (!auth.succeeded()) return auth;
        auto t = typeField(form);
        if (!t) return Envelope::fail(kBadRequest, "t must be 1, 3 or 4");
        if (!typePermitted(db, streamerUid, *t)) {
          return Envelope::fail(kForbidden, "interaction type not permitted");
        }
        json content;
        std::string error;
        if (!buildContent(*t, form, content, error)) return Envelope::fail(kBadRequest, error);

        auto& cfg = db.prepare("SELECT need_audit FROM streamers WHERE uid = ?1");
        cfg.bind(1, streamerUid);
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
          if (row->t != *t) return Envelope::fail(kBadRequest, "t differs from the resource's");
          id = row->id;
          db.prepare(
                "UPDATE resources SET content = ?2, audit_status = ?3, reject_msg = NULL "
                "WHERE id = ?1")
              .bind(1, id)
              .bind(2, content.dump())
              .bind(3, audit)
              .run();
        } else {
          auto& count = db.prepare(
              "SELECT COUNT(*) FROM resources WHERE owner = ?1 AND t = ?2 AND deleted = 0");
          count.bind(1, streamerUid).bind(2, *t);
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
        if (review && options_.autoApproveMs > 0) {
          after.add([this, id] { scheduleAutoApprove(id); });
        }
        return Envelope::ok(resourceJson(*loadResource(db, id)));
      },
      std::move(respond));
}

// ---- tags: publish, end, views ----------------------------------------------------------------

void Api::tagPublish(const Caller& caller, const Form& form, Respond& respond) {
  write(
      [this, uid = caller.uid, form](Database& db, AfterCommit& after) {
        std::string streamerUid;
        Envelope auth = authoriseStreamer(db, uid, form, streamerUid);
        if (!auth.succeeded()) return auth;
        auto resourceId = form.nonEmpty("ads");
        if (!resourceId) return Envelope::fail(kBadRequest, "ads missing");
        auto row = loadResource(db, *resourceId);
        if (!row || row->deleted) return Envelope::fail(kNotFound, "no such resource");
        if (row->owner && *row->owner != streamerUid) {
          return Envelope::fail(kForbidden, "not your resource");
        }
        if (row->t == number(InteractionType::lottery))
          return Envelope::fail(kBadRequest, "lotteries are not published here");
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
        if (roomHasRunningTag(db, room->first, room->second)) {
          return Envelope::fail(kRefused501, "请先将当前投放热点下线");
        }
        std::string id = randomHex(12);
        json ads = resourceJson(*row);
        db.prepare(
              "INSERT INTO tags (id, t, streamer_uid, platform_id, room_id, resource_id, ads, "
              "created) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
            .bind(1, id)
            .bind(2, row->t)
            .bind(3, streamerUid)
            .bind(4, room->first)
            .bind(5, room->second)
            .bind(6, row->id)
            .bind(7, ads.dump())
            .bind(8, nowMillis())
            .run();
        if (row->t == number(InteractionType::vote) && ads.contains("options") &&
            ads["options"].is_array()) {
          for (size_t i = 0; i < ads["options"].size(); ++i) {
            db.prepare("INSERT INTO tag_options (tag_id, idx) VALUES (?1, ?2)")
                .bind(1, id)
                .bind(2, static_cast<std::int64_t>(i))
                .run();
          }
        }
        auto tag = loadTag(db, id);
        json reply = tagJson(db, *tag);
        json document = watcherFacing(reply);
        json message = watcherFacing(createMessage(db, *tag));
        after.add([this, id, document, roomId = room->second, message] {
          writeTagDocument(id, document);
          publishNow(roomId, "hy_CreateStreamerTag", message);
        });
        return Envelope::ok(reply);
      },
      std::move(respond));
}

void Api::tagEnd(const Caller& caller, const Form& form, Respond& respond) {
  write(
      [this, uid = caller.uid, form](Database& db, AfterCommit& after) {
        TagRow tag;
        Envelope owned = ownedTag(db, uid, form, tag);
        if (!owned.succeeded()) return owned;
        if (tag.isDeleted) return Envelope::ok(tagJson(db, tag));  // ending twice is harmless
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
        after.add([this, ended = *ended, document, message] {
          dirtyTags_.erase(ended.id);
          writeTagDocument(ended.id, document);
          publishNow(ended.roomId, "hy_RemoveStreamerTag", message);
        });
        return Envelope::ok(reply);
      },
      std::move(respond));
}

void Api::tagGet(const Caller& caller, const Form& form, Respond& respond) {
  TagRow tag;
  Envelope owned = ownedTag(reader_, caller.uid, form, tag);
  if (!owned.succeeded()) return reply(respond, owned);
  reply(respond, Envelope::ok(tagJson(reader_, tag)));
}

void Api::tagParticipants(const Caller& caller, const Form& form, Respond& respond) {
  TagRow tag;
  Envelope owned = ownedTag(reader_, caller.uid, form, tag);
  if (!owned.succeeded()) return reply(respond, owned);
  std::int64_t after = 0;
  Envelope cursor = pageCursor(form, after);
  if (!cursor.succeeded()) return reply(respond, cursor);
  json data = {{"_id", tag.id}, {"t", tag.t}, {"count", tag.count}};
  switch (tag.t) {
    case number(InteractionType::vote): {
      auto option = form.integer("option_idx");
      auto options = tag.ads.value("options", json::array());
      if (!option || *option < 0 || *option >= static_cast<std::int64_t>(options.size())) {
        return reply(respond, Envelope::fail(kBadRequest, "option_idx out of range"));
      }
      data["participant"] = personPage(reader_, kVotersSql, tag.id, after, *option);
      break;
    }
    case number(InteractionType::lottery):
      data["winner"] = personPage(reader_, kRewardsSql, tag.id, after);
      break;
    case number(InteractionType::riddle):
      data["guessCount"] = tag.guessCount;
      data["riddleStatus"] = tag.riddleStatus;
      data["guessUserList"] = personPage(reader_, kGuessersSql, tag.id, after);
      break;
    default:
      data["participant"] = json::array();
      break;
  }
  reply(respond, Envelope::ok(std::move(data)));
}

void Api::tagRewardList(const Caller& caller, const Form& form, Respond& respond) {
  TagRow tag;
  Envelope owned = ownedTag(reader_, caller.uid, form, tag);
  if (!owned.succeeded()) return reply(respond, owned);
  std::int64_t after = 0;
  Envelope cursor = pageCursor(form, after);
  if (!cursor.succeeded()) return reply(respond, cursor);
  // This reply carries no `t`: the history list reads its persons from `participants`.
  reply(respond, Envelope::ok({{"_id", tag.id},
                               {"rewardsTitle", tag.rewardsTitle.value_or("")},
                               {"participants", personPage(reader_, kRewardsSql, tag.id, after)}}));
}

void Api::tagModify(const Caller& caller, const Form& form, Respond& respond) {
  write(
      [this, uid = caller.uid, form](Database& db, AfterCommit& after) {
        TagRow tag;
        Envelope owned = ownedTag(db, uid, form, tag);
        if (!owned.succeeded()) return owned;
        if (form.integer("tagStatus") != 2)
          return Envelope::fail(kBadRequest, "tagStatus must be 2");
        if (tag.t != number(InteractionType::riddle))
          return Envelope::fail(kBadRequest, "only a riddle can be modified");
        if (tag.isDeleted) return Envelope::fail(kConflict, "the riddle has been closed");
        if (tag.riddleStatus != 2) {
          db.prepare("UPDATE tags SET riddle_status = 2 WHERE id = ?1").bind(1, tag.id).run();
          after.add([this, id = tag.id] { markDirty(id, false); });
        }
        return Envelope::ok(tagJson(db, *loadTag(db, tag.id)));
      },
      std::move(respond));
}

void Api::tagReward(const Caller& caller, const Form& form, Respond& respond) {
  write(
      [this, uid = caller.uid, form](Database& db, AfterCommit& after) {
        TagRow tag;
        Envelope owned = ownedTag(db, uid, form, tag);
        if (!owned.succeeded()) return owned;
        if (tag.t != number(InteractionType::riddle))
          return Envelope::fail(kBadRequest, "rewards follow a riddle only");
        // A retried request gets the draw that was made the first time.
        if (tag.drawn) return Envelope::ok(rewardedWatchers(db, tag.id));
        if (tag.riddleStatus != 2) return Envelope::fail(kConflict, "guessing has not ended");
        auto title = form.nonEmpty("title");
        if (!title || title->size() > kMaxTextBytes) {
          return Envelope::fail(kBadRequest, "title missing or too long");
        }
        auto count = form.integer("count");
        if (!count || *count < 1 || *count > kMaxRewardCount) {
          return Envelope::fail(kBadRequest, "count must be a whole number from 1 to 1000");
        }
        std::vector<std::string> guessers;
        auto& st = db.prepare("SELECT uid FROM right_guessers WHERE tag_id = ?1 ORDER BY seq");
        st.bind(1, tag.id);
        while (st.step()) guessers.push_back(st.text(0));
        st.reset();
        for (size_t index : drawDistinct(guessers.size(), static_cast<size_t>(*count))) {
          db.prepare("INSERT INTO rewards (tag_id, uid) VALUES (?1, ?2)")
              .bind(1, tag.id)
              .bind(2, guessers[index])
              .run();
        }
        db.prepare(
              "UPDATE tags SET drawn = 1, rewards_title = ?2, is_deleted = 1, "
              "ended = COALESCE(ended, ?3) WHERE id = ?1")
            .bind(1, tag.id)
            .bind(2, *title)
            .bind(3, nowMillis())
            .run();
        auto ended = loadTag(db, tag.id);
        json document = watcherFacing(tagJson(db, *ended));
        json message = removeMessage(db, *ended);
        after.add([this, ended = *ended, document, message] {
          dirtyTags_.erase(ended.id);
          writeTagDocument(ended.id, document);
          publishNow(ended.roomId, "hy_RemoveStreamerTag", message);
        });
        return Envelope::ok(rewardedWatchers(db, tag.id));
      },
      std::move(respond));
}

void Api::tagHistory(const Caller& caller, const Form& form, Respond& respond) {
  std::string streamerUid;
  Envelope auth = authoriseStreamer(reader_, caller.uid, form, streamerUid);
  if (!auth.succeeded()) return reply(respond, auth);
  auto t = typeField(form);
  if (!t) return reply(respond, Envelope::fail(kBadRequest, "t must be 1 to 4"));
  std::int64_t before = std::numeric_limits<std::int64_t>::max();
  if (auto cursor = form.nonEmpty("final_id")) {
    auto tag = loadTag(reader_, *cursor);
    if (!tag || tag->streamerUid != streamerUid) {
      return reply(respond, Envelope::fail(kBadRequest, "final_id is not a cursor"));
    }
    before = tag->seq;
  }
  std::vector<std::string> ids;
  auto& st = reader_.prepare(
      "SELECT id FROM tags WHERE streamer_uid = ?1 AND t = ?2 AND is_deleted = 1 AND seq < ?3 "
      "ORDER BY seq DESC LIMIT ?4");
  st.bind(1, streamerUid).bind(2, *t).bind(3, before).bind(4, kHistoryPageSize);
  while (st.step()) ids.push_back(st.text(0));
  st.reset();
  reply(respond, Envelope::ok(tagsJson(reader_, ids)));
}

void Api::imageSignature(const Caller& caller, const Form& form, Respond& respond) {
  std::string streamerUid;
  Envelope auth = authoriseStreamer(reader_, caller.uid, form, streamerUid);
  if (!auth.succeeded()) return reply(respond, auth);
  // Uploads go to this service, which checks the streamer token itself; the
  // signature only tells the editor that uploading is open.
  reply(respond, Envelope::ok({{"signature", randomHex(16)}, {"expire", nowMillis() + 600000}}));
}

void Api::handleUpload(const Caller& caller, const HttpRequest& request, Respond respond) {
  std::string streamerUid;
  Envelope auth = authoriseStreamer(reader_, caller.uid, request.query, streamerUid);
  if (!auth.succeeded()) return reply(respond, auth);
  auto file = multipartPart(request.body, request.contentType, "file");
  if (!file || file->empty()) return reply(respond, Envelope::fail(kBadRequest, "no file part"));
  auto ext = imageExtension(*file);
  if (!ext)
    return reply(respond, Envelope::fail(kBadRequest, "not a PNG, JPEG, GIF or WebP picture"));
  std::string name = randomHex(16) + *ext;
  fs::path target = fs::path(options_.dataDir) / "cdn" / "img" / name;
  {
    std::ofstream out(target, std::ios::binary);
    out.write(file->data(), static_cast<std::streamsize>(file->size()));
    out.flush();
    if (!out) return reply(respond, Envelope::fail(kInternal, "cannot store the picture"));
  }
  std::string url = publicBase_ + "/cdn/img/" + name;
  write(
      [name, streamerUid, url](Database& db, AfterCommit&) {
        db.prepare("INSERT INTO images (name, owner, created) VALUES (?1, ?2, ?3)")
            .bind(1, name)
            .bind(2, streamerUid)
            .bind(3, nowMillis())
            .run();
        return Envelope::ok({{"url", url}});
      },
      std::move(respond));
}

}  // namespace tulva::service
