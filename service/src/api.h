#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "access.h"
#include "database.h"
#include "envelope.h"
#include "form.h"
#include "push_publisher.h"
#include "sync_pacer.h"
#include "write_queue.h"

namespace tulva::service {

struct LotteryDraw;

struct ServiceOptions {
  std::string dataDir;
  bool devMode = false;
  std::optional<std::string> adminKey;  // admin commands are off without one
  std::int64_t autoApproveMs = 0;       // 0: resources wait for an admin decision
  std::optional<std::string> assetsDir;
  // The web room page and what it loads, served at /web/.
  std::optional<std::string> webDir;
  // Sessions resolved from memory; off when another process may revoke them
  // (see SessionCache).
  bool sessionCache = true;
};

// One HTTP thread's own: its loop and its read connection. A request is read,
// handled and answered on the lane that accepted it.
class SessionReader;

struct Lane {
  boost::asio::io_context& io;
  Database& reader;
  // When set (SQLite), the reads of one turn of the loop share one read
  // transaction, begun by the first of them and ended once the loop has run
  // what was queued by then: each read costs no transaction of its own, and
  // still sees every commit answered before its request arrived.
  bool shareReads = false;
  bool readsOpen = false;
  std::uint64_t readsSessionGeneration = 0;  // the session cache's, as the transaction began
  // Where sessions memory does not hold are read, when not from `reader`.
  SessionReader* sessions = nullptr;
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

// The statistics beacon: not an endpoint (no envelope, no caller), answered with a pixel.
inline constexpr std::string_view kBeaconPath = "/track/v4/va.gif";

// The most a request body may hold: forms are small; pictures are uploaded whole.
inline constexpr size_t kFormBodyLimit = 1 << 20;
inline constexpr size_t kUploadBodyLimit = 8 << 20;

// How much of a request's body the server may read, decided from its header
// alone. A refusal is answered without reading the body at all, so a caller
// who may not upload costs no memory for what it sends.
struct Admission {
  size_t bodyLimit = kFormBodyLimit;
  bool largeBody = false;  // counts against the server's cap on concurrent uploads
  std::optional<HttpReply> refusal;
};

// Where a handler runs. Reads run on the HTTP loop against the reader
// connection. Writes run on the single writer inside the request's own
// savepoint, authorised in that same transaction, and are answered once
// committed. Participations are writes whose counts the writer may sum over
// its batch (TagTally).
enum class Effect { Read, Write, Participate };

enum Method : unsigned { kGet = 1, kPost = 2 };

// What an endpoint's body is: a form (merged with the query), or a multipart
// upload that the handler reads from the request itself (its fields in the query).
enum class Body { Form, Multipart };

// Every endpoint of the service. Requests arrive on several lanes at once:
// reads go to the lane's reader connection directly, writes are queued to the
// single writer and answered only once committed. What outlives a request
// (push coalescing, timers, work after a commit) runs on the service's own
// loop, `io`, one thread, so none of it needs a lock.
class Api {
 public:
  using Respond = std::function<void(HttpReply)>;

  Api(boost::asio::io_context& io, ServiceOptions options, WriteQueue& writes, Database& reader,
      PushPublisher& push);
  ~Api();
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;

  // The address under which clients reach this service, e.g. http://127.0.0.1:8300
  void setPublicBase(std::string base) { publicBase_ = std::move(base); }
  // Who sessions are, for the lanes' session readers.
  SessionCache& sessionCache() { return sessions_; }
  void start();  // background timers: push coalescing, lottery draws, re-publishing
  // When the oldest committed change whose sync has not reached the broker
  // was made: waiting for its sync window, dropped while the broker was away
  // (until the state is sent again), or not yet acknowledged. On the loop.
  std::optional<SyncPacer::Clock::time_point> oldestUnpublishedSync() const;

  // `head` is the request without its body. Both are called on `lane`'s thread.
  Admission admit(Lane& lane, const HttpRequest& head);
  void handle(Lane& lane, HttpRequest request, Respond respond);

  // Runs a job on the writer and waits for it; used at start-up (seed).
  Envelope writeAndWait(WriteQueue::Job job);

  // What the endpoint table holds, row by row, for tools that walk every
  // endpoint (the fuzz targets).
  struct Endpoint {
    std::string_view path;
    unsigned methods;
    Access access;
    Body body;
  };
  static std::vector<Endpoint> endpoints();

 private:
  // One handler call: the database it runs against (the reader, or the
  // writer's transaction), the resolved caller, the form (body and query).
  struct Call {
    Database& db;
    const Caller& caller;
    const Form& form;
    AfterCommit& after;  // work that waits for the commit (for reads: right after the handler)
    const HttpRequest& request;
  };
  using Handler = Envelope (Api::*)(Call&);

  // One endpoint: everything the dispatcher needs to know before its handler runs.
  struct Route {
    std::string_view path;
    unsigned methods;
    Access access;
    Effect effect;
    Handler handler;
    Body body = Body::Form;
  };
  static const std::vector<Route>& routes();
  static const Route* findRoute(std::string_view path);

