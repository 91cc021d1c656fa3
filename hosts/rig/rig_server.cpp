/*
 * Accepts TCP connections and serves each as plain HTTP files from the web directory or, after an
 * upgrade on /ws, as a WebSocket to a browser tab. RigServer starts an HttpSession per connection;
 * the session checks Host and Origin, answers requests in a loop, and on an upgrade gives its
 * socket to a BrowserConnection. Both live through the shared pointer held by their pending
 * callbacks, so returning without starting another operation ends them. BrowserConnection writes
 * one queued message at a time and replaces scene updates with a resync when the tab falls behind.
 */
#include "rig_server.h"

#include <algorithm>
#include <boost/beast/http.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

namespace tulva::rig {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

namespace {

// Beyond this many waiting messages a tab is treated as stuck: scene updates
// are dropped and replaced by one snapshot per phone once it catches up.
constexpr std::size_t kQueueLimit = 512;

std::string contentType(const std::string& path) {
  auto ends = [&](const char* suffix) {
    return path.ends_with(suffix);
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js") || ends(".mjs")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".json")) return "application/json";
  return "application/octet-stream";
}

// Only plain relative names under the web directory: no "..", no odd bytes.
bool safeWebPath(const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  for (char c : path) {
    // A percent sign is refused and targets are not decoded, so a file with a space in its name
    // cannot be served.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '/' || c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  // The caller cuts one leading slash, so "//a" would otherwise become the absolute path "/a" and
  // replace the web directory when joined.
  return path.find("..") == std::string::npos && path.find("//") == std::string::npos;
}

// The rig drives phones and holds the service's admin key, so only the page
// it serves may talk to it: the Host header must name a loopback address
// (a rebound DNS name does not), and a browser's WebSocket must come from
// that same origin (another site open in the same browser may not).
bool loopbackHost(std::string_view host) {
  for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
    // The character after the name must be a colon or the end: "localhost:8300" passes,
    // "localhost.example" does not.
    if (host == name ||
        (host.starts_with(name) && host.size() > name.size() && host[name.size()] == ':')) {
      return true;
    }
  }
  return false;
}

bool trustedRequest(const http::request<http::string_body>& request, bool upgrade) {
  const std::string_view host = request[http::field::host];
  if (!loopbackHost(host)) return false;
  if (!upgrade) return true;
  const std::string_view origin = request[http::field::origin];
  return origin.empty() || origin == "http://" + std::string(host);
}

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, const std::string& webDir, const BrowserHandlers& handlers)
      : stream_(std::move(socket)), webDir_(webDir), handlers_(handlers) {}

  void start() { read(); }

 private:
  void read() {
    // A parser reads one message only, so each request on a kept-alive connection needs a new one.
    // buffer_ is kept, as it may already hold the start of the next request.
    parser_.emplace();
    parser_->body_limit(64 * 1024);
    stream_.expires_after(std::chrono::seconds(30));
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
  }

  void onRead(beast::error_code ec) {
    if (ec) return;
    auto request = parser_->release();
    const bool upgrade = websocket::is_upgrade(request);
    if (!trustedRequest(request, upgrade)) return refuse(request);
    if (upgrade) {
      // No reply is sent for an upgrade elsewhere; the session simply ends and its socket closes
      // with it.
      if (request.target() != "/ws") return;
      // The 30 second limit belongs to plain HTTP; the WebSocket gets its own timeouts in accept.
      stream_.expires_never();
      // Scene changes are many small frames: each goes out at once instead
      // of waiting for the acknowledgement of the one before.
      beast::error_code noDelayError;
      stream_.socket().set_option(tcp::no_delay(true), noDelayError);
      auto connection = std::make_shared<BrowserConnection>(stream_.release_socket(), handlers_);
      connection->accept(std::move(request));
      return;
    }
    respond(request);
  }

  void refuse(const http::request<http::string_body>& request) {
    auto response = std::make_shared<http::response<http::string_body>>(http::status::forbidden,
                                                                        request.version());
    response->set(http::field::content_type, "text/plain; charset=utf-8");
    response->body() = "the rig answers its own page on loopback only\n";
    response->keep_alive(false);
    response->prepare_payload();
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response](beast::error_code, std::size_t) {
                        beast::error_code ignored;
                        self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
                      });
  }

  void respond(const http::request<http::string_body>& request) {
    std::string target(request.target());
    target = target.substr(0, target.find('?'));
    if (target == "/") target = "/index.html";
    auto response = std::make_shared<http::response<http::string_body>>();
    response->version(request.version());
    response->keep_alive(request.keep_alive());
    response->set(http::field::server, "tulva-rig");
    response->set(http::field::cache_control, "no-store");
    // The leading slash is removed because joining an absolute path would discard webDir_. The
    // path is only opened after the checks below.
    const std::filesystem::path file = std::filesystem::path(webDir_) / target.substr(1);
    // Only plain files are served: a directory would open as a stream that
    // reads as nothing. A stream never opened tests true, so is_open() it is.
    std::error_code fileError;
    std::ifstream in;
    if (safeWebPath(target) && std::filesystem::is_regular_file(file, fileError)) {
      in.open(file, std::ios::binary);
    }
    if (request.method() != http::verb::get) {
      response->result(http::status::method_not_allowed);
      response->set(http::field::allow, "GET");
      response->set(http::field::content_type, "text/plain; charset=utf-8");
      response->body() = "the rig serves its page by GET only\n";
    } else if (in.is_open()) {
      std::ostringstream body;
      body << in.rdbuf();
      response->result(http::status::ok);
      response->set(http::field::content_type, contentType(target));
      response->body() = body.str();
    } else {
      response->result(http::status::not_found);
      response->set(http::field::content_type, "text/plain; charset=utf-8");
      response->body() = "not found\n";
    }
    // Sets the content length from the finished body, so it has to follow every branch above.
    response->prepare_payload();
    stream_.expires_after(std::chrono::seconds(30));
    // The callback holds the response because the write reads from it until it completes.
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
                        if (ec || !response->keep_alive()) {
                          beast::error_code ignored;
                          self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
                          return;
                        }
                        self->read();
                      });
  }

  beast::tcp_stream stream_;
  // This and handlers_ refer to members of RigServer, so the server must outlive its sessions.
  const std::string& webDir_;
  const BrowserHandlers& handlers_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

}  // namespace

