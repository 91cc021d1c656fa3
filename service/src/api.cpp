#include "api.h"

#include <boost/asio/post.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>

#include "records.h"
#include "secure_random.h"
#include "sha256.h"

namespace tulva::service {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxTextBytes = 512;
constexpr size_t kMaxTitleCodePoints = 60;
constexpr std::int64_t kMaxPrice = 100000;
constexpr std::int64_t kMaxOwnResourcesPerType = 10;
constexpr std::int64_t kMaxLikeBatch = 10000;
constexpr std::int64_t kMaxRewardCount = 1000;

size_t codePoints(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Trims ASCII white space, the no-break space and the ideographic space, which
// phone keyboards put around typed answers.
std::string trimAnswer(std::string_view s) {
  auto startsWithSpace = [](std::string_view v) -> size_t {
    if (v.empty()) return 0;
    unsigned char c = static_cast<unsigned char>(v[0]);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') return 1;
    if (v.substr(0, 2) == "\xC2\xA0") return 2;
    if (v.substr(0, 3) == "\xE3\x80\x80") return 3;
    return 0;
  };
  auto endsWithSpace = [](std::string_view v) -> size_t {
    if (v.empty()) return 0;
    unsigned char c = static_cast<unsigned char>(v.back());
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') return 1;
    if (v.size() >= 2 && v.substr(v.size() - 2) == "\xC2\xA0") return 2;
    if (v.size() >= 3 && v.substr(v.size() - 3) == "\xE3\x80\x80") return 3;
    return 0;
  };
  while (size_t n = startsWithSpace(s)) s.remove_prefix(n);
  while (size_t n = endsWithSpace(s)) s.remove_suffix(n);
  return std::string(s);
}

std::int64_t jsonInteger(const json& value, std::int64_t fallback) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number()) return static_cast<std::int64_t>(value.get<double>());
  if (value.is_string()) return parseInteger(value.get<std::string>()).value_or(fallback);
  return fallback;
}

// How many tokens of one holder stay valid; older ones lapse as new ones are issued.
constexpr std::int64_t kTokensKept = 50;

std::optional<std::string> streamerOfToken(Database& db, const std::string& token) {
  auto& st = db.prepare("SELECT uid FROM streamer_tokens WHERE digest = ?1");
  st.bind(1, sha256Hex(token));
  if (!st.step()) return std::nullopt;
  std::string uid = st.text(0);
  st.reset();
  return uid;
}

// A streamer request is honoured only for the session's own streamer token.
Envelope authoriseStreamer(Database& db, const std::optional<std::string>& sessionUid,
                           const Form& form, std::string& streamerUid) {
  if (!sessionUid) return Envelope::fail(kNotLoggedIn, "not logged in");
  auto token = form.nonEmpty("streamer_token");
  if (!token) return Envelope::fail(kNotLoggedIn, "streamer_token missing");
  auto owner = streamerOfToken(db, *token);
  if (!owner || *owner != *sessionUid) return Envelope::fail(kForbidden, "invalid streamer token");
  streamerUid = *owner;
  return Envelope::ok({});
}

// Loads a tag that the streamer owns.
Envelope ownedTag(Database& db, const std::optional<std::string>& sessionUid, const Form& form,
                  TagRow& tag) {
  std::string streamerUid;
  Envelope auth = authoriseStreamer(db, sessionUid, form, streamerUid);
  if (!auth.succeeded()) return auth;
  auto id = form.nonEmpty("_id");
  if (!id) return Envelope::fail(kBadRequest, "_id missing");
  auto loaded = loadTag(db, *id);
  if (!loaded) return Envelope::fail(kNotFound, "no such tag");
  if (loaded->streamerUid != streamerUid) return Envelope::fail(kForbidden, "not your tag");
  tag = std::move(*loaded);
  return Envelope::ok({});
}

