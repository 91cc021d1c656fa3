#include "http_server.h"

#include <limits.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "http_request_parser.h"
#include "request_log.h"

namespace tulva::service {

using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using ErrorCode = boost::system::error_code;

namespace {

// How long a kept-alive connection may wait for its next request.
constexpr auto kIdleTimeout = std::chrono::seconds(30);
// An answer must be taken whole within this.
constexpr auto kWriteTimeout = std::chrono::seconds(30);
// When a client arrives at a full server, a head on its way from an address
// of few connections is spared until it has been arriving this long: a phone
// on a slow network is not taken for an attacker.
constexpr auto kSlowHead = std::chrono::seconds(1);
constexpr size_t kFewConnections = 8;
// Nor is a connection that has sent nothing for less than this: its
// client's first bytes may still be on their way.
constexpr auto kJustConnected = std::chrono::milliseconds(50);
// How long and how much a refused request's client may go on sending before
// the connection closes: enough for one that sent a few megabytes beyond the
// upload limit to finish and read its answer.
constexpr auto kDrainTimeout = std::chrono::seconds(2);
constexpr size_t kDrainLimit = 4 * kUploadBodyLimit;
// After a failed accept (out of descriptors, most often) the loop waits this
// long, doubling up to the maximum, instead of retrying at once and spinning.
constexpr auto kFirstAcceptRetry = std::chrono::milliseconds(10);
constexpr auto kLongestAcceptRetry = std::chrono::milliseconds(500);
// While full with nothing to close, the loop looks again this often: a head
// that is slow now may be closable then.
constexpr auto kFullRecheck = std::chrono::milliseconds(200);
// How many clients may be let in beyond the cap while the connections closed
// for them finish closing.
constexpr size_t kClosingAtOnce = 16;
// Room asked for with each read: a few requests' worth, or a large slice of a body.
constexpr size_t kReadSize = 4096;
constexpr size_t kBodyReadSize = 64 * 1024;

std::int64_t nanosecondsNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// Reserves `amount` of `counter` without going beyond `limit`.
bool reserve(std::atomic<size_t>& counter, size_t amount, size_t limit) {
  size_t current = counter.load(std::memory_order_relaxed);
  do {
    if (current + amount > limit) return false;
  } while (!counter.compare_exchange_weak(current, current + amount, std::memory_order_relaxed));
  return true;
}

// Holds one of the server's connection slots for as long as a connection
// lives; the accept loop counted it in before the connection was made.
class Slot {
 public:
  using Residents = std::list<std::shared_ptr<HttpServer::Resident>>;
  Slot(std::shared_ptr<HttpServer::Gate> gate, std::string address, Residents::iterator resident)
      : gate_(std::move(gate)), address_(std::move(address)), resident_(resident) {}
  ~Slot() {
    releaseBody();
    std::function<void()> freed;
    {
      std::lock_guard lock(gate_->mutex);
      --gate_->open;
      if (auto at = gate_->openByAddress.find(address_); at != gate_->openByAddress.end()) {
        if (--at->second == 0) gate_->openByAddress.erase(at);
      }
      gate_->residents.erase(resident_);
      freed = std::exchange(gate_->slotFreed, nullptr);
    }
    if (freed) freed();
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  HttpServer::Resident& resident() const { return **resident_; }
  const HttpLimits& limits() const { return gate_->limits; }

  // Reserves room for a body of `bytes` until the request is answered; false
  // when the server holds as much as it may.
  bool reserveBody(size_t bytes, bool upload) {
    const auto& limits = gate_->limits;
    if (upload && !reserve(gate_->uploads, 1, limits.maxUploads)) return false;
    if (bytes > 0 && !reserve(gate_->bodyBytes, bytes, limits.bodyMemory)) {
      if (upload) gate_->uploads.fetch_sub(1, std::memory_order_relaxed);
      return false;
    }
    bodyBytes_ = bytes;
    upload_ = upload;
    return true;
  }
  void releaseBody() {
    if (bodyBytes_ != 0) gate_->bodyBytes.fetch_sub(bodyBytes_, std::memory_order_relaxed);
    if (upload_) gate_->uploads.fetch_sub(1, std::memory_order_relaxed);
    bodyBytes_ = 0;
    upload_ = false;
  }

 private:
  std::shared_ptr<HttpServer::Gate> gate_;
  std::string address_;
  Residents::iterator resident_;
  size_t bodyBytes_ = 0;
  bool upload_ = false;
};

// The bytes a connection has received and not yet parsed, in one block that
// grows only for a large head or body.
class InputBuffer {
 public:
  std::string_view data() const { return {bytes_.get() + begin_, end_ - begin_}; }
  size_t size() const { return end_ - begin_; }
  void consume(size_t n) {
    begin_ += n;
    if (begin_ == end_) begin_ = end_ = 0;
  }
  // Room for at least `n` more bytes.
  boost::asio::mutable_buffer prepare(size_t n) {
    if (capacity_ - end_ < n && begin_ > 0) {
      std::memmove(bytes_.get(), bytes_.get() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (capacity_ - end_ < n) {
      const size_t capacity = std::max(capacity_ * 2, end_ + n);
      auto grown = std::make_unique_for_overwrite<char[]>(capacity);
      if (end_ > 0) std::memcpy(grown.get(), bytes_.get(), end_);
      bytes_ = std::move(grown);
      capacity_ = capacity;
    }
    return {bytes_.get() + end_, capacity_ - end_};
  }
  void commit(size_t n) { end_ += n; }
  void release() {
    bytes_.reset();
    capacity_ = begin_ = end_ = 0;
  }

 private:
  std::unique_ptr<char[]> bytes_;
  size_t capacity_ = 0;
  size_t begin_ = 0;
  size_t end_ = 0;
};

// One client connection: requests read, handled and answered one after the
// other (pipelined ones from what was already received), on its lane's thread.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, Api& api, Lane& lane, std::shared_ptr<HttpServer::Gate> gate,
             std::string address, Slot::Residents::iterator resident, bool fromLoopback,
             RequestMetrics& metrics)
      : socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        api_(api),
        lane_(lane),
        gate_(gate),
        slot_(std::move(gate), std::move(address), resident),
        metrics_(metrics),
        fromLoopback_(fromLoopback) {}
  ~Connection() {
    std::lock_guard lock(gate_->mutex);
    gate_->closeWhenIdle.erase(this);
  }

