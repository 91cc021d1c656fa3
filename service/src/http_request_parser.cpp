#include "http_request_parser.h"

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <charconv>

namespace tulva::service::http1 {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

std::string_view view(beast::string_view text) {
  return {text.data(), text.size()};
}

std::optional<std::string_view> first(const http::fields& fields, std::string_view name) {
  auto found = fields.find(beast::string_view(name.data(), name.size()));
  if (found == fields.end()) return std::nullopt;
  return view(found->value());
}

// Where the path begins in an origin-form ("/p?q") or absolute-form
// ("http://host/p?q") target; npos for any other.
size_t pathStart(std::string_view target) {
  if (target.starts_with('/')) return 0;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() > scheme.size() &&
        beast::iequals(beast::string_view(target.data(), scheme.size()),
                       beast::string_view(scheme.data(), scheme.size()))) {
      const size_t authorityEnd = target.find_first_of("/?", scheme.size());
      if (authorityEnd == scheme.size()) return std::string_view::npos;  // no host
      return std::min(authorityEnd, target.size());  // "http://host" names the root
    }
  }
  return std::string_view::npos;
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Unknown";
  }
}

}  // namespace

RequestReader::RequestReader() {
  parser_.header_limit(static_cast<std::uint32_t>(kHeadLimit));
  // The body's limit depends on the route, known only once the head is read;
  // until then a declared length of any size is the caller's to refuse.
  parser_.body_limit(boost::none);
}

Parse RequestReader::refuse(int status, std::string_view reason) {
  refusal_ = status;
  reason_ = reason;
  return Parse::Refused;
}

Parse RequestReader::feed(std::string_view bytes, size_t& used) {
  used = 0;
  if (!begun_) {
    // Empty lines before a request are ignored, as a client may send one
    // after a body. They count toward the head's limit.
    while (used + 2 <= bytes.size() && bytes.substr(used, 2) == "\r\n") used += 2;
    emptyLines_ += used;
    if (emptyLines_ >= kHeadLimit) return refuse(431, "head too large");
    if (used == bytes.size() || bytes.substr(used) == "\r") return Parse::Incomplete;
    begun_ = true;
  }
  const bool headerWasDone = parser_.is_header_done();
  while (used < bytes.size() && !parser_.is_done()) {
    beast::error_code ec;
    used += parser_.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
    if (ec == http::error::need_more) break;
    if (ec == http::error::header_limit) return refuse(431, "head too large");
    if (ec == http::error::bad_version) return refuse(505, "HTTP/1.0 and 1.1 only");
    if (ec == http::error::body_limit || ec == http::error::buffer_overflow) {
      return refuse(413, "body too large");
    }
    if (ec) return refuse(400, "malformed request");
    // The head is handed over before any of the body is read.
    if (!headerWasDone && parser_.is_header_done()) return checkHead();
  }
  if (!headerWasDone && parser_.is_header_done()) return checkHead();
  return parser_.is_done() ? Parse::Done : Parse::Incomplete;
}

Parse RequestReader::checkHead() {
  const auto& message = parser_.get();
  // Without chunked last, nothing says where the body ends.
  if (!parser_.chunked() && message.find(http::field::transfer_encoding) != message.end()) {
    return refuse(400, "transfer coding other than chunked last");
  }
  const size_t hosts = message.count(http::field::host);
  if (hosts > 1 || (hosts == 0 && message.version() >= 11)) {
    return refuse(400, "one Host field required");
  }
  const std::string_view target = view(message.target());
  const size_t start = pathStart(target);
  if (start == std::string_view::npos) return refuse(400, "bad request target");
  std::string_view path = target.substr(start);
  std::string_view query;
  if (const size_t mark = path.find('?'); mark != std::string_view::npos) {
    query = path.substr(mark + 1);
    path = path.substr(0, mark);
  }
  if (path.empty()) path = "/";

  const auto contentLength = parser_.content_length();
  const bool chunked = parser_.chunked();
  if (message.method() == http::verb::post && !contentLength && !chunked) {
    return refuse(411, "length required");
  }
  head_ = {};
  head_.method = view(message.method_string());
  head_.path = path;
  head_.query = query;
  head_.headOnly = message.method() == http::verb::head;
  // An HTTP/1.0 client that asks to keep the connection would need to be
  // told it is kept; it is closed instead, which every client understands.
  head_.keepAlive = message.version() >= 11 && message.keep_alive();
  if (contentLength) head_.contentLength = *contentLength;
  head_.chunked = chunked;
  if (auto expect = first(message, "Expect")) {
    head_.expectContinue =
        beast::iequals(beast::string_view(expect->data(), expect->size()), "100-continue");
  }
  head_.contentType = first(message, "Content-Type").value_or(std::string_view());
  head_.authorization = first(message, "Authorization");
  head_.adminKey = first(message, "X-Admin-Key");
  parser_.eager(true);  // from here on every put takes all the body it is given
  return Parse::Head;
}

void appendResponseHead(std::string& out, int status, std::string_view contentType, size_t bodySize,
                        bool keepAlive, std::string_view requestId) {
  char number[24];
  out.append("HTTP/1.1 ");
  auto end = std::to_chars(number, number + sizeof number, status).ptr;
  out.append(number, end).append(" ").append(reasonPhrase(status));
  out.append("\r\nServer: tulva-service\r\nContent-Type: ").append(contentType);
  // The type said is the type meant: a browser never guesses another from the bytes.
  out.append("\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store\r\n");
  if (!keepAlive) out.append("Connection: close\r\n");
  if (!requestId.empty()) out.append("X-Request-Id: ").append(requestId).append("\r\n");
  out.append("Content-Length: ");
  end = std::to_chars(number, number + sizeof number, bodySize).ptr;
  out.append(number, end).append("\r\n\r\n");
}

}  // namespace tulva::service::http1