// The watcher behind a request: a watcher token or a uid, each only when it is
// the session's user. Nothing when the request names nobody.
Envelope resolveViewer(Database& db, const std::optional<std::string>& sessionUid, const Form& form,
                       std::optional<std::string>& viewer) {
  if (auto token = form.nonEmpty("watcher_token")) {
    auto& st = db.prepare("SELECT uid FROM watcher_tokens WHERE digest = ?1");
    st.bind(1, sha256Hex(*token));
    if (!st.step()) return Envelope::fail(kForbidden, "invalid watcher token");
    std::string uid = st.text(0);
    st.reset();
    if (!sessionUid) return Envelope::fail(kNotLoggedIn, "not logged in");
    if (uid != *sessionUid) return Envelope::fail(kForbidden, "watcher token of another user");
    viewer = uid;
    return Envelope::ok({});
  }
  if (auto uid = form.nonEmpty("uid")) {
    if (!sessionUid) return Envelope::fail(kNotLoggedIn, "not logged in");
    if (*uid != *sessionUid) return Envelope::fail(kForbidden, "uid is not the session's user");
    viewer = *uid;
  }
  return Envelope::ok({});
}

std::optional<std::string> roomStreamer(Database& db, const std::string& platformId,
                                        const std::string& roomId) {
  auto& st = db.prepare("SELECT streamer_uid FROM rooms WHERE platform_id = ?1 AND room_id = ?2");
  st.bind(1, platformId).bind(2, roomId);
  if (!st.step()) return std::nullopt;
  std::string uid = st.text(0);
  st.reset();
  return uid;
}

bool hasVoted(Database& db, const std::string& tagId, const std::string& uid) {
  auto& st = db.prepare("SELECT 1 FROM votes WHERE tag_id = ?1 AND uid = ?2");
  st.bind(1, tagId).bind(2, uid);
  bool found = st.step();
  st.reset();
  return found;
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

// Parses JSON from a form only when it nests at most a few levels: the parser
// recurses per level, and a megabyte of brackets must not exhaust the stack.
json parseShallowJson(std::string_view text, int maxDepth = 8) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return json();
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return json::parse(text, nullptr, false);
}

std::optional<std::string> textField(const Form& form, const std::string& key, size_t maxBytes,
                                     std::string& error) {
  auto value = form.nonEmpty(key);
  if (!value) {
    error = key + " missing";
    return std::nullopt;
  }
  if (value->size() > maxBytes) {
    error = key + " too long";
    return std::nullopt;
  }
  return value;
}

// Validates the content fields of a saved resource; fills `content` or `error`.
bool buildContent(int t, const Form& form, json& content, std::string& error) {
  auto title = textField(form, "title", kMaxTextBytes, error);
  if (!title) return false;
  if (codePoints(*title) > kMaxTitleCodePoints) {
    error = "title too long";
    return false;
  }
  std::int64_t price = 0;
  if (t != kLike) {
    auto value = form.integer("participatePrice");
    if (!value || *value < 0 || *value > kMaxPrice) {
      error = "participatePrice must be a whole number from 0 to 100000";
      return false;
    }
    price = *value;
  }
  content = {{"t", t},
             {"title", *title},
             {"participatePrice", price},
             {"payCurrency", form.nonEmpty("payCurrency").value_or("1").substr(0, 16)}};
  switch (t) {
    case kVote: {
      auto display = form.integer("optionDisplay").value_or(1);
      auto multiple = form.integer("voteMultiple").value_or(1);
      if (display != 1 && display != 2) {
        error = "optionDisplay must be 1 or 2";
        return false;
      }
      if (multiple < 1 || multiple > 100) {
        error = "voteMultiple out of range";
        return false;
      }
      auto optionsText = form.get("options");
      json options = optionsText ? parseShallowJson(*optionsText) : json();
      if (!options.is_array() || options.size() < 2 || options.size() > 4) {
        error = "options must be a list of 2 to 4 options";
        return false;
      }
      json stored = json::array();
      for (const auto& option : options) {
        if (!option.is_object() || !option.contains("title") || !option["title"].is_string() ||
            option["title"].get<std::string>().empty() || !option.contains("pic") ||
            !option["pic"].is_string() || option["pic"].get<std::string>().empty() ||
            option["title"].get<std::string>().size() > kMaxTextBytes ||
            option["pic"].get<std::string>().size() > kMaxTextBytes) {
          error = "each option needs a title and a pic";
          return false;
        }
        stored.push_back({{"title", option["title"]}, {"pic", option["pic"]}});
      }
      content["style"] = form.nonEmpty("style").value_or("1").substr(0, 16);
      content["optionDisplay"] = display;
      content["voteMultiple"] = multiple;
      content["options"] = std::move(stored);
      return true;
    }
    case kRiddle: {
      auto tips = textField(form, "riddleTips", kMaxTextBytes, error);
      if (!tips) return false;
      auto answer = textField(form, "riddleAnswer", kMaxTextBytes, error);
      if (!answer) return false;
      if (trimAnswer(*answer).empty()) {
        error = "riddleAnswer is blank";
        return false;
      }
      content["style"] = form.integer("style").value_or(1);
      content["riddleTips"] = *tips;
      content["riddleAnswer"] = *answer;
      return true;
    }
    case kLike: {
      auto image = textField(form, "likeImage", kMaxTextBytes, error);
      if (!image) return false;
      auto multiple = form.integer("likeMultiple").value_or(1);
      if (multiple < 1 || multiple > 100) {
        error = "likeMultiple out of range";
        return false;
      }
      content["likeImage"] = *image;
      content["likeMultiple"] = multiple;
      return true;
    }
    default:
      error = "t must be 1, 3 or 4";
      return false;
  }
}

