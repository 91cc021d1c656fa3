// Fuzz target: every endpoint of the service through its one endpoint table,
// in process, on a fresh copy of the seeded database. One input is a short
// session of requests; each picks an endpoint row (or the content network
// or the statistics pixel), a method, a caller (no session, one of the
// seed's accounts, an unknown or malformed session; the admin key right,
// wrong or absent; from loopback or not) and a body: a form of the fields
// the endpoints read with values that are right, someone else's, damaged
// or not text at all, a raw body, or a multipart upload. Ids the service
// hands out are remembered and named by later requests, so published tags
// get ended, modified, rewarded and voted on.
//
// After every request: exactly one answer, never an HTTP server error, and
// a JSON answer is an envelope that is not the internal error. Who may ask
// holds whatever the form says: without a session nothing but a public
// endpoint succeeds, and without the admin key from loopback no admin
// command does.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/service_harness.h"

namespace tulva::fuzz {
namespace {

using service::Access;
using service::Api;
using service::HttpReply;
using service::HttpRequest;

// The fields the endpoints read, and a few they do not.
const char* const kFields[] = {
    "uid",
    "streamer_token",
    "watcher_token",
    "_id",
    "platformId",
    "roomId",
    "t",
    "title",
    "options",
    "participatePrice",
    "payCurrency",
    "optionDisplay",
    "voteMultiple",
    "style",
    "riddleTips",
    "riddleAnswer",
    "likeImage",
    "likeMultiple",
    "count",
    "batchId",
    "final_id",
    "optionIdx",
    "option_idx",
    "userAnswer",
    "tagStatus",
    "streamer_id",
    "rejectMsg",
    "amount",
    "balance",
    "nickname",
    "avatar",
    "platformLevel",
    "fanLevel",
    "follows",
    "level",
    "mark",
    "lotteryMethod",
    "winnerAmount",
    "participants",
    "delayMs",
    "ads",
    "rewardsTitle",
    "type",
    "page",
    "size",
    "isNeedAudit",
    "participateLimit",
    "duration",
    "",
    "x",
};

const char* const kNumbers[] = {
    "0",
    "1",
    "2",
    "3",
    "4",
    "5",
    "-1",
    "100",
    "100000",
    "100001",
    "1000000000",
    "9223372036854775807",
    "-9223372036854775808",
    "9223372036854775808",
    "1e3",
    " 7",
    "+3",
    "0x10",
    "1.5",
    "",
    "07",
    "60",
    "61",
    "30",
    "31",
};

class Session {
 public:
  Session(ServiceUnderTest& service, const Accounts& accounts, ByteReader& in)
      : service_(service), accounts_(accounts), in_(in), ids_(accounts.ids) {
    for (const auto& endpoint : Api::endpoints()) endpoints_.push_back(endpoint);
  }

  void step() {
    const std::size_t row = in_.pick(endpoints_.size() + 2);
    if (row == endpoints_.size()) return content();
    if (row == endpoints_.size() + 1) return beacon();
    const Api::Endpoint& endpoint = endpoints_[row];

    HttpRequest request;
    request.path = std::string(endpoint.path);
    request.method = method(endpoint.methods);
    const std::size_t account = chooseCaller(request);
    const bool multipart = endpoint.body == service::Body::Multipart;
    std::string body;
    std::string query;
    const std::size_t fields = in_.pick(9);
    for (std::size_t i = 0; i < fields; ++i) {
      const std::string name = fieldName();
      const std::string value = fieldValue(name, account);
      std::string& target = multipart || in_.pick(4) == 0 ? query : body;
      if (!target.empty()) target += '&';
      target += service::percentEncode(name) + "=" + service::percentEncode(value);
    }
    if (multipart) {
      body = upload(request.contentType);
    } else {
      request.contentType = "application/x-www-form-urlencoded";
      if (in_.pick(6) == 0) body = in_.rawText(300);  // whatever a client sends
    }
    if (!query.empty()) {
      auto parsed = service::Form::parse(query);
      if (!parsed) serviceFail("an encoded query does not parse");
      request.query = std::move(*parsed);
    }
    request.body = std::move(body);
    send(std::move(request), &endpoint);
  }

