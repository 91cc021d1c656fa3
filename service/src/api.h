#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "database.h"
#include "envelope.h"
#include "form.h"
#include "push_publisher.h"
#include "write_queue.h"

namespace tulva::service {

struct ServiceOptions {
  std::string dataDir;
  bool devMode = false;
  std::optional<std::string> adminKey;  // admin commands are off without one
  std::int64_t autoApproveMs = 0;       // 0: resources wait for an admin decision
  std::optional<std::string> assetsDir;
};

struct HttpRequest {
  std::string method;
  std::string path;  // without the query
  Form query;
  std::string body;
  std::string contentType;
  std::optional<std::string> authorization;
  std::optional<std::string> adminKey;
  bool fromLoopback = false;
};

struct HttpReply {
  int httpStatus = 200;
  std::string contentType = "application/json";
  std::string body;
  int envelopeStatus = 0;  // for the request log

  static HttpReply json(const Envelope& e) { return {200, "application/json", e.body(), e.status}; }
  static HttpReply plain(int httpStatus, std::string text) {
    return {httpStatus, "text/plain; charset=utf-8", std::move(text), httpStatus};
  }
};

// Every endpoint of the service. Runs on the HTTP loop's thread: reads go to
// the reader connection directly, writes are queued to the single writer and
// answered only once committed.
class Api {
 public:
  using Respond = std::function<void(HttpReply)>;

  Api(boost::asio::io_context& io, ServiceOptions options, WriteQueue& writes, Database& reader,
      PushPublisher& push);

  // The address under which clients reach this service, e.g. http://127.0.0.1:8300
  void setPublicBase(std::string base) { publicBase_ = std::move(base); }
  void start();  // background timers: push coalescing, lottery draws

  void handle(const HttpRequest& request, Respond respond);

  // Runs a job on the writer and waits for it; used at start-up (seed).
  Envelope writeAndWait(WriteQueue::Job job);

 private:
  struct Caller {
    std::optional<std::string> uid;  // the session's user
  };
  using Handler = void (Api::*)(const Caller&, const Form&, Respond&);

  void handleApi(const HttpRequest& request, Respond respond);
  void handleAdmin(const HttpRequest& request, Respond respond);
  void handleDevLogin(const Form& form, Respond respond);
  void handleBeacon(const HttpRequest& request, Respond respond);
  void handleDraw(const HttpRequest& request, Respond respond);
  void handleContent(const HttpRequest& request, Respond respond);
  void handleUpload(const Caller& caller, const HttpRequest& request, Respond respond);

  // Streamer endpoints.
  void streamerConfig(const Caller&, const Form&, Respond&);
  void onlineTags(const Caller&, const Form&, Respond&);
  void resourceList(const Caller&, const Form&, Respond&);
  void resourceDelete(const Caller&, const Form&, Respond&);
  void resourceGet(const Caller&, const Form&, Respond&);
  void resourceSave(const Caller&, const Form&, Respond&);
  void tagPublish(const Caller&, const Form&, Respond&);
  void tagEnd(const Caller&, const Form&, Respond&);
  void tagGet(const Caller&, const Form&, Respond&);
  void tagParticipants(const Caller&, const Form&, Respond&);
  void tagRewardList(const Caller&, const Form&, Respond&);
  void tagModify(const Caller&, const Form&, Respond&);
  void tagReward(const Caller&, const Form&, Respond&);
  void tagHistory(const Caller&, const Form&, Respond&);
  void imageSignature(const Caller&, const Form&, Respond&);
  // Watcher endpoints.
  void watcherInfo(const Caller&, const Form&, Respond&);
  void roomTagList(const Caller&, const Form&, Respond&);
  void watcherView(const Caller&, const Form&, Respond&);
  void participate(const Caller&, const Form&, Respond&);
  void interactionResult(const Caller&, const Form&, Respond&);

  void write(WriteQueue::Job job, Respond respond);
  void reply(Respond& respond, Envelope envelope) { respond(HttpReply::json(envelope)); }

  // Publishing helpers, called after commit on the loop's thread.
  void publishNow(const std::string& roomId, const std::string& type, nlohmann::json msg);
  void markDirty(const std::string& tagId, bool guessersChanged);
  void flushSyncs();
  void scheduleSyncFlush();
  void writeTagDocument(const std::string& tagId, const nlohmann::json& document);
  void scheduleAutoApprove(const std::string& resourceId);
  void checkDueLotteries();

  std::string tagDocumentAddress(const std::string& tagId) const;

  boost::asio::io_context& io_;
  ServiceOptions options_;
  WriteQueue& writes_;
  Database& reader_;
  PushPublisher& push_;
  std::string publicBase_;
  std::unordered_map<std::string, Handler> routes_;

  std::unordered_map<std::string, bool> dirtyTags_;  // tag id -> right guessers changed
  boost::asio::steady_timer syncTimer_;
  bool syncTimerArmed_ = false;
  boost::asio::steady_timer lotteryTimer_;
  std::unordered_set<std::string> lotteriesDrawing_;
};

}  // namespace tulva::service
