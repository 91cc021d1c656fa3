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