std::optional<int> typeField(const Form& form) {
  auto t = form.integer("t");
  if (!t || *t < 1 || *t > 4) return std::nullopt;
  return static_cast<int>(*t);
}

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

const char* contentTypeFor(const std::string& path) {
  auto ext = fs::path(path).extension().string();
  if (ext == ".json") return "application/json";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  if (ext == ".webp") return "image/webp";
  if (ext == ".svg") return "image/svg+xml";
  return "application/octet-stream";
}

// A single path segment that cannot leave its directory.
bool safeSegment(std::string_view name) {
  if (name.empty() || name.size() > 128 || name == "." || name == "..") return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.' || c == '@';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> readFile(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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

// What watchers may see of a tag: everything but the riddle's answer, which
// only the streamer's own replies carry. The service judges guesses itself.
json watcherFacing(json tag) {
  if (tag.contains("ads") && tag["ads"].is_object()) tag["ads"].erase("riddleAnswer");
  return tag;
}

const std::string kTransparentGif(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x21\xf9\x04\x01\x00\x00\x00\x00"
    "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
    43);

}  // namespace

Api::Api(boost::asio::io_context& io, ServiceOptions options, WriteQueue& writes, Database& reader,
         PushPublisher& push)
    : io_(io),
      options_(std::move(options)),
      writes_(writes),
      reader_(reader),
      push_(push),
      syncTimer_(io),
      lotteryTimer_(io) {
  routes_ = {
      {"streamer/hy_config", &Api::streamerConfig},
      {"streamer/hy_tag/get_list_online", &Api::onlineTags},
      {"streamer/hy_resource/get_list", &Api::resourceList},
      {"streamer/hy_resource/delete_specific", &Api::resourceDelete},
      {"streamer/hy_resource/get_specific", &Api::resourceGet},
      {"streamer/hy_resource/post_specific", &Api::resourceSave},
      {"streamer/hy_tag/post_specific", &Api::tagPublish},
      {"streamer/hy_tag/delete_specific", &Api::tagEnd},
      {"streamer/hy_tag/get_specific", &Api::tagGet},
      {"streamer/hy_tag/get_specific_participant", &Api::tagParticipants},
      {"streamer/hy_tag/get_reward_user_list", &Api::tagRewardList},
      {"streamer/hy_tag/modify_specific", &Api::tagModify},
      {"streamer/hy_tag/set_specific_reward", &Api::tagReward},
      {"streamer/hy_tag/get_list_history", &Api::tagHistory},
      {"streamer/get_image_signature", &Api::imageSignature},
      {"v2/get_watcher_info", &Api::watcherInfo},
      {"v2/hy_streamer_tag/get_list", &Api::roomTagList},
      {"v2/hy_streamer_tag/get_specific", &Api::watcherView},
      {"v2/hy_streamer_tag/post_participate", &Api::participate},
      {"v2/hy_streamer_tag/get_interaction_result", &Api::interactionResult},
  };
  std::error_code ec;
  fs::create_directories(fs::path(options_.dataDir) / "cdn" / "tags", ec);
  fs::create_directories(fs::path(options_.dataDir) / "cdn" / "img", ec);
}

void Api::start() {
  checkDueLotteries();
}

