#include "http_server.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

namespace tulva::service {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

namespace {

constexpr size_t kFormBodyLimit = 1 << 20;    // forms are small; anything bigger is refused
constexpr size_t kUploadBodyLimit = 8 << 20;  // pictures
constexpr auto kIdleTimeout = std::chrono::seconds(30);

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, Api& api) : stream_(std::move(socket)), api_(api) {}

  void start() { readHeader(); }

 private:
  void readHeader() {
    parser_.emplace();
    parser_->header_limit(8 * 1024);
    // The parser checks a declared length against the limit as soon as the
    // header is complete; the limit per endpoint is applied in onHeader.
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
    bool upload = header.target().starts_with("/api/streamer/upload_image");
    if (!upload) {
      auto declared = parser_->content_length();
      if (declared && *declared > kFormBodyLimit) return refuseTooLarge();
      parser_->body_limit(kFormBodyLimit);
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
    auto& req = parser_->get();
    method_ = std::string(req.method_string());
    std::string target(req.target());
    auto queryStart = target.find('?');
    path_ = target.substr(0, queryStart);
    keepAlive_ = req.keep_alive();
    if (ec == http::error::body_limit) return refuseTooLarge();
    if (ec) return close(ec);

    HttpRequest request;
    request.method = method_;
    request.path = path_;
    if (queryStart != std::string::npos) {
      auto query = Form::parse(std::string_view(target).substr(queryStart + 1));
      if (!query) return send(HttpReply::plain(400, "bad query"));
      request.query = std::move(*query);
    }
    request.body = std::move(req.body());
    request.contentType = std::string(req[http::field::content_type]);
    if (auto it = req.find(http::field::authorization); it != req.end()) {
      request.authorization = std::string(it->value());
    }
    if (auto it = req.find("X-Admin-Key"); it != req.end())
      request.adminKey = std::string(it->value());
    beast::error_code peerEc;
    auto peer = stream_.socket().remote_endpoint(peerEc);
    request.fromLoopback = !peerEc && peer.address().is_loopback();

    api_.handle(std::move(request),
                [self = shared_from_this()](HttpReply reply) { self->send(std::move(reply)); });
  }

  void refuseTooLarge() {
    const auto& header = parser_->get();
    method_ = std::string(header.method_string());
    std::string target(header.target());
    path_ = target.substr(0, target.find('?'));
    keepAlive_ = false;
    drainBeforeClose_ = true;
    send(HttpReply::plain(413, "body too large"));
  }

  void send(HttpReply reply) {
    auto elapsed =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_);
    // One line per request; the path is logged without its query so that no
    // token, session or watcher token reaches the log.
    std::clog << method_ << ' ' << path_ << ' ' << reply.envelopeStatus << ' ' << reply.httpStatus
              << ' ' << static_cast<long long>(elapsed.count() * 1000) / 1000.0 << "ms\n";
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
  // and the client may then lose the 413 it has not read yet. So stop
  // sending, read what is still coming (bounded in time and size), then close.
  void drain() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    drainBuffer_.resize(64 * 1024);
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
  std::string method_;
  std::string path_;
  bool keepAlive_ = false;
  bool drainBeforeClose_ = false;
  std::vector<char> drainBuffer_;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace

HttpServer::HttpServer(boost::asio::io_context& io, Api& api, const std::string& address,
                       unsigned short port)
    : io_(io), api_(api), acceptor_(io) {
  tcp::endpoint endpoint(boost::asio::ip::make_address(address), port);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(tcp::acceptor::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(boost::asio::socket_base::max_listen_connections);
}

void HttpServer::accept() {
  acceptor_.async_accept(io_, [this](beast::error_code ec, tcp::socket socket) {
    if (!ec) std::make_shared<Connection>(std::move(socket), api_)->start();
    if (acceptor_.is_open()) accept();
  });
}

}  // namespace tulva::service
