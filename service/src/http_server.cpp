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

constexpr auto kIdleTimeout = std::chrono::seconds(30);
// How long and how much a refused request's client may go on sending before
// the connection closes: enough for one that sent a few megabytes beyond the
// upload limit to finish and read its answer.
constexpr auto kDrainTimeout = std::chrono::seconds(2);
constexpr size_t kDrainLimit = 4 * kUploadBodyLimit;
// After a failed accept (out of descriptors, most often) the loop waits this
// long, doubling up to the maximum, instead of retrying at once and spinning.
constexpr auto kFirstAcceptRetry = std::chrono::milliseconds(10);
constexpr auto kLongestAcceptRetry = std::chrono::milliseconds(500);
// Room asked for with each read: a few requests' worth, or a large slice of a body.
constexpr size_t kReadSize = 4096;
constexpr size_t kBodyReadSize = 64 * 1024;

// Reserves `amount` of `counter` without going beyond `limit`.
bool reserve(std::atomic<size_t>& counter, size_t amount, size_t limit) {
  size_t current = counter.load(std::memory_order_relaxed);
  do {
    if (current + amount > limit) return false;
  } while (!counter.compare_exchange_weak(current, current + amount, std::memory_order_relaxed));
  return true;
}

// Holds one of the server's connection slots for as long as a connection lives.
class Slot {
 public:
  explicit Slot(std::shared_ptr<HttpServer::Gate> gate) : gate_(std::move(gate)) {
    std::lock_guard lock(gate_->mutex);
    ++gate_->open;
  }
  ~Slot() {
    releaseBody();
    std::function<void()> freed;
    {
      std::lock_guard lock(gate_->mutex);
      --gate_->open;
      freed = std::exchange(gate_->slotFreed, nullptr);
    }
    if (freed) freed();
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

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
             RequestMetrics& requests)
      : socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        api_(api),
        lane_(lane),
        gate_(gate),
        slot_(std::move(gate)),
        requests_(requests) {}
  ~Connection() {
    std::lock_guard lock(gate_->mutex);
    gate_->closeWhenIdle.erase(this);
  }