  void start() {
    {
      std::lock_guard lock(gate_->mutex);
      gate_->closeWhenIdle.emplace(this, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
          boost::asio::post(self->socket_.get_executor(), [self] { self->closeIfIdle(); });
        }
      });
    }
    readHead();
  }

  // A connection between requests closes; one in the middle of a request, or
  // not yet at its first, answers it first, with "Connection: close".
  void closeIfIdle() {
    if (answered_ && phase_ == Phase::Head && in_.size() == 0) close();
  }

  // Closes the connection when it still waits for its request's head, as
  // the server chose it to make room. One chosen for having sent nothing is
  // let be when bytes have come since (read, or still in the socket).
  void closeIfWaiting(bool chosenForSendingNothing) {
    slot_.resident().closing.store(false, std::memory_order_relaxed);
    if (closed_ || phase_ != Phase::Head) return;
    ErrorCode ec;
    if (chosenForSendingNothing && (in_.size() > 0 || socket_.available(ec) > 0 || ec)) return;
    close();
  }

 private:
  // What the bytes that arrive next are for.
  enum class Phase { Head, Body, Handling, Writing, Draining };

  void readHead() {
    phase_ = Phase::Head;
    if (serverDraining() && answered_ && in_.size() == 0) return close();
    reader_.emplace();
    auto& resident = slot_.resident();
    resident.headBegun.store(in_.size() > 0, std::memory_order_relaxed);
    resident.waitingSince.store(nanosecondsNow(), std::memory_order_relaxed);
    // A new connection's first head is due from the start; a kept-alive one
    // may wait longer for its next request, which is then due once begun.
    if (requests_ == 0 || in_.size() > 0) {
      beginHead();
    } else {
      headTimed_ = false;
      setDeadline(Clock::now() + kIdleTimeout);
    }
    parseHead();
  }

  bool serverDraining() const { return gate_->draining.load(std::memory_order_relaxed); }

  void beginHead() {
    headTimed_ = true;
    // The bytes of a head do not extend its deadline, so a client that
    // trickles one holds its connection no longer.
    setDeadline(Clock::now() + slot_.limits().headTimeout);
  }

