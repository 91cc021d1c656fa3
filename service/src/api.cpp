#include "api.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>

#include "avatar.h"
#include "image_kind.h"
#include "records.h"
#include "secure_random.h"
#include "session_reader.h"
#include "sha256.h"

namespace tulva::service {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Phones (like this service) try their broker every second while it is
// away; two seconds after the service is back, so are they.
constexpr std::chrono::seconds kRepublishAgainAfter{2};
// At most four snapshots a second per tag.
constexpr std::chrono::milliseconds kSyncWindow{250};

const char* contentTypeFor(const std::string& path) {
  auto ext = fs::path(path).extension().string();
  if (ext == ".json") return "application/json";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  if (ext == ".webp") return "image/webp";
  if (ext == ".svg") return "image/svg+xml";
  // What the web room page loads: browsers run module scripts only when
  // served as JavaScript, and compile WebAssembly as it streams only when
  // served as such.
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".wasm") return "application/wasm";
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

// `root` followed by the segments of `relative`, or nothing when one of them
// could leave its directory.
std::optional<fs::path> underDirectory(const fs::path& root, std::string_view relative) {
  fs::path file = root;
  size_t pos = 0;
  while (pos <= relative.size()) {
    size_t end = relative.find('/', pos);
    if (end == std::string_view::npos) end = relative.size();
    if (!safeSegment(relative.substr(pos, end - pos))) return std::nullopt;
    file /= std::string(relative.substr(pos, end - pos));
    pos = end + 1;
  }
  return file;
}

std::optional<std::string> readFile(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::string kTransparentGif(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x21\xf9\x04\x01\x00\x00\x00\x00"
    "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
    43);

}  // namespace

// Every endpoint, once. Adding one is a row here and a member function
// `Envelope name(Call&)` declared in api.h: the dispatcher finds the row by its
// path, refuses other methods (405), resolves the caller for the row's Access
// (refusing with 401 or 403 before the handler runs), and runs the handler on
// the reader (Read) or inside the writer's transaction (Write, Participate). A handler
// reads who is asking from `call.caller` (streamerUid, tag, viewer) and answers
// with an Envelope; any status but 0 rolls its writes back.
const std::vector<Api::Route>& Api::routes() {
  using enum Access;
  using enum Effect;
  static const std::vector<Route> table = {
      // path, methods, who may call it, read or write, handler[, body]
      {"/api/streamer/hy_config", kPost, Watcher, Write, &Api::streamerConfig},
      {"/api/streamer/hy_tag/get_list_online", kPost, Streamer, Read, &Api::onlineTags},
      {"/api/streamer/hy_resource/get_list", kPost, Streamer, Read, &Api::resourceList},
      {"/api/streamer/hy_resource/delete_specific", kPost, Streamer, Write, &Api::resourceDelete},
      {"/api/streamer/hy_resource/get_specific", kPost, Streamer, Read, &Api::resourceGet},
      {"/api/streamer/hy_resource/post_specific", kPost, Streamer, Write, &Api::resourceSave},
      {"/api/streamer/hy_tag/post_specific", kPost, Streamer, Write, &Api::tagPublish},
      {"/api/streamer/hy_tag/delete_specific", kPost, Owner, Write, &Api::tagEnd},
      {"/api/streamer/hy_tag/get_specific", kPost | kGet, Owner, Read, &Api::tagGet},
      {"/api/streamer/hy_tag/get_specific_participant", kPost, Owner, Read, &Api::tagParticipants},
      {"/api/streamer/hy_tag/get_reward_user_list", kPost, Owner, Read, &Api::tagRewardList},
      {"/api/streamer/hy_tag/modify_specific", kPost, Owner, Write, &Api::tagModify},
      {"/api/streamer/hy_tag/set_specific_reward", kPost, Owner, Write, &Api::tagReward},
      {"/api/streamer/hy_tag/draw_lottery", kPost, Owner, Write, &Api::tagDrawLottery},
      {"/api/streamer/hy_tag/get_list_history", kPost, Streamer, Read, &Api::tagHistory},
      {"/api/streamer/get_image_signature", kPost, Streamer, Read, &Api::imageSignature},
      {"/api/streamer/upload_image", kPost, Streamer, Write, &Api::uploadImage, Body::Multipart},
      {"/api/v2/get_watcher_info", kPost, Public, Write, &Api::watcherInfo},
      {"/api/v2/hy_streamer_tag/get_list", kPost, Public, Read, &Api::roomTagList},
      {"/api/v2/hy_streamer_tag/get_specific", kPost, Public, Read, &Api::watcherView},
      {"/api/v2/hy_streamer_tag/post_participate", kPost, Watcher, Participate, &Api::participate},
      {"/api/v2/hy_streamer_tag/get_interaction_result", kPost, Public, Read,
       &Api::interactionResult},
      {"/tulva/draw", kGet, Public, Read, &Api::lotteryPage},
      {"/tulva/draw_proof", kGet, Public, Read, &Api::drawProofPage},
      {"/admin/approve", kPost, Admin, Write, &Api::adminApprove},
      {"/admin/refuse", kPost, Admin, Write, &Api::adminRefuse},
      {"/admin/topup", kPost, Admin, Write, &Api::adminTopup},
      {"/admin/add_watcher", kPost, Admin, Write, &Api::adminAddWatcher},
      {"/admin/create_lottery", kPost, Admin, Write, &Api::adminCreateLottery},
      {"/admin/draw_lottery", kPost, Admin, Write, &Api::adminDrawLottery},
      {"/admin/advance_countdowns", kPost, Admin, Write, &Api::adminAdvanceCountdowns},
      {"/admin/stats", kPost, Admin, Read, &Api::adminStats},
      {"/admin/push_messages", kPost, Admin, Read, &Api::adminPushMessages},
      {"/admin/seed_history", kPost, Admin, Write, &Api::adminSeedHistory},
      {"/admin/revoke_sessions", kPost, Admin, Write, &Api::adminRevokeSessions},
      {"/dev/login", kPost, Developer, Write, &Api::devLogin},
  };
  return table;
}

std::vector<Api::Endpoint> Api::endpoints() {
  std::vector<Endpoint> rows;
  for (const auto& route : routes()) {
    rows.push_back({route.path, route.methods, route.access, route.body});
  }
  return rows;
}

const Api::Route* Api::findRoute(std::string_view path) {
  for (const auto& route : routes()) {
    if (route.path == path) return &route;
  }
  return nullptr;
}

Api::Api(boost::asio::io_context& io, ServiceOptions options, WriteQueue& writes, Database& reader,
         PushPublisher& push)
    : io_(io),
      options_(std::move(options)),
      writes_(writes),
      reader_(reader),
      push_(push),
      sessions_(options_.sessionCache),
      syncPacer_(kSyncWindow),
      syncTimer_(io),
      republishTimer_(io),
      lotteryTimer_(io) {
  // The writer must be drained before this object goes (main does so).
  writes_.onBatchDone([this] {
    std::lock_guard lock(committedMutex_);
    if (committed_.empty() || committedPosted_) return;
    committedPosted_ = true;
    boost::asio::post(io_, [this] { runCommitted(); });
  });
  std::error_code ec;
  fs::create_directories(fs::path(options_.dataDir) / "cdn" / "tags", ec);
  fs::create_directories(fs::path(options_.dataDir) / "cdn" / "img", ec);
}

Api::~Api() {
  push_.onConnected(nullptr);
}

void Api::start() {
  checkDueLotteries();
  push_.onConnected([this] { boost::asio::post(io_, [this] { onBrokerConnected(); }); });
}

Envelope Api::writeAndWait(WriteQueue::Job job) {
  std::promise<Envelope> done;
  auto future = done.get_future();
  writes_.submit(std::move(job),
                 [&done](Envelope e, AfterCommit) { done.set_value(std::move(e)); });
  return future.get();
}

void Api::write(Lane& lane, WriteQueue::Job job, Respond respond, WriteQueue::Kind kind) {
  writes_.submit(
      std::move(job),
      [this, &lane, respond = std::move(respond)](Envelope e, AfterCommit effects) {
        std::lock_guard lock(committedMutex_);
        committed_.push_back({&lane, std::move(effects), [respond, e = std::move(e)] {
                                respond(HttpReply::json(e));
                              }});
      },
      kind);
}

void Api::runCommitted() {
  std::vector<Committed> committed;
  {
    std::lock_guard lock(committedMutex_);
    committed.swap(committed_);
    committedPosted_ = false;
  }
  std::vector<std::pair<Lane*, std::vector<std::function<void()>>>> answers;
  for (auto& write : committed) {
    for (const auto& action : write.effects.actions) action();
    auto it = std::find_if(answers.begin(), answers.end(),
                           [&](const auto& entry) { return entry.first == write.lane; });
    if (it == answers.end()) it = answers.insert(answers.end(), {write.lane, {}});
    it->second.push_back(std::move(write.answer));
  }
  for (auto& [lane, replies] : answers) {
    boost::asio::post(lane->io, [replies = std::move(replies)] {
      for (const auto& answer : replies) answer();
    });
  }
}

// The caller hears of a change only once what follows from it (a tag
// document, a push) is done, as with a single loop.
void Api::afterCommit(Lane& lane, AfterCommit effects, std::function<void()> answer) {
  if (effects.actions.empty()) return boost::asio::post(lane.io, std::move(answer));
  boost::asio::post(io_, [&lane, effects = std::move(effects), answer = std::move(answer)] {
    for (const auto& action : effects.actions) action();
    boost::asio::post(lane.io, answer);
  });
}

// ---- routing ---------------------------------------------------------------------------------

void Api::handle(Lane& lane, HttpRequest request, Respond respond) {
  try {
    beginSharedReads(lane);
    const std::string& path = request.path;
    // Files and the statistics pixel are not endpoints: no envelope, no caller.
    if (path.starts_with("/cdn/") && request.method == "GET") {
      return handleContent(lane, request, respond);
    }
    if (path.starts_with("/web/") && request.method == "GET" && options_.webDir) {
      return handleWebPage(request, std::move(respond));
    }
    if (path == kBeaconPath && request.method == "GET") {
      return handleBeacon(lane, request, std::move(respond));
    }
    const Route* route = findRoute(path);
    if (!route) return respond(HttpReply::plain(404, "not found"));
    unsigned method = 0;
    if (request.method == "GET") method = kGet;
    if (request.method == "POST") method = kPost;
    if ((route->methods & method) == 0) return respond(HttpReply::plain(405, "method not allowed"));
    // A copy: a read that fails (the database away) still has its answer to send below.
    dispatch(lane, *route, std::move(request), respond);
  } catch (const std::exception& e) {
    std::cerr << "request failed: " << e.what() << "\n";
    respond(HttpReply::json(Envelope::fail(kInternal, "internal error")));
  }
}

Admission Api::admit(Lane& lane, const HttpRequest& head) {
  const Route* route = findRoute(head.path);
  if (!route || route->body != Body::Multipart) return {};
  try {
    beginSharedReads(lane);
    // Only a caller who may upload gets to send a large body; the upload's
    // fields travel in the query, so the whole check runs before the body.
    auto session = sessionUser(lane, head);
    if (!session.ok()) return {0, false, HttpReply::json(session.refusal())};
    auto caller = authorise(route->access, lane.reader, *session, head.query);
    if (!caller.ok()) return {0, false, HttpReply::json(caller.refusal())};
  } catch (const std::exception& e) {
    std::cerr << "admission failed: " << e.what() << "\n";
    return {0, false, HttpReply::json(Envelope::fail(kInternal, "internal error"))};
  }
  return {kUploadBodyLimit, true, std::nullopt};
}

// A request that arrives after a commit was answered is queued behind the
// end of any read transaction begun before that commit, so it sees the commit.
void Api::beginSharedReads(Lane& lane) {
  if (!lane.shareReads || lane.readsOpen) return;
  lane.readsSessionGeneration = sessions_.generation();
  try {
    lane.reader.prepare("BEGIN").run();
  } catch (const DatabaseError& e) {
    std::cerr << "reads go without a shared transaction: " << e.what() << "\n";
    return;
  }
  lane.readsOpen = true;
  boost::asio::post(lane.io, [&lane] {
    lane.readsOpen = false;
    try {
      lane.reader.prepare("COMMIT").run();
    } catch (const DatabaseError& e) {
      std::cerr << "ending the shared reads failed: " << e.what() << "\n";
    }
  });
}

// The session's user, nothing without an Authorization header, or a refusal
// for a header that names no session.
Result<std::optional<std::string>> Api::sessionUser(Lane& lane, const HttpRequest& request) {
  if (!request.authorization) return std::optional<std::string>();
  constexpr std::string_view prefix = "Session ";
  if (!request.authorization->starts_with(prefix)) {
    return Envelope::fail(kNotLoggedIn, "unknown authorization scheme");
  }
  const std::string digest =
      sha256Hex(std::string_view(*request.authorization).substr(prefix.size()));
  std::optional<std::string> uid;
  if (lane.sessions) {
    uid = lane.sessions->resolve(digest);
  } else {
    // A row read in a transaction begun before a revocation may be the revoked session's.
    const std::uint64_t readSince =
        lane.readsOpen ? lane.readsSessionGeneration : sessions_.generation();
    uid = sessions_.resolve(lane.reader, digest, readSince);
  }
  if (!uid) return Envelope::fail(kNotLoggedIn, "session expired");
  return std::optional<std::string>(std::move(*uid));
}

void Api::dispatch(Lane& lane, const Route& route, HttpRequest request, Respond respond) {
  std::optional<std::string> sessionUid;
  switch (route.access) {
    case Access::Developer:
      if (!options_.devMode) return respond(HttpReply::plain(404, "not found"));
      break;
    case Access::Admin:
      if (!adminKeyMatches(request)) {
        return reply(respond, Envelope::fail(kForbidden, "admin key required"));
      }
      break;
    default: {
      auto session = sessionUser(lane, request);
      if (!session.ok()) return reply(respond, session.refusal());
      sessionUid = std::move(*session);
    }
  }

  Form form;
  if (route.body == Body::Form && request.method == "POST") {
    auto body = Form::parse(request.body);
    if (!body) return reply(respond, Envelope::fail(kBadRequest, "body is not a form"));
    form = std::move(*body);
  }
  form.merge(request.query);  // some endpoints carry their fields in the query
  if (!form.isText())
    return reply(respond, Envelope::fail(kBadRequest, "fields must be UTF-8 text"));

  // A uid in the form is a claim; only the session says who is asking. (An
  // admin command's uid names the user it acts on.)
  if (route.access != Access::Admin && route.access != Access::Developer) {
    if (auto uid = form.get("uid")) {
      if (!sessionUid) return reply(respond, Envelope::fail(kNotLoggedIn, "not logged in"));
      if (*uid != *sessionUid) {
        return reply(respond, Envelope::fail(kForbidden, "uid is not the session's user"));
      }
    }
  }

  // A caller found from the session and the form alone is found here, so
  // that the writer spends none of its time on it.
  std::optional<Caller> settled;
  if (!readsRows(route.access)) {
    auto found = authorise(route.access, lane.reader, sessionUid, form);
    if (!found.ok()) return reply(respond, found.refusal());
    settled = std::move(*found);
  }

  struct Pending {
    const Route& route;
    HttpRequest request;
    Form form;
    std::optional<std::string> sessionUid;
    std::optional<Caller> settled;
  };
  auto pending = std::make_shared<const Pending>(Pending{
      route, std::move(request), std::move(form), std::move(sessionUid), std::move(settled)});
  auto run = [this, pending](Database& db, AfterCommit& after) {
    auto handle = [&](const Caller& caller) {
      Call call{db, caller, pending->form, after, pending->request};
      return (this->*(pending->route.handler))(call);
    };
    if (pending->settled) return handle(*pending->settled);
    auto caller = authorise(pending->route.access, db, pending->sessionUid, pending->form);
    if (!caller.ok()) return caller.refusal();
    return handle(*caller);
  };
  if (route.effect == Effect::Write) return write(lane, std::move(run), std::move(respond));
  if (route.effect == Effect::Participate) {
    return write(lane, std::move(run), std::move(respond), WriteQueue::Kind::Participation);
  }
  AfterCommit after;
  Envelope answer = run(lane.reader, after);
  if (after.actions.empty()) return reply(respond, std::move(answer));
  afterCommit(lane, std::move(after),
              [respond, answer = std::move(answer)] { respond(HttpReply::json(answer)); });
}

// Deletes a user's sessions; their phones must sign in again.
Envelope Api::adminRevokeSessions(Call& call) {
  auto uid = call.form.nonEmpty("uid");
  if (!uid) return Envelope::fail(kBadRequest, "uid missing");
  call.db.prepare("DELETE FROM sessions WHERE uid = ?1").bind(1, *uid).run();
  const int revoked = call.db.changes();
  call.after.add([this] { sessions_.forgetAll(); });
  return Envelope::ok({{"revoked", revoked}});
}

Envelope Api::devLogin(Call& call) {
  auto uid = call.form.nonEmpty("uid");
  if (!uid) return Envelope::fail(kBadRequest, "uid missing");
  if (!loadUser(call.db, *uid)) return Envelope::fail(kNotFound, "no such user");
  std::string session = randomHex(24);
  call.db.prepare("INSERT INTO sessions (digest, uid, created) VALUES (?1, ?2, ?3)")
      .bind(1, sha256Hex(session))
      .bind(2, *uid)
      .bind(3, nowMillis())
      .run();
  return Envelope::ok({{"session", session}});
}

// ---- content network and beacon ---------------------------------------------------------------

std::string Api::tagDocumentAddress(const std::string& tagId) const {
  return publicBase_ + "/cdn/tags/" + tagId + ".json";
}

void Api::writeTagDocument(const std::string& tagId, const json& document, bool keepExisting) {
  fs::path dir = fs::path(options_.dataDir) / "cdn" / "tags";
  // Lanes may rebuild the same document at once: each writes its own file.
  fs::path temp = dir / (tagId + ".json." + randomHex(6) + ".tmp");
  fs::path target = dir / (tagId + ".json");
  std::error_code ec;
  {
    std::ofstream out(temp, std::ios::binary);
    out << document.dump(-1, ' ', false, json::error_handler_t::replace);
    out.close();
    if (!out) ec = std::make_error_code(std::errc::io_error);
  }
  if (!ec && keepExisting) {
    // Linking never replaces: a document written meanwhile after a commit wins.
    fs::create_hard_link(temp, target, ec);
    if (ec == std::errc::file_exists) ec.clear();
    std::error_code ignored;
    fs::remove(temp, ignored);
    if (!ec) return;
  }
  if (!ec) fs::rename(temp, target, ec);  // readers never see half a document
  if (ec) {
    // An outdated document would be served for ever; without one, the
    // content network makes it again from the database.
    std::cerr << "cannot write the document of tag " << tagId << "\n";
    fs::remove(temp, ec);
    fs::remove(target, ec);
  }
}

// A document lost to a failed write (out of descriptors, a full disk, a crash
// between commit and write) is made again from the tag it describes.
std::optional<std::string> Api::rebuildTagDocument(Database& reader, std::string_view fileName) {
  if (!fileName.ends_with(".json")) return std::nullopt;
  std::string id(fileName.substr(0, fileName.size() - 5));
  auto tag = loadTag(reader, id);
  if (!tag || tag->t == number(InteractionType::lottery)) return std::nullopt;  // no document
  json document = watcherFacing(tagJson(reader, *tag));
  // Read on a lane: the tag may have changed since, and its newer document
  // been written by the loop.
  writeTagDocument(id, document, /*keepExisting=*/true);
  return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

void Api::handleContent(Lane& lane, const HttpRequest& request, Respond respond) {
  std::string_view rest = std::string_view(request.path).substr(5);
  fs::path file;
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return respond(HttpReply::plain(404, "not found"));
  std::string_view area = rest.substr(0, slash);
  std::string_view name = rest.substr(slash + 1);
  if (area == "avatars" && safeSegment(name) && name.ends_with(".svg")) {
    std::string svg = generatedAvatarSvg(name.substr(0, name.size() - 4));
    return respond({200, "image/svg+xml", std::move(svg), 200});
  }
  if ((area == "tags" || area == "img") && safeSegment(name)) {
    file = fs::path(options_.dataDir) / "cdn" / std::string(area) / std::string(name);
  } else if (area == "assets" && options_.assetsDir) {
    auto inside = underDirectory(*options_.assetsDir, name);
    if (!inside) return respond(HttpReply::plain(404, "not found"));
    file = std::move(*inside);
  } else {
    return respond(HttpReply::plain(404, "not found"));
  }
  auto content = readFile(file);
  if (!content && area == "tags") content = rebuildTagDocument(lane.reader, name);
  if (!content) return respond(HttpReply::plain(404, "not found"));
  // An uploaded file is served as the picture its bytes begin as, whatever
  // its name says, and as nothing a browser would run when they begin as
  // none (every answer also forbids the browser to guess another type).
  std::string_view type = contentTypeFor(file.string());
  if (area == "img") {
    auto kind = imageKindOf(*content);
    type = kind ? kind->contentType : std::string_view("application/octet-stream");
  }
  respond({200, std::string(type), std::move(*content), 200});
}

// The web room page is files like any other, from the same origin as the
// endpoints it calls.
void Api::handleWebPage(const HttpRequest& request, Respond respond) {
  std::string_view name = std::string_view(request.path).substr(5);
  if (name.empty()) name = "index.html";
  auto file = underDirectory(*options_.webDir, name);
  auto content = file ? readFile(*file) : std::nullopt;
  if (!content) return respond(HttpReply::plain(404, "not found"));
  respond({200, contentTypeFor(file->string()), std::move(*content), 200});
}

void Api::handleBeacon(Lane& lane, const HttpRequest& request, Respond respond) {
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
      [&lane, respond = std::move(respond)](Envelope e, AfterCommit) {
        boost::asio::post(lane.io, [respond, ok = e.succeeded()] {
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
  syncPacer_.changed(tagId, guessersChanged);
  sendDueSyncs();
}

// Each sync carries the latest committed state of its tag.
void Api::sendDueSyncs() {
  auto due = syncPacer_.takeDue(SyncPacer::Clock::now());
  armSyncTimer();
  // Without a broker these would pile up stale in the client's queue; the
  // re-publishing at the next connection sends the latest state instead.
  if (!push_.connected()) {
    if (!due.empty() && !firstSyncDropped_) firstSyncDropped_ = SyncPacer::Clock::now();
    return;
  }
  for (const auto& [id, guessers] : due) publishSync(id, guessers);
  armSyncTimer();  // for the snapshots that could not be read just now
}

std::optional<SyncPacer::Clock::time_point> Api::oldestUnpublishedSync() const {
  std::optional<SyncPacer::Clock::time_point> oldest = firstSyncDropped_;
  for (auto waiting : {syncPacer_.oldestWaiting(), push_.oldestUnacknowledged()}) {
    if (waiting && (!oldest || *waiting < *oldest)) oldest = waiting;
  }
  return oldest;
}

void Api::publishSync(const std::string& tagId, bool withGuessers) {
  try {
    auto tag = loadTag(reader_, tagId);
    if (!tag) return;
    json payload = {{"type", "hy_SyncTagData"}, {"msg", syncMessage(reader_, *tag, withGuessers)}};
    // QoS 1: a phone's persistent session keeps it while the phone's own
    // link is cut. A snapshot delivered twice does no harm.
    push_.publish(PushPublisher::roomTopic(tag->roomId),
                  payload.dump(-1, ' ', false, json::error_handler_t::replace), 1);
  } catch (const DatabaseError& e) {
    // The database is away for a moment: this tag's snapshot goes out with a later round.
    std::cerr << "sync of tag " << tagId << " failed: " << e.what() << "\n";
    syncPacer_.changed(tagId, withGuessers);
  }
}

void Api::armSyncTimer() {
  auto next = syncPacer_.nextDue();
  if (!next || next == syncTimerDue_) return;
  syncTimerDue_ = next;
  syncTimer_.expires_at(*next);
  syncTimer_.async_wait([this](const boost::system::error_code& ec) {
    if (ec) return;  // cancelled by an earlier due time, or shutting down
    syncTimerDue_.reset();
    sendDueSyncs();
  });
}

void Api::onBrokerConnected() {
  // Phones converge from both sides after an outage: they look at the room
  // again when their own link returns, and the service sends every running
  // tag's latest state now and once more a little later, for the phones that
  // are back after the service.
  republishRunning();
  republishTimer_.expires_after(kRepublishAgainAfter);
  republishTimer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) republishRunning();
  });
}

void Api::republishRunning() {
  if (!push_.connected()) return;
  std::vector<std::string> running;
  try {
    auto& st = reader_.prepare("SELECT id FROM tags WHERE is_deleted = 0 AND t != 2 ORDER BY seq");
    while (st.step()) running.push_back(st.text(0));
    st.reset();
  } catch (const DatabaseError& e) {
    std::cerr << "re-publishing failed: " << e.what() << "\n";
    return;
  }
  // Right away, whatever went out a moment ago: this is for phones that missed it.
  for (const std::string& id : running) publishSync(id, true);
  firstSyncDropped_.reset();
}

}  // namespace tulva::service
