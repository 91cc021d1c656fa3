// Fuzz target: the service's HTTP server as a client meets it, over a real
// loopback connection, on a fresh copy of the seeded database. One input is
// what one client sends on one connection: either raw bytes, or one to
// three requests built from pieces (any method, an endpoint's path or any
// target, a query that is or is not percent-encoding, headers right, wrong,
// repeated or huge, a declared length that lies, a chunked body with chunk
// sizes of any kind, "Expect: 100-continue", a session of the seed or not).
// The client then stops sending and reads until the server closes.
//
// Whatever was sent: the server answers and closes within the time limit,
// everything it sends parses as HTTP responses, none is a server error
// (one client never fills the server, so not even a 503 "busy"), and no
// envelope carries the internal error.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/service_harness.h"
#include "http_server.h"
#include "request_log.h"

namespace tulva::fuzz {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

const char* const kMethods[] = {"GET", "POST", "PUT", "HEAD", "DELETE", "OPTIONS", "P\x01ST", ""};
const char* const kHeaders[] = {"Content-Type",  "Content-Length", "Transfer-Encoding",
                                "Authorization", "X-Admin-Key",    "Expect",
                                "Connection",    "Host",           "Content-Length"};

class RequestWriter {
 public:
  RequestWriter(ByteReader& in, const Accounts& accounts) : in_(in), accounts_(accounts) {
    for (const auto& endpoint : service::Api::endpoints()) paths_.emplace_back(endpoint.path);
    paths_.push_back("/cdn/tags/" + accounts.ids.front() + ".json");
    paths_.push_back("/cdn/assets/../../etc/passwd");
    paths_.push_back("/track/v4/va.gif");
    paths_.push_back("/");
  }

