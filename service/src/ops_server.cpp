/*
 * Serves small HTTP pages with Boost.Beast, asynchronously on the caller's io_context. The
 * constructor binds and listens, start() begins accepting, and an accepted socket becomes an
 * OpsConnection that alternates between reading and responding until an error or a request without
 * keep-alive closes it. A connection is kept alive by the handler of its pending operation, and
 * its pages come from the server's Answer, called on the loop.
 */
#include "ops_server.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>

namespace tulva::service {

namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

namespace {

// A scraper or a health checker: requests read and answered one after the
// other, each within a few seconds, else the connection closes.
class OpsConnection : public std::enable_shared_from_this<OpsConnection> {
 public:
  OpsConnection(tcp::socket socket, const OpsServer::Answer& answer)
      : stream_(std::move(socket)), answer_(answer) {}

  void read() {
    // Fields of the previous request must not leak into the next one. buffer_ is kept, since it
    // may already hold the start of that next request.
    request_ = {};
    stream_.expires_after(kTimeout);
    http::async_read(stream_, buffer_, request_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       if (ec) return self->close();
                       self->respond();
                     });
  }

 private:
  static constexpr auto kTimeout = std::chrono::seconds(10);

  void respond() {
    const std::string_view target = request_.target();
    // Without a query, find gives npos and substr keeps the whole target; /metrics?x=1 becomes
    // /metrics.
    const std::string_view path = target.substr(0, target.find('?'));
    OpsServer::Page page;
    if (request_.method() != http::verb::get && request_.method() != http::verb::head) {
      page = {405, "text/plain; charset=utf-8", "method not allowed\n"};
    } else {
      page = answer_(path);
    }
    response_ = {static_cast<http::status>(page.status), request_.version()};
    response_.set(http::field::server, "tulva-service");
    response_.set(http::field::content_type, page.contentType);
    response_.set(http::field::cache_control, "no-store");
    response_.keep_alive(request_.keep_alive());
    response_.body() = std::move(page.body);
    response_.prepare_payload();
    // Cleared only after prepare_payload has set Content-Length, so HEAD reports the length GET
    // would have sent.
    if (request_.method() == http::verb::head) response_.body().clear();
    stream_.expires_after(kTimeout);
    http::async_write(stream_, response_,
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        if (ec || !self->response_.keep_alive()) return self->close();
                        self->read();
                      });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  // Caps the bytes buffered at once: a request header that does not fit fails the read, and the
  // connection closes without an answer.
  beast::flat_buffer buffer_{8192};
  http::request<http::string_body> request_;
  http::response<http::string_body> response_;
  // Refers to the server's own function, so the server must outlive connections that may still
  // respond.
  const OpsServer::Answer& answer_;
};

}  // namespace

OpsServer::OpsServer(boost::asio::io_context& io, const std::string& address, unsigned short port,
                     Answer answer)
    : acceptor_(io), retryTimer_(io), answer_(std::move(answer)) {
  tcp::endpoint endpoint(boost::asio::ip::make_address(address), port);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(tcp::acceptor::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen();
  // Read back from the socket, so that asking for port 0 yields the port the system picked.
  port_ = acceptor_.local_endpoint().port();
}

OpsServer::~OpsServer() {
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  retryTimer_.cancel();
}

void OpsServer::accept() {
  acceptor_.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
    // Closing the acceptor in the destructor aborts the pending accept, whose handler may run once
    // the object is gone; testing the error first leaves the members untouched then.
    if (ec == boost::asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (!ec) {
      std::make_shared<OpsConnection>(std::move(socket), answer_)->read();
      return accept();
    }
    // Out of descriptors, most often: try again in a moment instead of spinning.
    retryTimer_.expires_after(std::chrono::milliseconds(100));
    retryTimer_.async_wait([this](const boost::system::error_code& waited) {
      if (!waited) accept();
    });
  });
}

}  // namespace tulva::service