 private:
  std::string method(unsigned methods) {
    switch (in_.pick(8)) {
      case 0:
        return "GET";
      case 1:
        return "PUT";
      default:
        return (methods & service::kPost) != 0 ? "POST" : "GET";
    }
  }

  // Sets the request's session and admin key; the account the session
  // belongs to, or accounts_.uids.size() for none.
  std::size_t chooseCaller(HttpRequest& request) {
    const std::size_t none = accounts_.uids.size();
    std::size_t account = none;
    const std::size_t who = in_.pick(8);
    if (who < accounts_.sessions.size()) {
      account = who;
      request.authorization = accounts_.sessions[who];
    } else if (who == 5) {
      request.authorization = "Session " + in_.rawText(48);
    } else if (who == 6) {
      request.authorization = "Bearer " + in_.text(8);
    }
    switch (in_.pick(4)) {
      case 0:
        request.adminKey = kFuzzAdminKey;
        break;
      case 1:
        request.adminKey = in_.rawText(20);
        break;
      default:
        break;
    }
    request.fromLoopback = in_.pick(4) != 0;
    return account;
  }

  std::string fieldName() {
    constexpr std::size_t kCount = sizeof kFields / sizeof kFields[0];
    const std::size_t pick = in_.pick(kCount + 1);
    return pick < kCount ? kFields[pick] : in_.rawText(12);
  }

  // A value for field `name`: mostly one that fits it (the caller's own uid
  // and tokens, an id the service gave out, a number of the kind it reads),
  // sometimes someone else's, sometimes anything.
  std::string fieldValue(const std::string& name, std::size_t account) {
    const std::size_t kind = in_.pick(8);
    if (kind == 0) return in_.rawText(64);  // not even text, perhaps
    if (kind == 1) return in_.text(12);
    if (kind == 2) return kNumbers[in_.pick(sizeof kNumbers / sizeof kNumbers[0])];
    // Whose uid or token: the caller's own, or (kind 3, or no session) anyone's.
    const bool own = kind != 3 && account < accounts_.uids.size();
    if (name == "uid" || name == "streamer_id" || name == "follows") {
      return accounts_.uids[own ? account : in_.pick(accounts_.uids.size())];
    }
    if (name == "streamer_token") {
      const std::size_t whose = own ? account : in_.pick(accounts_.uids.size());
      return accounts_.streamerTokens[whose % accounts_.streamerTokens.size()];
    }
    if (name == "watcher_token") {
      const std::size_t whose = own ? account : in_.pick(accounts_.uids.size());
      return accounts_.watcherTokens[whose % accounts_.watcherTokens.size()];
    }
    if (name == "_id" || name == "final_id" || name == "ads") return ids_[in_.pick(ids_.size())];
    if (name == "platformId") return in_.pick(5) == 0 ? "101" : "100";
    if (name == "roomId") {
      static const char* const kRooms[] = {"200", "201", "202", "2000"};
      return kRooms[in_.pick(4)];
    }
    if (name == "options") return options();
    if (name == "t" || name == "type" || name == "mark") return std::to_string(in_.pick(6));
    return kNumbers[in_.pick(sizeof kNumbers / sizeof kNumbers[0])];
  }

  // The options of a vote: well formed, then perhaps damaged.
  std::string options() {
    Json list = Json::array();
    const std::size_t n = in_.pick(6);
    for (std::size_t i = 0; i < n; ++i) {
      const std::string title = in_.text(8);
      list.push_back({{"title", title}, {"pic", "http://127.0.0.1:1/cdn/img/a.png"}});
    }
    const std::size_t damage = in_.pick(3);
    for (std::size_t i = 0; i < damage; ++i) mutate(list, in_);
    if (in_.pick(8) == 0) return std::string(in_.pick(300), '[');  // deeper than any reader goes
    return list.dump(-1, ' ', false, Json::error_handler_t::replace);
  }