  std::string request() {
    const std::string method = kMethods[in_.pick(sizeof kMethods / sizeof kMethods[0])];
    std::string target = in_.pick(8) == 0 ? in_.rawText(80) : paths_[in_.pick(paths_.size())];
    if (in_.flag()) {
      target += "?" + query();
    }
    std::string out = method + " " + target + (in_.pick(8) == 0 ? " HTTP/1.0" : " HTTP/1.1");
    out += "\r\nHost: 127.0.0.1\r\n";
    const std::string body = in_.pick(4) == 0 ? in_.rawText(600) : form();
    bool lengthGiven = false;
    const std::size_t headers = in_.pick(6);
    for (std::size_t i = 0; i < headers; ++i) {
      const std::size_t which = in_.pick(sizeof kHeaders / sizeof kHeaders[0] + 1);
      if (which == sizeof kHeaders / sizeof kHeaders[0]) {
        out += in_.rawText(40) + "\r\n";  // a line of anything
        continue;
      }
      const std::string name = kHeaders[which];
      out += name + ": " + headerValue(name, body.size()) + "\r\n";
      lengthGiven = lengthGiven || name == "Content-Length";
    }
    const bool chunked = in_.pick(5) == 0;
    if (chunked) out += "Transfer-Encoding: chunked\r\n";
    if (!lengthGiven && !chunked && in_.pick(4) != 0) {
      out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    out += "\r\n";
    out += chunked ? chunks(body) : body;
    return out;
  }

 private:
  std::string query() {
    if (in_.pick(4) == 0) return in_.rawText(60);  // perhaps bad percent-encoding
    std::string q = "platformId=100&roomId=200";
    if (in_.flag()) q += "&uid=" + accounts_.uids[in_.pick(accounts_.uids.size())];
    if (in_.flag()) {
      q += "&streamer_token=" + accounts_.streamerTokens[in_.pick(accounts_.streamerTokens.size())];
    }
    return q;
  }

  std::string form() {
    std::string body;
    const std::size_t n = in_.pick(5);
    for (std::size_t i = 0; i < n; ++i) {
      static const char* const kNames[] = {"uid", "_id", "platformId", "roomId", "t", "title"};
      const std::string name = kNames[in_.pick(6)];
      const std::string value = in_.rawText(30);
      body += (body.empty() ? "" : "&") + name + "=" + service::percentEncode(value);
    }
    return body;
  }

  std::string headerValue(const std::string& name, std::size_t bodySize) {
    if (name == "Content-Length") {
      static const char* const kLengths[] = {
          "0", "-1", "18446744073709551616", "9999999999", "1 2", "", "8388609", "1048577"};
      const std::size_t pick = in_.pick(10);
      if (pick < 8) return kLengths[pick];
      return std::to_string(bodySize + (pick == 8 ? 1 : 0));
    }
    if (name == "Authorization") {
      const std::size_t who = in_.pick(accounts_.sessions.size() + 2);
      if (who < accounts_.sessions.size()) return accounts_.sessions[who];
      return who == accounts_.sessions.size() ? "Session " + in_.text(10) : in_.rawText(30);
    }
    if (name == "X-Admin-Key") return in_.flag() ? kFuzzAdminKey : in_.text(8);
    if (name == "Expect") return in_.flag() ? "100-continue" : in_.text(6);
    if (name == "Transfer-Encoding") return in_.flag() ? "chunked" : in_.text(6);
    if (name == "Connection") return in_.flag() ? "close" : "keep-alive";
    if (name == "Content-Type") {
      return in_.flag() ? "multipart/form-data; boundary=" + in_.text(8)
                        : "application/x-www-form-urlencoded";
    }
    if (in_.pick(6) == 0) return std::string(9000, 'h');  // beyond the header limit
    return in_.text(20);
  }

  std::string chunks(const std::string& body) {
    std::string out;
    std::size_t at = 0;
    while (at < body.size()) {
      const std::size_t size = std::min(body.size() - at, 1 + in_.pick(64));
      static const char* const kSizes[] = {"ffffffffffffffffff", "-1", "zz", "0"};
      const std::size_t lie = in_.pick(16);
      char hex[32];
      std::snprintf(hex, sizeof hex, "%zx", size);
      out += (lie < 4 ? kSizes[lie] : hex) + std::string("\r\n") + body.substr(at, size) + "\r\n";
      at += size;
    }
    return out + "0\r\n\r\n";
  }

  ByteReader& in_;
  const Accounts& accounts_;
  std::vector<std::string> paths_;
};

// Which of the requests in `sent` are HEADs, whose answers carry no body, in
// order, as far as they can be read (empty lines between them skipped).
std::vector<bool> headRequests(std::string_view sent) {
  std::vector<bool> heads;
  for (;;) {
    while (sent.starts_with("\r\n")) sent.remove_prefix(2);
    if (sent.empty()) return heads;
    http::request_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    parser.eager(true);
    boost::beast::error_code ec;
    const std::size_t used = parser.put(asio::buffer(sent.data(), sent.size()), ec);
    if (!parser.is_header_done()) return heads;
    heads.push_back(parser.get().method() == http::verb::head);
    if (ec || !parser.is_done()) return heads;
    sent.remove_prefix(used);
  }
}

// Reads every response the server sent and checks each.
void checkResponses(const std::string& received, const std::vector<bool>& headRequests) {
  boost::beast::flat_buffer buffer;
  buffer.commit(asio::buffer_copy(buffer.prepare(received.size()), asio::buffer(received)));
  for (std::size_t answered = 0; buffer.size() > 0;) {
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 << 20);
    parser.eager(true);
    parser.skip(answered < headRequests.size() && headRequests[answered]);
    boost::beast::error_code ec;
    const std::size_t used = parser.put(buffer.data(), ec);
    if (ec || !parser.is_done()) {
      // An interim 100 Continue is a whole message without a body.
      if (!ec && parser.is_header_done() && parser.get().result() == http::status::continue_) {
        buffer.consume(used);
        continue;
      }
      serviceFail("the server sent something that is not an HTTP response: " + received);
    }
    buffer.consume(used);
    const auto& response = parser.get();
    if (response.result() == http::status::continue_) continue;
    ++answered;
    service::HttpReply reply;
    reply.httpStatus = static_cast<int>(response.result_int());
    reply.contentType = std::string(response[http::field::content_type]);
    reply.body = response.body();
    checkAnswer(reply, "a request", false);
  }
}

// Sends `sent` on a new connection, stops sending, and returns everything
// the server sent until it closed. Plain blocking sockets with time limits:
// a server that neither answers nor closes is a finding, not a hang.
std::string exchange(unsigned short port, const std::string& sent) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) serviceFail("no socket for the client");
  const timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    serviceFail("cannot connect to the server");
  }
  for (std::size_t at = 0; at < sent.size();) {
    const ssize_t n = ::send(fd, sent.data() + at, sent.size() - at, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server closed early: what it answered is checked
    at += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string received;
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      received.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      serviceFail("the server neither answered nor closed");
    }
    break;
  }
  // No TIME_WAIT left behind by millions of connections.
  const linger abort{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(fd);
  return received;
}

void runOnce(const std::uint8_t* data, std::size_t size) {
  ServiceTemplate& base = ServiceTemplate::instance();
  auto service = base.fresh();
  service::RequestMetrics requestMetrics(service::endpointRoutes(), true);
  service::HttpServer server(service->io, service->api(), "127.0.0.1", 0, {}, {&service->lane()},
                             requestMetrics);
  server.start();
  std::thread loop([&service] {
    try {
      service->io.run();
    } catch (const std::exception& e) {
      serviceFail(std::string("the server's loop ended with an exception: ") + e.what());
    }
  });

  ByteReader in(data, size);
  std::string sent;
  if (in.pick(4) == 0 && size > 0) {
    sent.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  } else {
    RequestWriter writer(in, base.accounts());
    const std::size_t requests = 1 + in.pick(3);
    for (std::size_t i = 0; i < requests; ++i) sent += writer.request();
  }

  const std::string received = exchange(server.port(), sent);
  service->io.stop();
  loop.join();
  checkResponses(received, headRequests(sent));
}

}  // namespace
}  // namespace tulva::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tulva::fuzz::runOnce(data, size);
  return 0;
}
