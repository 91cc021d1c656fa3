#pragma once

// HTTP/1.1 requests as the server reads them off a connection: the head
// (request line and fields) in one piece, then a body of a declared length or
// in chunks. Whatever could make two parsers disagree about where a request
// ends (a length beside chunks, lengths that differ, a coding other than
// chunked last, folded or bare-LF lines) is malformed, and the server closes
// the connection rather than guess.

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
  Done,
  Malformed,
  TooLarge,  // a head beyond kHeadLimit, or a chunk beyond the body's limit
};

// What the server needs of a request head; the views point into the bytes parsed.
struct RequestHead {
  std::string_view method;
  std::string_view target;
  bool keepAlive = false;
  std::optional<std::uint64_t> contentLength;
  bool chunked = false;
  bool expectContinue = false;
  std::string_view contentType;  // the first one; empty when there is none
  std::optional<std::string_view> authorization;
  std::optional<std::string_view> adminKey;
  size_t size = 0;  // bytes of the head, its blank line included
};

// Parses the head at the start of `bytes` into `head`.
Parse parseHead(std::string_view bytes, RequestHead& head);

// A chunked body decoded as its bytes arrive, chunk extensions and trailer
// fields read and dropped.
class ChunkedBody {
 public:
  // `limit`: the most data the chunks may carry together.
  explicit ChunkedBody(std::uint64_t limit) : left_(limit) {}

  // Consumes what it can of `bytes`, appending the data to `body`; `used`
  // says how many bytes it took.
  Parse feed(std::string_view bytes, std::string& body, size_t& used);

 private:
  enum class State { Size, Data, DataEnd, Trailer };
  Parse sizeLine(std::string_view line);

  State state_ = State::Size;
  std::uint64_t left_;         // data the remaining chunks may still carry
  std::uint64_t inChunk_ = 0;  // data still to come in the current chunk
  size_t trailerBytes_ = 0;
};

// The status line and fields of a response of `bodySize` bytes, as one text;
// `requestId`, when given, in X-Request-Id.
void appendResponseHead(std::string& out, int status, std::string_view contentType, size_t bodySize,
                        bool keepAlive, std::string_view requestId = {});

// What an interim "100 Continue" sends.
inline constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace tulva::service::http1