  void parseHead() {
    size_t used = 0;
    const http1::Parse step = reader_->feed(in_.data(), used);
    in_.consume(used);
    switch (step) {
      case http1::Parse::Incomplete:
        return receive(kReadSize);
      case http1::Parse::Head:
        return onHead(reader_->head());
      case http1::Parse::Done:  // the head comes first
      case http1::Parse::Refused:
        started_ = Clock::now();
        // A refusal is a request answered too: an id of its own, in its
        // reply and its log line.
        requestId_ = nextRequestId();
        withSession_ = false;
        method_ = "-";
        path_ = "-";
        headOnly_ = reader_->refusedHead();
        return refuseBeforeBody(
            HttpReply::plain(reader_->refusal(), std::string(reader_->reason())));
    }
  }

  void onHead(const http1::RequestHead& head) {
    slot_.resident().waitingSince.store(0, std::memory_order_relaxed);
    ++requests_;
    started_ = Clock::now();
    requestId_ = nextRequestId();
    withSession_ = head.authorization.has_value();
    method_.assign(head.method);
    path_.assign(head.path);
    headOnly_ = head.headOnly;
    keepAlive_ = head.keepAlive;
    if (head.contentLength && *head.contentLength > kUploadBodyLimit) return refuseTooLarge();
    request_ = {};
    // A HEAD is answered as its GET would be, without the body.
    request_.method = head.headOnly ? std::string("GET") : method_;
    request_.path = path_;
    if (!head.query.empty()) {
      auto query = Form::parse(head.query);
      if (!query) return refuseBeforeBody(HttpReply::plain(400, "bad query"));
      request_.query = std::move(*query);
    }
    request_.contentType = head.contentType;
    if (head.authorization) request_.authorization = std::string(*head.authorization);
    if (head.adminKey) request_.adminKey = std::string(*head.adminKey);
    request_.fromLoopback = fromLoopback_;

    Admission admission = api_.admit(lane_, request_);
    if (admission.refusal) return refuseBeforeBody(std::move(*admission.refusal));
    if (head.contentLength && *head.contentLength > admission.bodyLimit) return refuseTooLarge();
    // A chunked body may grow to the route's limit; room for that is kept.
    const size_t bodyBytes = head.contentLength ? static_cast<size_t>(*head.contentLength)
                             : head.chunked     ? admission.bodyLimit
                                                : 0;
    if (!slot_.reserveBody(bodyBytes, admission.largeBody)) {
      return refuseBeforeBody(HttpReply::plain(503, "busy, try again"));
    }
    reader_->limitBody(admission.bodyLimit);

    // Clients such as curl hold a larger body back until the server agrees.
    if (head.expectContinue) {
      phase_ = Phase::Writing;
      setDeadline(Clock::now() + kWriteTimeout);
      return boost::asio::async_write(socket_, boost::asio::buffer(http1::kContinue),
                                      [self = shared_from_this()](const ErrorCode& ec, size_t) {
                                        if (ec) return self->close();
                                        self->readBody();
                                      });
    }
    readBody();
  }

  void readBody() {
    phase_ = Phase::Body;
    parseBody();
  }

  void parseBody() {
    size_t used = 0;
    const http1::Parse step = reader_->feed(in_.data(), used);
    in_.consume(used);
    switch (step) {
      case http1::Parse::Incomplete:
      case http1::Parse::Head:  // not again for the same request
        setDeadline(Clock::now() + slot_.limits().bodyReadTimeout);
        return receive(kBodyReadSize);
      case http1::Parse::Done:
        request_.body = reader_->takeBody();
        reader_.reset();
        return onRequest();
      case http1::Parse::Refused:
        return refuseBeforeBody(
            HttpReply::plain(reader_->refusal(), std::string(reader_->reason())));
    }
  }

  void onRequest() {
    phase_ = Phase::Handling;
    setDeadline(Clock::time_point::max());  // the writer may take its time
    api_.handle(lane_, std::move(request_),
                [self = shared_from_this()](HttpReply reply) { self->send(std::move(reply)); });
  }

  void refuseTooLarge() { refuseBeforeBody(HttpReply::plain(413, "body too large")); }

  // Answers without reading the body, then closes: what the client still
  // sends is read and dropped (see drain), never kept.
  void refuseBeforeBody(HttpReply reply) {
    keepAlive_ = false;
    drainBeforeClose_ = true;
    send(std::move(reply));
  }