  // A multipart body with a picture, or something that is not one.
  std::string upload(std::string& contentType) {
    static const char* const kBoundaries[] = {"xYz", "----b7MA4YWxkTrZu0gW", ""};
    const std::string boundary = kBoundaries[in_.pick(3)];
    contentType = in_.pick(6) == 0 ? in_.rawText(60) : "multipart/form-data; boundary=" + boundary;
    static const char* const kMagic[] = {"\x89PNG\r\n\x1a\n",        "\xff\xd8\xff", "GIF89a",
                                         "RIFF\x01\x00\x00\x00WEBP", "<svg",         ""};
    std::string picture = kMagic[in_.pick(6)];
    picture += in_.rawText(200);
    const std::string name = in_.pick(5) == 0 ? in_.text(6) : "file";
    std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
                       "\"; filename=\"a.png\"\r\nContent-Type: image/png\r\n\r\n" + picture +
                       "\r\n--" + boundary + "--\r\n";
    if (in_.pick(4) == 0) body.resize(in_.pick(body.size() + 1));  // cut short
    return body;
  }

  void content() {
    HttpRequest request;
    request.method = "GET";
    const std::size_t which = in_.pick(4);
    if (which == 0) {
      request.path = "/cdn/tags/" + ids_[in_.pick(ids_.size())] + ".json";
    } else if (which == 1) {
      request.path = "/cdn/img/" + in_.text(12);
    } else {
      request.path = "/cdn/" + in_.rawText(40);
    }
    send(std::move(request), nullptr);
  }

  void beacon() {
    HttpRequest request;
    request.method = "GET";
    request.path = "/track/v4/va.gif";
    service::Form query;
    const std::size_t n = in_.pick(4);
    static const char* const kKeys[] = {"ssid", "proj", "ch", "vid", "rs", "cid"};
    for (std::size_t i = 0; i < n; ++i) {
      const std::string key = kKeys[in_.pick(6)];
      query.set(key, in_.text(300));
    }
    request.query = std::move(query);
    send(std::move(request), nullptr);
  }

  void send(HttpRequest request, const Api::Endpoint* endpoint) {
    const std::string path = request.path;
    const bool session = request.authorization.has_value();
    const bool admin = request.fromLoopback && request.adminKey == kFuzzAdminKey;
    const std::string method = request.method;
    const HttpReply reply = service_.call(std::move(request));
    // TULVA_FUZZ_TRACE=1 prints each request and its answer.
    static const bool tracing = std::getenv("TULVA_FUZZ_TRACE") != nullptr;
    if (tracing)
      std::fprintf(stderr, "%s %s -> %s\n", method.c_str(), path.c_str(), reply.body.c_str());
    checkAnswer(reply, path, endpoint != nullptr);
    if (endpoint == nullptr || reply.contentType != "application/json") return;
    const Json envelope = envelopeOf(reply);
    if (envelope["status"] != 0) return;
    const bool needsSession = endpoint->access == Access::Watcher ||
                              endpoint->access == Access::Streamer ||
                              endpoint->access == Access::Owner;
    if (needsSession && !session) serviceFail(path + " succeeded without a session");
    if (endpoint->access == Access::Admin && !admin) {
      serviceFail(path + " succeeded without the admin key from loopback");
    }
    remember(envelope["data"]);
  }

  // Ids in a successful answer become names for later requests.
  void remember(const Json& value) {
    if (ids_.size() >= 48) return;
    if (value.is_object()) {
      for (auto it = value.begin(); it != value.end(); ++it) {
        if ((it.key() == "_id" || it.key() == "id") && it.value().is_string()) {
          ids_.push_back(it.value().get<std::string>());
        } else {
          remember(it.value());
        }
      }
    } else if (value.is_array()) {
      for (const auto& element : value) remember(element);
    }
  }

  ServiceUnderTest& service_;
  const Accounts& accounts_;
  ByteReader& in_;
  std::vector<std::string> ids_;
  std::vector<Api::Endpoint> endpoints_;
};

void runOnce(const std::uint8_t* data, std::size_t size) {
  ServiceTemplate& base = ServiceTemplate::instance();
  auto service = base.fresh();
  ByteReader in(data, size);
  Session session(*service, base.accounts(), in);
  for (int steps = 0; !in.empty() && steps < 24; ++steps) session.step();
}

}  // namespace
}  // namespace tulva::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tulva::fuzz::runOnce(data, size);
  return 0;
}
