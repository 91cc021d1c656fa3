/*
 * Carries one HTTP/1.1 request from address to outcome as a chain of asynchronous steps: start
 * checks the address, fills the request and connects, and each completion handler begins the next
 * step. The pending operation holds a shared pointer to the exchange, which keeps it alive without
 * an owner elsewhere. A response of any HTTP status ends in onRead, while a bad address or a
 * failed step ends in finish, so done is called once.
 */
#include "http_client.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>

#include "form_encoding.h"

namespace tulva::rig {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

namespace {

class Exchange : public std::enable_shared_from_this<Exchange> {
 public:
  Exchange(boost::asio::io_context& io, HttpCall call, std::function<void(HttpOutcome)> done)
      : stream_(io), call_(std::move(call)), done_(std::move(done)) {}

  void start() {
    auto url = parseUrl(call_.url);
    if (!url) return finish("not an http address: " + call_.url);
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address(url->host, ec);
    if (ec) return finish("the rig reaches IP literals only: " + url->host);
    unsigned long port = 0;
    // std::stoul throws on text that does not begin with a number and on values too large for it;
    // both become an ordinary error outcome here.
    try {
      port = std::stoul(url->port);
    } catch (...) {
      return finish("bad port in " + call_.url);
    }
    request_.version(11);
    request_.method_string(call_.method);
    request_.target(url->target);
    request_.set(http::field::host, url->host + ":" + url->port);
    request_.set(http::field::user_agent, "tulva-rig");
    // Set after the two defaults, so a caller's Host or User-Agent replaces the one above.
    for (const auto& [name, value] : call_.headers) request_.set(name, value);
    request_.body() = std::move(call_.body);
    // Derives Content-Length from the body, so it has to follow the line that fills it.
    request_.prepare_payload();
    // The deadline is restarted for connect, write and read separately: with the default 10000 ms,
    // a slow exchange may last close to 30 s.
    stream_.expires_after(call_.timeout);
    stream_.async_connect(tcp::endpoint(address, static_cast<unsigned short>(port)),
                          [self = shared_from_this()](beast::error_code e) { self->onConnect(e); });
  }

 private:
  void onConnect(beast::error_code ec) {
    if (ec) return finish("connect: " + ec.message());
    stream_.expires_after(call_.timeout);
    http::async_write(stream_, request_, [self = shared_from_this()](beast::error_code e, size_t) {
      self->onWrite(e);
    });
  }

  void onWrite(beast::error_code ec) {
    if (ec) return finish("write: " + ec.message());
    // A response body above 16 MiB makes the read fail, and the caller gets an error outcome.
    parser_.body_limit(16 * 1024 * 1024);
    stream_.expires_after(call_.timeout);
    http::async_read(stream_, buffer_, parser_,
                     [self = shared_from_this()](beast::error_code e, size_t) { self->onRead(e); });
  }

  void onRead(beast::error_code ec) {
    if (ec) return finish("read: " + ec.message());
    HttpOutcome outcome;
    outcome.transferred = true;
    outcome.status = static_cast<int>(parser_.get().result_int());
    outcome.body = std::move(parser_.get().body());
    // The response is complete by now, so a failing shutdown changes nothing for the caller.
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    done_(std::move(outcome));
  }

  void finish(std::string error) {
    HttpOutcome outcome;
    outcome.error = std::move(error);
    // Never from inside the call that started the exchange: the caller's
    // completion may touch state it is still setting up.
    boost::asio::post(stream_.get_executor(),
                      [done = std::move(done_), outcome = std::move(outcome)] { done(outcome); });
  }

  beast::tcp_stream stream_;
  HttpCall call_;
  std::function<void(HttpOutcome)> done_;
  http::request<http::string_body> request_;
  http::response_parser<http::string_body> parser_;
  beast::flat_buffer buffer_;
};

}  // namespace

void httpCall(boost::asio::io_context& io, HttpCall call, std::function<void(HttpOutcome)> done) {
  std::make_shared<Exchange>(io, std::move(call), std::move(done))->start();
}

}  // namespace tulva::rig