  void start() {
    ErrorCode ec;
    const auto peer = socket_.remote_endpoint(ec);
    fromLoopback_ = !ec && peer.address().is_loopback();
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

 private:
  // What the bytes that arrive next are for.
  enum class Phase { Head, Body, Handling, Writing, Draining };

  void readHead() {
    phase_ = Phase::Head;
    if (draining() && answered_ && in_.size() == 0) return close();
    setDeadline(Clock::now() + kIdleTimeout);
    parseHead();
  }

  bool draining() const { return gate_->draining.load(std::memory_order_relaxed); }
  // A connection between requests closes; one in the middle of a request, or
  // not yet at its first, answers it first, with "Connection: close".
  void closeIfIdle() {
    if (answered_ && phase_ == Phase::Head && in_.size() == 0) close();
  }

  void parseHead() {
    http1::RequestHead head;
    switch (http1::parseHead(in_.data(), head)) {
      case http1::Parse::Incomplete:
        return receive(kReadSize);
      case http1::Parse::Done:
        return onHead(head);
      case http1::Parse::Malformed:
      case http1::Parse::TooLarge:
        return close();
    }
  }

  void onHead(const http1::RequestHead& head) {
    started_ = Clock::now();
    requestId_ = nextRequestId();
    withSession_ = head.authorization.has_value();
    method_.assign(head.method);
    const size_t queryStart = head.target.find('?');
    path_.assign(head.target.substr(0, queryStart));
    if (head.contentLength && *head.contentLength > kUploadBodyLimit) return refuseTooLarge();
    keepAlive_ = head.keepAlive;
    request_ = {};
    request_.method = method_;
    request_.path = path_;
    if (queryStart != std::string_view::npos) {
      auto query = Form::parse(head.target.substr(queryStart + 1));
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
    in_.consume(head.size);
    bodyLeft_ = head.contentLength.value_or(0);
    if (head.chunked)
      chunks_.emplace(admission.bodyLimit);
    else
      chunks_.reset();
    request_.body.reserve(bodyLeft_);

    // Clients such as curl hold a larger body back until the server agrees.
    if (head.expectContinue) {
      phase_ = Phase::Writing;
      setDeadline(Clock::now() + kIdleTimeout);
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
    setDeadline(Clock::now() + kIdleTimeout);
    parseBody();
  }

  void parseBody() {
    if (chunks_) {
      size_t used = 0;
      const http1::Parse step = chunks_->feed(in_.data(), request_.body, used);
      in_.consume(used);
      switch (step) {
        case http1::Parse::Incomplete:
          return receive(kReadSize);
        case http1::Parse::Done:
          return onRequest();
        case http1::Parse::TooLarge:
          return refuseTooLarge();
        case http1::Parse::Malformed:
          return close();
      }
    }
    const size_t take = static_cast<size_t>(std::min<std::uint64_t>(bodyLeft_, in_.size()));
    request_.body.append(in_.data().substr(0, take));
    in_.consume(take);
    bodyLeft_ -= take;
    if (bodyLeft_ == 0) return onRequest();
    receive(static_cast<size_t>(std::min<std::uint64_t>(bodyLeft_, kBodyReadSize)));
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
    const auto route = requests_.classify(path_, withSession_);
    requests_.observe(route.route, reply.httpStatus, reply.envelopeStatus, elapsed.count());
    RequestLog::ofThisThread().add(
        lane_.io, {requestId_, method_, path_, route.label, route.caller, reply.httpStatus,
                   reply.envelopeStatus, elapsed.count()});
    if (draining()) keepAlive_ = false;
    answered_ = true;
    reply_ = std::move(reply);
    responseHead_.clear();
    http1::appendResponseHead(responseHead_, reply_.httpStatus, reply_.contentType,
                              reply_.body.size(), keepAlive_, requestId_);
    phase_ = Phase::Writing;
    setDeadline(Clock::now() + kIdleTimeout);
    const std::array<boost::asio::const_buffer, 2> response = {boost::asio::buffer(responseHead_),
                                                               boost::asio::buffer(reply_.body)};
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
  RequestMetrics& requests_;
  bool fromLoopback_ = false;
  InputBuffer in_;
  Phase phase_ = Phase::Head;
  // The request being read: its head's method and path stay for the log line.
  std::string requestId_;
  bool withSession_ = false;
  bool answered_ = false;  // a request was answered on this connection
  std::string method_;
  std::string path_;
  HttpRequest request_;
  std::uint64_t bodyLeft_ = 0;
  std::optional<http1::ChunkedBody> chunks_;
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
                       RequestMetrics& requests)
    : io_(io),
      api_(api),
      requests_(requests),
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
  {
    std::lock_guard lock(gate_->mutex);
    if (gate_->open >= gate_->limits.maxConnections) {
      // Full: new clients wait in the listen queue until a connection closes.
      gate_->slotFreed = [this] {
        boost::asio::post(io_, [this] { accept(); });
      };
      return;
    }
  }
  Lane& lane = *lanes_[nextLane_];
  nextLane_ = (nextLane_ + 1) % lanes_.size();
  // The socket belongs to the lane's loop from the start.
  acceptor_.async_accept(lane.io, [this, &lane](const ErrorCode& ec, tcp::socket socket) {
    if (!acceptor_.is_open() || ec == boost::asio::error::operation_aborted) return;
    if (ec) return retryAcceptLater();
    retryDelay_ = std::chrono::milliseconds(0);
    serve(lane, std::move(socket));
    accept();
  });
}

void HttpServer::serve(Lane& lane, tcp::socket socket) {
  auto connection = std::make_shared<Connection>(std::move(socket), api_, lane, gate_, requests_);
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
    if (!ec) serve(lane, std::move(socket));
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