  void dispatch(Lane& lane, const Route& route, HttpRequest request, Respond respond);
  Result<std::optional<std::string>> sessionUser(Lane& lane, const HttpRequest& request);
  void beginSharedReads(Lane& lane);
  bool adminKeyMatches(const HttpRequest& request) const;
  void handleBeacon(Lane& lane, const HttpRequest& request, Respond respond);
  void handleContent(Lane& lane, const HttpRequest& request, Respond respond);
  void handleWebPage(const HttpRequest& request, Respond respond);

  // Streamer endpoints.
  Envelope streamerConfig(Call&);
  Envelope onlineTags(Call&);
  Envelope resourceList(Call&);
  Envelope resourceDelete(Call&);
  Envelope resourceGet(Call&);
  Envelope resourceSave(Call&);
  Envelope tagPublish(Call&);
  Envelope tagEnd(Call&);
  Envelope tagGet(Call&);
  Envelope tagParticipants(Call&);
  Envelope tagRewardList(Call&);
  Envelope tagModify(Call&);
  Envelope tagReward(Call&);
  Envelope tagDrawLottery(Call&);
  Envelope tagHistory(Call&);
  Envelope imageSignature(Call&);
  Envelope uploadImage(Call&);
  // Watcher endpoints.
  Envelope watcherInfo(Call&);
  Envelope roomTagList(Call&);
  Envelope watcherView(Call&);
  Envelope participate(Call&);
  Envelope interactionResult(Call&);
  Envelope lotteryPage(Call&);
  Envelope drawProofPage(Call&);
  // Platform and development endpoints.
  Envelope adminApprove(Call&);
  Envelope adminRefuse(Call&);
  Envelope adminTopup(Call&);
  Envelope adminAddWatcher(Call&);
  Envelope adminCreateLottery(Call&);
  Envelope adminDrawLottery(Call&);
  Envelope adminAdvanceCountdowns(Call&);
  Envelope adminStats(Call&);
  // The three push messages of a tag (`_id`, or the newest running one of
  // `room`) as the service would publish them now, from its current state:
  // what the rig's push console starts from.
  Envelope adminPushMessages(Call&);
  Envelope adminSeedHistory(Call&);
  Envelope adminRevokeSessions(Call&);
  Envelope devLogin(Call&);

  // Runs `job` on the writer; its after-commit work runs on the service's
  // loop, then the reply is sent from `lane`.
  void write(Lane& lane, WriteQueue::Job job, Respond respond,
             WriteQueue::Kind kind = WriteQueue::Kind::Other);
  void afterCommit(Lane& lane, AfterCommit effects, std::function<void()> answer);
  // The writes a batch committed, handed from the writer to the loop at once:
  // one wake-up of the loop per batch, and one of each lane.
  struct Committed {
    Lane* lane;
    AfterCommit effects;
    std::function<void()> answer;
  };
  void runCommitted();
  void reply(Respond& respond, Envelope envelope) { respond(HttpReply::json(envelope)); }

  // Publishing helpers, called after commit on the loop's thread.
  void publishNow(const std::string& roomId, const std::string& type, nlohmann::json msg);
  void markDirty(const std::string& tagId, bool guessersChanged);
  void sendDueSyncs();
  void publishSync(const std::string& tagId, bool withGuessers);
  void armSyncTimer();
  // Every running tag's state as a sync message, for phones that missed
  // pushes while the broker link was down.
  void republishRunning();
  void onBrokerConnected();
  // `keepExisting`: a document already there stays (it may be newer than ours).
  void writeTagDocument(const std::string& tagId, const nlohmann::json& document,
                        bool keepExisting = false);
  std::optional<std::string> rebuildTagDocument(Database& reader, std::string_view fileName);
  void scheduleAutoApprove(const std::string& resourceId);
  void checkDueLotteries();
  // Tells the room of a lottery drawn by this transaction, once it commits.
  void announceDraw(AfterCommit& after, const LotteryDraw& draw);

  std::string tagDocumentAddress(const std::string& tagId) const;

  boost::asio::io_context& io_;
  ServiceOptions options_;
  WriteQueue& writes_;
  Database& reader_;
  PushPublisher& push_;
  std::string publicBase_;

  std::mutex committedMutex_;
  std::vector<Committed> committed_;
  bool committedPosted_ = false;
  SessionCache sessions_;
  SyncPacer syncPacer_;
  boost::asio::steady_timer syncTimer_;
  std::optional<SyncPacer::Clock::time_point> syncTimerDue_;
  // The first sync dropped since the broker was last connected.
  std::optional<SyncPacer::Clock::time_point> firstSyncDropped_;
  boost::asio::steady_timer republishTimer_;
  boost::asio::steady_timer lotteryTimer_;
  std::unordered_set<std::string> lotteriesDrawing_;
};

}  // namespace tulva::service