  void send(HttpReply reply) {
    slot_.releaseBody();
    const std::chrono::duration<double> elapsed = Clock::now() - started_;
    const auto route = metrics_.classify(path_, withSession_);
    metrics_.observe(route.route, reply.httpStatus, reply.envelopeStatus, elapsed.count());
    RequestLog::ofThisThread().add(
        lane_.io, {requestId_, method_, path_, route.label, route.caller, reply.httpStatus,
                   reply.envelopeStatus, elapsed.count()});
    if (serverDraining()) keepAlive_ = false;
    answered_ = true;
    reply_ = std::move(reply);
    responseHead_.clear();
    http1::appendResponseHead(responseHead_, reply_.httpStatus, reply_.contentType,
                              reply_.body.size(), keepAlive_, requestId_);
    phase_ = Phase::Writing;
    setDeadline(Clock::now() + kWriteTimeout);
    // A HEAD's answer says the length of the body it leaves out.
    const std::array<boost::asio::const_buffer, 2> response = {
        boost::asio::buffer(responseHead_),
        boost::asio::buffer(reply_.body.data(), headOnly_ ? 0 : reply_.body.size())};
    boost::asio::async_write(socket_, response,
                             [self = shared_from_this()](const ErrorCode& ec, size_t) {
                               if (ec) return self->close();
                               self->reply_ = {};
                               if (self->drainBeforeClose_) return self->drain();
                               if (!self->keepAlive_) return self->close();
                               self->readHead();
                             });
  }

  // Closing a socket with unread input makes the kernel reset the connection,
  // and the client may then lose the answer it has not read yet. So stop
  // sending, read what is still coming (bounded in time and size), then close.
  void drain() {
    ErrorCode ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    in_.release();
    drained_ = 0;
    phase_ = Phase::Draining;
    setDeadline(Clock::now() + kDrainTimeout);
    receive(16 * 1024);
  }

  void receive(size_t room) {
    socket_.async_read_some(
        in_.prepare(room),
        [self = shared_from_this()](const ErrorCode& ec, size_t n) { self->onReceived(ec, n); });
  }

  void onReceived(const ErrorCode& ec, size_t n) {
    if (ec) return close();
    in_.commit(n);
    switch (phase_) {
      case Phase::Head:
        slot_.resident().headBegun.store(true, std::memory_order_relaxed);
        if (!headTimed_) beginHead();
        return parseHead();
      case Phase::Body:
        return parseBody();
      case Phase::Draining:
        drained_ += n;
        in_.consume(n);
        if (drained_ > kDrainLimit) return close();
        return receive(16 * 1024);
      case Phase::Handling:
      case Phase::Writing:
        return;  // no read is started in these phases
    }
  }

  // Every phase but handling has a time limit. The timer is moved only when
  // a deadline comes earlier than the one it waits for; a later one is taken
  // up when the timer fires, so most requests cost no timer operation.
  void setDeadline(Clock::time_point deadline) {
    deadline_ = deadline;
    if (deadline < timerDue_) armTimer(deadline);
  }

  void armTimer(Clock::time_point due) {
    timerDue_ = due;
    timer_.expires_at(due);
    timer_.async_wait([self = shared_from_this()](const ErrorCode& ec) { self->onTimer(ec); });
  }

  void onTimer(const ErrorCode& ec) {
    if (ec || closed_) return;  // moved to another time, or closed
    if (Clock::now() >= deadline_) return close();
    timerDue_ = Clock::time_point::max();
    if (deadline_ != Clock::time_point::max()) armTimer(deadline_);
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    ErrorCode ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    socket_.close(ignored);
    timer_.cancel();
  }

  tcp::socket socket_;
  boost::asio::steady_timer timer_;
  Api& api_;
  Lane& lane_;
  std::shared_ptr<HttpServer::Gate> gate_;
  Slot slot_;
  RequestMetrics& metrics_;
  bool fromLoopback_ = false;
  InputBuffer in_;
  Phase phase_ = Phase::Head;
  std::optional<http1::RequestReader> reader_;  // of the request being read
  size_t requests_ = 0;                         // heads read on this connection
  bool headTimed_ = false;                      // the awaited head's deadline runs
  Clock::time_point headBegan_;
  // The request being read: its head's method and path stay for the log line.
  std::string requestId_;
  bool withSession_ = false;
  bool answered_ = false;  // a request was answered on this connection
  std::string method_;
  std::string path_;
  HttpRequest request_;
  bool headOnly_ = false;
  bool keepAlive_ = false;
  bool drainBeforeClose_ = false;
  size_t drained_ = 0;
  Clock::time_point started_;
  HttpReply reply_;  // the answer being written
  std::string responseHead_;
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point timerDue_ = Clock::time_point::max();
  bool closed_ = false;
};

}  // namespace