Envelope Api::writeAndWait(WriteQueue::Job job) {
  std::promise<Envelope> done;
  auto future = done.get_future();
  writes_.submit(std::move(job),
                 [&done](Envelope e, AfterCommit) { done.set_value(std::move(e)); });
  return future.get();
}

void Api::write(WriteQueue::Job job, Respond respond) {
  writes_.submit(
      std::move(job), [this, respond = std::move(respond)](Envelope e, AfterCommit effects) {
        boost::asio::post(io_, [respond, e = std::move(e), effects = std::move(effects)]() {
          for (const auto& action : effects.actions) action();
          respond(HttpReply::json(e));
        });
      });
}

// ---- routing ---------------------------------------------------------------------------------

void Api::handle(const HttpRequest& request, Respond respond) {
  try {
    const std::string& path = request.path;
    if (path.rfind("/api/", 0) == 0) return handleApi(request, std::move(respond));
    if (path.rfind("/cdn/", 0) == 0 && request.method == "GET") {
      return handleContent(request, std::move(respond));
    }
    if (path == "/track/v4/va.gif" && request.method == "GET") {
      return handleBeacon(request, std::move(respond));
    }
    if (path == "/tulva/draw" && request.method == "GET") {
      return handleDraw(request, std::move(respond));
    }
    if (path.rfind("/admin/", 0) == 0 && request.method == "POST") {
      return handleAdmin(request, std::move(respond));
    }
    if (path == "/dev/login" && request.method == "POST" && options_.devMode) {
      auto form = Form::parse(request.body);
      if (!form) return respond(HttpReply::json(Envelope::fail(kBadRequest, "bad form")));
      return handleDevLogin(*form, std::move(respond));
    }
    respond(HttpReply::plain(404, "not found"));
  } catch (const std::exception& e) {
    std::cerr << "request failed: " << e.what() << "\n";
    respond(HttpReply::json(Envelope::fail(kInternal, "internal error")));
  }
}

void Api::handleApi(const HttpRequest& request, Respond respond) {
  Caller caller;
  if (request.authorization) {
    const std::string prefix = "Session ";
    if (request.authorization->rfind(prefix, 0) != 0) {
      return reply(respond, Envelope::fail(kNotLoggedIn, "unknown authorization scheme"));
    }
    auto& st = reader_.prepare("SELECT uid FROM sessions WHERE digest = ?1");
    st.bind(1, sha256Hex(request.authorization->substr(prefix.size())));
    if (!st.step()) return reply(respond, Envelope::fail(kNotLoggedIn, "session expired"));
    caller.uid = st.text(0);
    st.reset();
  }

  std::string endpoint = request.path.substr(5);
  if (endpoint == "streamer/upload_image") {
    if (request.method != "POST") return respond(HttpReply::plain(405, "method not allowed"));
    return handleUpload(caller, request, std::move(respond));
  }
  auto route = routes_.find(endpoint);
  if (route == routes_.end()) return respond(HttpReply::plain(404, "not found"));
  bool getAllowed = endpoint == "streamer/hy_tag/get_specific";
  if (request.method != "POST" && !(getAllowed && request.method == "GET")) {
    return respond(HttpReply::plain(405, "method not allowed"));
  }

  Form form;
  if (request.method == "POST") {
    auto body = Form::parse(request.body);
    if (!body) return reply(respond, Envelope::fail(kBadRequest, "body is not a form"));
    form = std::move(*body);
  }
  form.merge(request.query);  // some endpoints carry their fields in the query

  // A uid in the form is a claim; only the session says who is asking.
  if (auto uid = form.get("uid")) {
    if (!caller.uid) return reply(respond, Envelope::fail(kNotLoggedIn, "not logged in"));
    if (*uid != *caller.uid) {
      return reply(respond, Envelope::fail(kForbidden, "uid is not the session's user"));
    }
  }
  (this->*(route->second))(caller, form, respond);
}

void Api::handleDevLogin(const Form& form, Respond respond) {
  auto uid = form.nonEmpty("uid");
  if (!uid) return reply(respond, Envelope::fail(kBadRequest, "uid missing"));
  std::string session = randomHex(24);
  write(
      [uid = *uid, session](Database& db, AfterCommit&) {
        if (!loadUser(db, uid)) return Envelope::fail(kNotFound, "no such user");
        db.prepare("INSERT INTO sessions (digest, uid, created) VALUES (?1, ?2, ?3)")
            .bind(1, sha256Hex(session))
            .bind(2, uid)
            .bind(3, nowMillis())
            .run();
        return Envelope::ok({{"session", session}});
      },
      std::move(respond));
}

