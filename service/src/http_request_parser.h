#pragma once

// HTTP/1.1 requests as the server reads them off a connection, framed by
// Boost.Beast's request parser: the head in one piece, then a body of a
// declared length or in chunks. On top of what the parser checks, a request
// is refused where HTTP asks for a refusal rather than a guess: a coding
// other than chunked last (nothing says where the body ends), Host missing
// or repeated, a target that is neither a path nor an absolute address.

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tulva::service::http1 {

// The most a head (request line, fields, blank line) may take.
inline constexpr size_t kHeadLimit = 8 * 1024;

enum class Parse {
  Incomplete,  // more bytes are needed
  Head,        // the head is read; the body (if any) follows once limitBody says how much
  Done,        // the whole request is read
  Refused,     // answer `refusal()` and close
};

// What the server needs of a request head; the views point into the reader.
struct RequestHead {
  std::string_view method;  // as sent; HEAD is answered as GET without the body
  std::string_view path;    // the target's path, also of an absolute-form target
  std::string_view query;   // after '?', empty when there is none
  bool headOnly = false;
  bool keepAlive = false;
  std::optional<std::uint64_t> contentLength;
  bool chunked = false;
  bool expectContinue = false;
  std::string_view contentType;  // the first one; empty when there is none
  std::optional<std::string_view> authorization;
  std::optional<std::string_view> adminKey;
};

// Reads one request from the bytes of a connection as they arrive. Bytes it
// has not used (an incomplete head or chunk line, or the next pipelined
// request) are the caller's to keep and present again with what follows.
class RequestReader {
 public:
  RequestReader();

  // Takes what it can of `bytes`; `used` says how many.
  Parse feed(std::string_view bytes, size_t& used);

  // After Parse::Head: the head, and the most body the request may bring.
  const RequestHead& head() const { return head_; }
  void limitBody(std::uint64_t limit) { parser_.body_limit(limit); }

  // After Parse::Done.
  std::string takeBody() { return std::move(parser_.get().body()); }

  // After Parse::Refused: the status to answer with, and why; and whether
  // the refused request is a HEAD, whose answer carries no body.
  int refusal() const { return refusal_; }
  std::string_view reason() const { return reason_; }
  bool refusedHead() const {
    return parser_.is_header_done() && parser_.get().method() == boost::beast::http::verb::head;
  }

 private:
  Parse refuse(int status, std::string_view reason);
  Parse checkHead();

  boost::beast::http::request_parser<boost::beast::http::string_body> parser_;
  RequestHead head_;
  bool begun_ = false;     // a byte of the request line has been taken
  size_t emptyLines_ = 0;  // bytes of empty lines before it
  int refusal_ = 0;
  std::string_view reason_;
};

// The status line and fields of a response of `bodySize` bytes, as one text;
// `requestId`, when given, in X-Request-Id.
void appendResponseHead(std::string& out, int status, std::string_view contentType, size_t bodySize,
                        bool keepAlive, std::string_view requestId = {});

// What an interim "100 Continue" sends.
inline constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace tulva::service::http1