HttpServer::HttpServer(boost::asio::io_context& io, Api& api, const std::string& address,
                       unsigned short port, HttpLimits limits, std::vector<Lane*> lanes,
                       RequestMetrics& metrics)
    : io_(io),
      api_(api),
      metrics_(metrics),
      lanes_(std::move(lanes)),
      acceptor_(io),
      gate_(std::make_shared<Gate>()),
      retryTimer_(io) {
  gate_->limits = limits;
  tcp::endpoint endpoint(boost::asio::ip::make_address(address), port);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(tcp::acceptor::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(boost::asio::socket_base::max_listen_connections);
  port_ = acceptor_.local_endpoint().port();
}

// Connections may outlive the server while the loop shuts down; they must not
// call back into it then.
HttpServer::~HttpServer() {
  std::lock_guard lock(gate_->mutex);
  gate_->slotFreed = nullptr;
}

void HttpServer::accept() {
  if (!acceptor_.is_open()) return;  // draining
  if (acceptPending_) return;        // a freed slot and the recheck may both ask
  {
    std::lock_guard lock(gate_->mutex);
    if (gate_->open >= gate_->limits.maxConnections) {
      // Full: new clients wait in the listen queue until a connection closes,
      // or until one is closed to make room for them.
      gate_->slotFreed = [this] {
        boost::asio::post(io_, [this] { accept(); });
      };
      if (!roomWaitPending_) {
        roomWaitPending_ = true;
        acceptor_.async_wait(tcp::acceptor::wait_read, [this](const ErrorCode& ec) {
          roomWaitPending_ = false;
          if (!ec) makeRoom();
        });
      }
      return;
    }
  }
  acceptOne();
}

void HttpServer::acceptOne() {
  Lane& lane = *lanes_[nextLane_];
  nextLane_ = (nextLane_ + 1) % lanes_.size();
  acceptPending_ = true;
  // The socket belongs to the lane's loop from the start.
  acceptor_.async_accept(lane.io, [this, &lane](const ErrorCode& ec, tcp::socket socket) {
    acceptPending_ = false;
    if (!acceptor_.is_open() || ec == boost::asio::error::operation_aborted) return;
    if (ec) return retryAcceptLater();
    retryDelay_ = std::chrono::milliseconds(0);
    admit(std::move(socket), lane);
    accept();
  });
}

// A client waits while the server is full: one waiting connection is asked
// to close, and the client is let in at once rather than after that close
// has gone round its lane, so that a queue of clients drains at the pace of
// this loop (a few over the cap meanwhile). When none may be closed yet, the
// loop looks again shortly.
void HttpServer::makeRoom() {
  if (acceptPending_) return;
  bool closing = false;
  {
    std::lock_guard lock(gate_->mutex);
    const size_t cap = gate_->limits.maxConnections;
    if (gate_->open < cap)
      closing = true;  // room came meanwhile
    else if (gate_->open < cap + kClosingAtOnce)
      closing = closeOneWaiting();
  }
  if (closing) return acceptOne();
  retryTimer_.expires_after(kFullRecheck);
  retryTimer_.async_wait([this](const ErrorCode& ec) {
    if (!ec) accept();
  });
}

void HttpServer::admit(tcp::socket socket, Lane& lane) {
  ErrorCode ec;
  const auto peer = socket.remote_endpoint(ec);
  if (ec) return;  // gone already
  std::string address = peer.address().to_string();
  // Made under the gate's lock, let go of after it: a connection that has
  // already finished on its lane ends here, and its slot takes the lock.
  std::shared_ptr<Connection> connection;
  {
    std::lock_guard lock(gate_->mutex);
    const size_t perAddress = gate_->limits.maxConnectionsPerAddress != 0
                                  ? gate_->limits.maxConnectionsPerAddress
                                  : std::max<size_t>(1, gate_->limits.maxConnections / 2);
    size_t& ofAddress = gate_->openByAddress[address];
    if (ofAddress >= perAddress) return;  // the socket closes as it goes
    ++ofAddress;
    ++gate_->open;
    auto resident = gate_->residents.insert(gate_->residents.end(), std::make_shared<Resident>());
    (*resident)->waitingSince.store(nanosecondsNow(), std::memory_order_relaxed);
    (*resident)->ofItsAddress = &ofAddress;  // map nodes stay put until their count is 0
    const bool fromLoopback = peer.address().is_loopback();
    connection = std::make_shared<Connection>(std::move(socket), api_, lane, gate_,
                                              std::move(address), resident, fromLoopback, metrics_);
    (*resident)->closeIfWaiting = [weak = std::weak_ptr<Connection>(connection),
                                   &lane](bool sentNothing) {
      boost::asio::post(lane.io, [weak, sentNothing] {
        if (auto open = weak.lock()) open->closeIfWaiting(sentNothing);
      });
    };
  }
  boost::asio::post(lane.io, [connection] { connection->start(); });
}

void HttpServer::drain() {
  {
    std::lock_guard lock(gate_->mutex);
    gate_->draining = true;
  }
  // Clients the kernel has already connected would be reset by the close:
  // they are taken and answered (once each) first.
  ErrorCode ec;
  acceptor_.non_blocking(true, ec);
  while (!ec) {
    Lane& lane = *lanes_[nextLane_];
    nextLane_ = (nextLane_ + 1) % lanes_.size();
    tcp::socket socket(lane.io);
    acceptor_.accept(socket, ec);
    if (!ec) admit(std::move(socket), lane);
  }
  acceptor_.close(ec);
  retryTimer_.cancel();
  std::vector<std::function<void()>> closers;
  {
    std::lock_guard lock(gate_->mutex);
    gate_->slotFreed = nullptr;
    for (const auto& [connection, closer] : gate_->closeWhenIdle) closers.push_back(closer);
  }
  for (const auto& closeWhenIdle : closers) closeWhenIdle();
}

size_t HttpServer::openConnections() const {
  std::lock_guard lock(gate_->mutex);
  return gate_->open;
}

bool HttpServer::closeOneWaiting() {
  const std::int64_t now = nanosecondsNow();
  const std::int64_t slowSince =
      now - std::chrono::duration_cast<std::chrono::nanoseconds>(kSlowHead).count();
  const std::int64_t freshSince =
      now - std::chrono::duration_cast<std::chrono::nanoseconds>(kJustConnected).count();
  struct Candidate {
    Resident* resident = nullptr;
    size_t ofItsAddress = 0;
    bool sentNothing = false;
    std::int64_t since = 0;
    // Whether this one should go before `other`.
    bool before(const Candidate& other) const {
      if (!other.resident) return true;
      if (ofItsAddress != other.ofItsAddress) return ofItsAddress > other.ofItsAddress;
      if (sentNothing != other.sentNothing) return sentNothing;
      return since < other.since;
    }
  };
  Candidate chosen;
  for (const auto& resident : gate_->residents) {
    const std::int64_t since = resident->waitingSince.load(std::memory_order_relaxed);
    if (since == 0 || resident->closing.load(std::memory_order_relaxed)) continue;
    Candidate candidate{resident.get(), *resident->ofItsAddress,
                        !resident->headBegun.load(std::memory_order_relaxed), since};
    const bool spared = candidate.sentNothing
                            ? since > freshSince
                            : since > slowSince && candidate.ofItsAddress <= kFewConnections;
    if (!spared && candidate.before(chosen)) chosen = candidate;
  }
  if (!chosen.resident) return false;
  chosen.resident->closing.store(true, std::memory_order_relaxed);
  chosen.resident->closeIfWaiting(chosen.sentNothing);
  return true;
}

void HttpServer::retryAcceptLater() {
  retryDelay_ = std::clamp(retryDelay_ * 2, std::chrono::milliseconds(kFirstAcceptRetry),
                           std::chrono::milliseconds(kLongestAcceptRetry));
  retryTimer_.expires_after(retryDelay_);
  retryTimer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) accept();
  });
}

size_t raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? size_t(1) << 20 : static_cast<size_t>(limit.rlim_cur);
}

}  // namespace tulva::service