// ---- streamer configuration and resources ------------------------------------------------------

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
  json list = json::array();
  for (const auto& id : ids) {
    if (auto tag = loadTag(reader_, id)) list.push_back(tagJson(reader_, *tag));
  }
  reply(respond, Envelope::ok(std::move(list)));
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
        if (row->t == kLottery)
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
        if (row->t == kVote && ads.contains("options") && ads["options"].is_array()) {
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
    case kVote: {
      auto option = form.integer("option_idx");
      auto options = tag.ads.value("options", json::array());
      if (!option || *option < 0 || *option >= static_cast<std::int64_t>(options.size())) {
        return reply(respond, Envelope::fail(kBadRequest, "option_idx out of range"));
      }
      data["participant"] = personPage(reader_, kVotersSql, tag.id, after, *option);
      break;
    }
    case kLottery:
      data["winner"] = personPage(reader_, kRewardsSql, tag.id, after);
      break;
    case kRiddle:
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
        if (tag.t != kRiddle) return Envelope::fail(kBadRequest, "only a riddle can be modified");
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
        if (tag.t != kRiddle) return Envelope::fail(kBadRequest, "rewards follow a riddle only");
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
  json page = json::array();
  for (const auto& id : ids) {
    if (auto tag = loadTag(reader_, id)) page.push_back(tagJson(reader_, *tag));
  }
  reply(respond, Envelope::ok(std::move(page)));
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

// ---- watchers ---------------------------------------------------------------------------------

void Api::watcherInfo(const Caller& caller, const Form& form, Respond& respond) {
  auto platformId = form.nonEmpty("platformId");
  auto roomId = form.nonEmpty("roomId");
  if (!platformId || !roomId) {
    return reply(respond, Envelope::fail(kBadRequest, "platformId and roomId are required"));
  }
  auto streamer = roomStreamer(reader_, *platformId, *roomId);
  if (!streamer) return reply(respond, Envelope::fail(kNotFound, "no such room"));
  auto uid = form.nonEmpty("uid");
  if (!uid) {
    // Someone not logged in still learns whose room it is, so the overlay can show tags.
    return reply(respond, Envelope::ok({{"streamer_id", *streamer}, {"isFollowed", 2}}));
  }
  (void)caller;  // the uid was matched against the session before dispatch
  write(
      [uid = *uid, platformId = *platformId, roomId = *roomId, streamer = *streamer](Database& db,
                                                                                     AfterCommit&) {
        auto user = loadUser(db, uid);
        if (!user) return Envelope::fail(kNotFound, "no such user");
        std::string token = randomHex(24);
        std::int64_t now = nowMillis();
        db.prepare(
              "INSERT INTO watcher_tokens (digest, uid, platform_id, room_id, created) "
              "VALUES (?1, ?2, ?3, ?4, ?5)")
            .bind(1, sha256Hex(token))
            .bind(2, uid)
            .bind(3, platformId)
            .bind(4, roomId)
            .bind(5, now)
            .run();
        db.prepare(
              "DELETE FROM watcher_tokens WHERE uid = ?1 AND platform_id = ?2 AND room_id = ?3 AND "
              "digest NOT IN (SELECT digest FROM watcher_tokens WHERE uid = ?1 AND platform_id = "
              "?2 "
              "AND room_id = ?3 ORDER BY created DESC, rowid DESC LIMIT ?4)")
            .bind(1, uid)
            .bind(2, platformId)
            .bind(3, roomId)
            .bind(4, kTokensKept)
            .run();
        // Where a watcher was last seen decides the lottery page's room and who
        // may win a room's lottery.
        db.prepare(
              "INSERT INTO room_visits (uid, platform_id, room_id, seen) VALUES (?1, ?2, ?3, ?4) "
              "ON CONFLICT (uid, platform_id, room_id) DO UPDATE SET seen = excluded.seen")
            .bind(1, uid)
            .bind(2, platformId)
            .bind(3, roomId)
            .bind(4, now)
            .run();
        return Envelope::ok({{"streamer_id", streamer},
                             {"isFollowed", follows(db, uid, streamer) ? 1 : 2},
                             {"nickname", user->nickname},
                             {"avatar", user->avatar},
                             {"platformLevel", user->platformLevel},
                             {"roomLevel", user->fanLevel},
                             {"watcherToken", token}});
      },
      std::move(respond));
}

void Api::roomTagList(const Caller&, const Form& form, Respond& respond) {
  auto streamer = form.nonEmpty("streamer_id");
  if (!streamer) return reply(respond, Envelope::fail(kBadRequest, "streamer_id missing"));
  json cdn = json::array();
  auto& st = reader_.prepare(
      "SELECT id FROM tags WHERE streamer_uid = ?1 AND is_deleted = 0 AND t != 2 ORDER BY seq");
  st.bind(1, *streamer);
  while (st.step()) cdn.push_back(tagDocumentAddress(st.text(0)));
  st.reset();
  reply(respond, Envelope::ok({{"cdn", cdn}}));
}

void Api::watcherView(const Caller& caller, const Form& form, Respond& respond) {
  std::optional<std::string> viewer;
  Envelope who = resolveViewer(reader_, caller.uid, form, viewer);
  if (!who.succeeded()) return reply(respond, who);
  auto id = form.nonEmpty("_id");
  if (!id) return reply(respond, Envelope::fail(kBadRequest, "_id missing"));
  auto tag = loadTag(reader_, *id);
  if (!tag) return reply(respond, Envelope::fail(kNotFound, "no such tag"));
  json data = watcherFacing(tagJson(reader_, *tag));
  data.erase("guessUserList");
  if (tag->t == kVote)
    data["isParticipated"] = viewer && hasVoted(reader_, tag->id, *viewer) ? 2 : 1;
  if (tag->t == kRiddle) {
    data["guessStatus"] = viewer && guessedRight(reader_, tag->id, *viewer) ? 2 : 1;
  }
  reply(respond, Envelope::ok(std::move(data)));
}

void Api::interactionResult(const Caller& caller, const Form& form, Respond& respond) {
  std::optional<std::string> viewer;
  Envelope who = resolveViewer(reader_, caller.uid, form, viewer);
  if (!who.succeeded()) return reply(respond, who);
  auto id = form.nonEmpty("_id");
  if (!id) return reply(respond, Envelope::fail(kBadRequest, "_id missing"));
  auto tag = loadTag(reader_, *id);
  if (!tag) return reply(respond, Envelope::fail(kNotFound, "no such tag"));
  if (tag->t != kRiddle) return reply(respond, Envelope::fail(kBadRequest, "not a riddle"));
  json data = {{"_id", tag->id},
               {"count", tag->count},
               {"guessCount", tag->guessCount},
               {"riddleStatus", tag->riddleStatus},
               {"guessUserList", rightGuessers(reader_, tag->id, kRiddleGuesserLimit)},
               {"guessStatus", viewer && guessedRight(reader_, tag->id, *viewer) ? 2 : 1}};
  if (tag->drawn) {
    data["rewardsTitle"] = tag->rewardsTitle.value_or("");
    data["rewardUserList"] = rewardedWatchers(reader_, tag->id);
  }
  reply(respond, Envelope::ok(std::move(data)));
}

void Api::participate(const Caller& caller, const Form& form, Respond& respond) {
  if (!caller.uid || !form.nonEmpty("uid")) {
    return reply(respond, Envelope::fail(kNotLoggedIn, "log in to take part"));
  }
  write(
      [this, uid = *caller.uid, form](Database& db, AfterCommit& after) {
        auto id = form.nonEmpty("_id");
        if (!id) return Envelope::fail(kBadRequest, "_id missing");
        auto tag = loadTag(db, *id);
        if (!tag) return Envelope::fail(kNotFound, "no such tag");
        if (form.get("platformId") != tag->platformId || form.get("roomId") != tag->roomId) {
          return Envelope::fail(kBadRequest, "the tag runs in another room");
        }
        if (tag->isDeleted) return Envelope::fail(kConflict, "互动已结束");
        std::int64_t price = jsonInteger(tag->ads.value("participatePrice", json(0)), 0);

        switch (tag->t) {
          case kVote: {
            auto option = form.integer("optionIdx");
            auto options = tag->ads.value("options", json::array());
            if (!option || *option < 0 || *option >= static_cast<std::int64_t>(options.size())) {
              return Envelope::fail(kBadRequest, "optionIdx out of range");
            }
            if (hasVoted(db, tag->id, uid)) return Envelope::fail(kConflict, "已投票");
            if (!charge(db, uid, price)) return Envelope::fail(kNotEnoughCurrency, "萤币不足");
            db.prepare(
                  "INSERT INTO votes (tag_id, uid, option_idx, created) VALUES (?1, ?2, ?3, ?4)")
                .bind(1, tag->id)
                .bind(2, uid)
                .bind(3, *option)
                .bind(4, nowMillis())
                .run();
            db.prepare("UPDATE tag_options SET count = count + 1 WHERE tag_id = ?1 AND idx = ?2")
                .bind(1, tag->id)
                .bind(2, *option)
                .run();
            db.prepare("UPDATE tags SET count = count + 1 WHERE id = ?1").bind(1, tag->id).run();
            after.add([this, id = tag->id] { markDirty(id, false); });
            return Envelope::ok(
                {{"_id", tag->id}, {"options", optionCounts(db, *tag)}, {"isParticipated", 2}});
          }
          case kRiddle: {
            auto answer = form.get("userAnswer");
            if (!answer || trimAnswer(*answer).empty()) {
              return Envelope::fail(kBadRequest, "请填写答案");
            }
            if (answer->size() > kMaxTextBytes)
              return Envelope::fail(kBadRequest, "answer too long");
            if (tag->riddleStatus == 2) return Envelope::fail(kConflict, "猜谜已结束");
            if (!charge(db, uid, price)) return Envelope::fail(kNotEnoughCurrency, "萤币不足");
            bool right =
                trimAnswer(*answer) == trimAnswer(tag->ads.value("riddleAnswer", std::string()));
            db.prepare(
                  "INSERT INTO guesses (tag_id, uid, answer, right, created) "
                  "VALUES (?1, ?2, ?3, ?4, ?5)")
                .bind(1, tag->id)
                .bind(2, uid)
                .bind(3, *answer)
                .bind(4, right ? 1 : 0)
                .bind(5, nowMillis())
                .run();
            db.prepare("UPDATE tags SET count = count + 1 WHERE id = ?1").bind(1, tag->id).run();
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
            after.add([this, id = tag->id, newGuesser] { markDirty(id, newGuesser); });
            return Envelope::ok({{"_id", tag->id},
                                 {"guessStatus", right ? 2 : 1},
                                 {"count", updated->count},
                                 {"guessCount", updated->guessCount},
                                 {"riddleStatus", updated->riddleStatus}});
          }
          case kLike: {
            auto count = form.integer("count");
            if (!count || *count < 1 || *count > kMaxLikeBatch) {
              return Envelope::fail(kBadRequest, "count must be a whole number from 1 to 10000");
            }
            db.prepare(
                  "INSERT INTO likes (tag_id, uid, count) VALUES (?1, ?2, ?3) "
                  "ON CONFLICT (tag_id, uid) DO UPDATE SET count = count + excluded.count")
                .bind(1, tag->id)
                .bind(2, uid)
                .bind(3, *count)
                .run();
            db.prepare("UPDATE tags SET count = count + ?2 WHERE id = ?1")
                .bind(1, tag->id)
                .bind(2, *count)
                .run();
            auto updated = loadTag(db, tag->id);
            after.add([this, id = tag->id] { markDirty(id, false); });
            // The like widget takes a reply as a success only when guessStatus is present.
            return Envelope::ok({{"_id", tag->id}, {"guessStatus", 1}, {"count", updated->count}});
          }
          default:
            return Envelope::fail(kBadRequest, "this interaction takes no participation here");
        }
      },
      std::move(respond));
}

// ---- content network and beacon ---------------------------------------------------------------

std::string Api::tagDocumentAddress(const std::string& tagId) const {
  return publicBase_ + "/cdn/tags/" + tagId + ".json";
}

void Api::writeTagDocument(const std::string& tagId, const json& document) {
  fs::path dir = fs::path(options_.dataDir) / "cdn" / "tags";
  fs::path temp = dir / (tagId + ".json.tmp");
  {
    std::ofstream out(temp, std::ios::binary);
    out << document.dump(-1, ' ', false, json::error_handler_t::replace);
    if (!out) {
      std::cerr << "cannot write the document of tag " << tagId << "\n";
      return;
    }
  }
  std::error_code ec;
  fs::rename(temp, dir / (tagId + ".json"), ec);  // readers never see half a document
  if (ec) std::cerr << "cannot publish the document of tag " << tagId << "\n";
}

void Api::handleContent(const HttpRequest& request, Respond respond) {
  std::string_view rest = std::string_view(request.path).substr(5);
  fs::path file;
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return respond(HttpReply::plain(404, "not found"));
  std::string_view area = rest.substr(0, slash);
  std::string_view name = rest.substr(slash + 1);
  if ((area == "tags" || area == "img") && safeSegment(name)) {
    file = fs::path(options_.dataDir) / "cdn" / std::string(area) / std::string(name);
  } else if (area == "assets" && options_.assetsDir) {
    file = fs::path(*options_.assetsDir);
    size_t pos = 0;
    while (pos <= name.size()) {
      size_t end = name.find('/', pos);
      if (end == std::string_view::npos) end = name.size();
      if (!safeSegment(name.substr(pos, end - pos))) {
        return respond(HttpReply::plain(404, "not found"));
      }
      file /= std::string(name.substr(pos, end - pos));
      pos = end + 1;
    }
  } else {
    return respond(HttpReply::plain(404, "not found"));
  }
  auto content = readFile(file);
  if (!content) return respond(HttpReply::plain(404, "not found"));
  respond({200, contentTypeFor(file.string()), std::move(*content), 200});
}

void Api::handleBeacon(const HttpRequest& request, Respond respond) {
  static const char* kKeys[] = {"ssid", "proj", "ch",   "vid",  "cat",
                                "tid",  "cid",  "ptid", "pcid", "rs"};
  std::vector<std::optional<std::string>> values;
  for (const char* key : kKeys) {
    auto value = request.query.get(key);
    if (value && value->size() > 256) value->resize(256);
    values.push_back(value);
  }
  writes_.submit(
      [values](Database& db, AfterCommit&) {
        auto& st = db.prepare(
            "INSERT INTO events (received, ssid, proj, ch, vid, cat, tid, cid, ptid, pcid, rs) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
        st.bind(1, nowMillis());
        for (size_t i = 0; i < values.size(); ++i) st.bind(static_cast<int>(i + 2), values[i]);
        st.run();
        return Envelope::ok({});
      },
      [this, respond = std::move(respond)](Envelope e, AfterCommit) {
        boost::asio::post(io_, [respond, ok = e.succeeded()] {
          if (!ok) return respond(HttpReply::plain(503, "storage unavailable"));
          respond({200, "image/gif", kTransparentGif, 200});
        });
      });
}

// ---- push -------------------------------------------------------------------------------------

void Api::publishNow(const std::string& roomId, const std::string& type, json msg) {
  json payload = {{"type", type}, {"msg", std::move(msg)}};
  push_.publish(PushPublisher::roomTopic(roomId),
                payload.dump(-1, ' ', false, json::error_handler_t::replace), 1);
}

void Api::markDirty(const std::string& tagId, bool guessersChanged) {
  dirtyTags_[tagId] = dirtyTags_[tagId] || guessersChanged;
  scheduleSyncFlush();
}

void Api::scheduleSyncFlush() {
  if (syncTimerArmed_) return;
  syncTimerArmed_ = true;
  // Counts change far more often than a phone needs to redraw: send at most
  // four snapshots a second per tag, each the latest committed state.
  syncTimer_.expires_after(std::chrono::milliseconds(250));
  syncTimer_.async_wait([this](const boost::system::error_code& ec) {
    syncTimerArmed_ = false;
    if (!ec) flushSyncs();
  });
}

void Api::flushSyncs() {
  auto dirty = std::move(dirtyTags_);
  dirtyTags_.clear();
  for (const auto& [id, guessers] : dirty) {
    auto tag = loadTag(reader_, id);
    if (!tag) continue;
    json payload = {{"type", "hy_SyncTagData"}, {"msg", syncMessage(reader_, *tag, guessers)}};
    push_.publish(PushPublisher::roomTopic(tag->roomId),
                  payload.dump(-1, ' ', false, json::error_handler_t::replace), 0);
  }
}

}  // namespace tulva::service
