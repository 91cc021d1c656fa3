#include "http_server.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace tulva::service {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

namespace {

constexpr auto kIdleTimeout = std::chrono::seconds(30);
// After a failed accept (out of descriptors, most often) the loop waits this
// long, doubling up to the maximum, instead of retrying at once and spinning.
constexpr auto kFirstAcceptRetry = std::chrono::milliseconds(10);
constexpr auto kLongestAcceptRetry = std::chrono::milliseconds(500);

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
    std::lock_guard lock(gate_->mutex);
    const auto& limits = gate_->limits;
    if (gate_->bodyBytes + bytes > limits.bodyMemory) return false;
    if (upload && gate_->uploads >= limits.maxUploads) return false;
    gate_->bodyBytes += bytes;
    gate_->uploads += upload;
    bodyBytes_ = bytes;
    upload_ = upload;
    return true;
  }
  void releaseBody() {
    if (bodyBytes_ == 0 && !upload_) return;
    std::lock_guard lock(gate_->mutex);
    gate_->bodyBytes -= bodyBytes_;
    gate_->uploads -= upload_;
    bodyBytes_ = 0;
    upload_ = false;
  }

 private:
  std::shared_ptr<HttpServer::Gate> gate_;
  size_t bodyBytes_ = 0;
  bool upload_ = false;
};