BrowserConnection::BrowserConnection(tcp::socket socket, const BrowserHandlers& handlers)
    : ws_(std::move(socket)), handlers_(handlers) {}

void BrowserConnection::accept(http::request<http::string_body> request) {
  ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws_.read_message_max(32 * 1024 * 1024);  // picked pictures travel inline
  ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
    if (ec) return;
    // Set before the opened handler runs, since send ignores everything while open_ is false and
    // the handler may want to send at once.
    self->open_ = true;
    if (self->handlers_.opened) self->handlers_.opened(self);
    self->read();
  });
}

void BrowserConnection::read() {
  ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    // The closed handler is called from here alone, and only if opened came first. A failed write
    // or a call to close therefore reaches it through the pending read ending with an error.
    if (ec) {
      if (self->open_) {
        self->open_ = false;
        if (self->handlers_.closed) self->handlers_.closed(self);
      }
      return;
    }
    std::string text = beast::buffers_to_string(self->buffer_.data());
    // Each read appends to the buffer, so leaving the old bytes would put this message in front of
    // the next one.
    self->buffer_.consume(self->buffer_.size());
    if (self->handlers_.message) self->handlers_.message(self, text);
    self->read();
  });
}

void BrowserConnection::send(std::string text, bool sceneUpdate) {
  if (!open_) return;
  if (sceneUpdate) {
    if (needsResync_) return;  // a snapshot follows anyway
    // With 512 entries waiting, 500 of them scene updates including the one being written, 13
    // remain: that one and the 12 others. The new update is dropped as well.
    if (queue_.size() >= kQueueLimit) {
      // The message being written stays; every other scene update goes.
      auto first = queue_.begin();
      // The write under way reads straight from the front entry's text, so that entry must stay
      // until its callback pops it.
      if (writing_ && first != queue_.end()) ++first;
      queue_.erase(
          std::remove_if(first, queue_.end(), [](const Outgoing& o) { return o.sceneUpdate; }),
          queue_.end());
      needsResync_ = true;
      return;
    }
  }
  // Messages that are not scene updates are queued whatever the length, since no snapshot would
  // replace them.
  queue_.push_back({std::move(text), sceneUpdate});
  if (!writing_) writeNext();
}

void BrowserConnection::writeNext() {
  if (queue_.empty()) {
    // Both flags are cleared before the resync handler runs: with needsResync_ still set, send
    // would drop the snapshot's scene updates, and with writing_ still set it would queue them
    // without starting a write.
    writing_ = false;
    if (needsResync_ && open_) {
      needsResync_ = false;
      if (handlers_.resync) handlers_.resync(shared_from_this());
    }
    return;
  }
  writing_ = true;
  ws_.text(true);
  // A WebSocket stream allows one write at a time, so the next begins only from this callback.
  ws_.async_write(boost::asio::buffer(queue_.front().text),
                  [self = shared_from_this()](beast::error_code ec, std::size_t) {
                    self->queue_.pop_front();
                    if (ec) {
                      self->queue_.clear();
                      self->writing_ = false;
                      return;
                    }
                    self->writeNext();
                  });
}

void BrowserConnection::close() {
  if (!open_) return;
  ws_.async_close(websocket::close_code::going_away,
                  [self = shared_from_this()](beast::error_code) {});
}

// Constructing the acceptor already binds and listens, and throws if the address is invalid or the
// port is taken. Connections are not picked up until start.
RigServer::RigServer(boost::asio::io_context& io, const std::string& address, unsigned short port,
                     std::string webDir, BrowserHandlers handlers)
    : io_(io),
      acceptor_(io, tcp::endpoint(boost::asio::ip::make_address(address), port)),
      webDir_(std::move(webDir)),
      handlers_(std::move(handlers)) {}

// Asks the socket rather than repeating the argument, so after construction with port 0 it gives
// the port the system chose.
unsigned short RigServer::port() const {
  return acceptor_.local_endpoint().port();
}

void RigServer::start() {
  acceptNext();
}

void RigServer::acceptNext() {
  acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (!ec) std::make_shared<HttpSession>(std::move(socket), webDir_, handlers_)->start();
    acceptNext();
  });
}

}  // namespace tulva::rig