// One line per request, written whole with one call, so lines from several
// lanes never interleave and logging costs one system call. The path is logged
// without its query so that no token, session or watcher token reaches the log.
void logRequest(const HttpRequest& request, const HttpReply& reply, double elapsedMs) {
  char tail[96];
  const int tailSize = std::snprintf(tail, sizeof tail, " %d %d %.3fms\n", reply.envelopeStatus,
                                     reply.httpStatus, elapsedMs);
  std::string line;
  line.reserve(request.method.size() + request.path.size() + 2 + sizeof tail);
  line.append(request.method).append(" ").append(request.path);
  line.append(tail, static_cast<size_t>(std::max(tailSize, 0)));
  for (size_t written = 0; written < line.size();) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
    if (n <= 0) break;  // a log that cannot be written never holds up a request
    written += static_cast<size_t>(n);
  }
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, Api& api, Lane& lane, std::shared_ptr<HttpServer::Gate> gate)
      : stream_(std::move(socket)), api_(api), lane_(lane), slot_(std::move(gate)) {}

  void start() { readHeader(); }

 private:
  void readHeader() {
    parser_.emplace();
    parser_->header_limit(8 * 1024);
    // The parser checks a declared length against the limit as soon as the
    // header is complete; the limit of the request's route is applied in onHeader.
    parser_->body_limit(kUploadBodyLimit);
    stream_.expires_after(kIdleTimeout);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->onHeader(ec); });
  }

  void onHeader(beast::error_code ec) {
    started_ = std::chrono::steady_clock::now();
    if (ec == http::error::body_limit) return refuseTooLarge();
    if (ec) return close(ec);
    const auto& header = parser_->get();
    request_ = {};
    request_.method = std::string(header.method_string());
    std::string target(header.target());
    auto queryStart = target.find('?');
    request_.path = target.substr(0, queryStart);
    keepAlive_ = header.keep_alive();
    if (queryStart != std::string::npos) {
      auto query = Form::parse(std::string_view(target).substr(queryStart + 1));
      if (!query) return refuseBeforeBody(HttpReply::plain(400, "bad query"));
      request_.query = std::move(*query);
    }
    request_.contentType = std::string(header[http::field::content_type]);
    if (auto it = header.find(http::field::authorization); it != header.end()) {
      request_.authorization = std::string(it->value());
    }
    if (auto it = header.find("X-Admin-Key"); it != header.end()) {
      request_.adminKey = std::string(it->value());
    }
    beast::error_code peerEc;
    auto peer = stream_.socket().remote_endpoint(peerEc);
    request_.fromLoopback = !peerEc && peer.address().is_loopback();

    Admission admission = api_.admit(lane_, request_);
    if (admission.refusal) return refuseBeforeBody(std::move(*admission.refusal));
    auto declared = parser_->content_length();
    if (declared && *declared > admission.bodyLimit) return refuseTooLarge();
    parser_->body_limit(admission.bodyLimit);
    // A chunked body may grow to the route's limit; room for that is kept.
    const size_t bodyBytes = declared             ? static_cast<size_t>(*declared)
                             : parser_->chunked() ? admission.bodyLimit
                                                  : 0;
    if (!slot_.reserveBody(bodyBytes, admission.largeBody)) {
      return refuseBeforeBody(HttpReply::plain(503, "busy, try again"));
    }

    // Clients such as curl hold a larger body back until the server agrees.
    if (beast::iequals(header[http::field::expect], "100-continue")) {
      auto interim =
          std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
      stream_.expires_after(kIdleTimeout);
      return http::async_write(
          stream_, *interim,
          [self = shared_from_this(), interim](beast::error_code writeEc, size_t) {
            if (writeEc) return self->close(writeEc);
            self->readBody();
          });
    }
    readBody();
  }

  void readBody() {
    stream_.expires_after(kIdleTimeout);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code readEc, size_t) { self->onRequest(readEc); });
  }

  void onRequest(beast::error_code ec) {
    if (ec == http::error::body_limit) return refuseTooLarge();
    if (ec) return close(ec);
    HttpRequest request = request_;  // request_ keeps the method and path for the log line
    request.body = std::move(parser_->get().body());
    api_.handle(lane_, std::move(request),
                [self = shared_from_this()](HttpReply reply) { self->send(std::move(reply)); });
  }

  void refuseTooLarge() {
    const auto& header = parser_->get();
    request_.method = std::string(header.method_string());
    std::string target(header.target());
    request_.path = target.substr(0, target.find('?'));
    refuseBeforeBody(HttpReply::plain(413, "body too large"));
  }

  // Answers without reading the body, then closes: what the client still
  // sends is read and dropped (see drain), never kept.
  void refuseBeforeBody(HttpReply reply) {
    keepAlive_ = false;
    drainBeforeClose_ = true;
    send(std::move(reply));
  }

  void send(HttpReply reply) {
    slot_.releaseBody();
    auto elapsed =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_);
    logRequest(request_, reply, elapsed.count());
    auto response = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(reply.httpStatus), 11);
    response->set(http::field::server, "tulva-service");
    response->set(http::field::content_type, reply.contentType);
    response->set(http::field::cache_control, "no-store");
    response->keep_alive(keepAlive_);
    response->body() = std::move(reply.body);
    response->prepare_payload();
    stream_.expires_after(kIdleTimeout);
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response](beast::error_code ec, size_t) {
                        if (ec) return self->close(ec);
                        if (self->drainBeforeClose_) return self->drain();
                        if (!self->keepAlive_) return self->close({});
                        self->readHeader();
                      });
  }

  // Closing a socket with unread input makes the kernel reset the connection,
  // and the client may then lose the answer it has not read yet. So stop
  // sending, read what is still coming (bounded in time and size), then close.
  void drain() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    buffer_.clear();
    buffer_.shrink_to_fit();
    drainBuffer_.resize(16 * 1024);
    stream_.expires_after(std::chrono::seconds(2));
    readAndDiscard(0);
  }

  void readAndDiscard(size_t total) {
    stream_.async_read_some(boost::asio::buffer(drainBuffer_),
                            [self = shared_from_this(), total](beast::error_code ec, size_t n) {
                              if (ec || total + n > kUploadBodyLimit) return self->close(ec);
                              self->readAndDiscard(total + n);
                            });
  }

  void close(beast::error_code) {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Api& api_;
  Lane& lane_;
  Slot slot_;
  HttpRequest request_;
  bool keepAlive_ = false;
  bool drainBeforeClose_ = false;
  std::vector<char> drainBuffer_;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace

HttpServer::HttpServer(boost::asio::io_context& io, Api& api, const std::string& address,
                       unsigned short port, HttpLimits limits, std::vector<Lane*> lanes)
    : io_(io),
      api_(api),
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
}

// Connections may outlive the server while the loop shuts down; they must not
// call back into it then.
HttpServer::~HttpServer() {
  std::lock_guard lock(gate_->mutex);
  gate_->slotFreed = nullptr;
}

void HttpServer::accept() {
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
  acceptor_.async_accept(lane.io, [this, &lane](beast::error_code ec, tcp::socket socket) {
    if (!acceptor_.is_open() || ec == boost::asio::error::operation_aborted) return;
    if (ec) return retryAcceptLater();
    retryDelay_ = std::chrono::milliseconds(0);
    auto connection = std::make_shared<Connection>(std::move(socket), api_, lane, gate_);
    boost::asio::post(lane.io, [connection] { connection->start(); });
    accept();
  });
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
