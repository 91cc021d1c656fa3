#include "http_request_parser.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace tulva::service::http1 {

namespace {

constexpr std::string_view kCrlf = "\r\n";
// Chunk-size lines and the trailer are bounded like a head.
constexpr size_t kChunkLineLimit = kHeadLimit;

bool isTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool isToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return isTokenChar(static_cast<unsigned char>(c));
  });
}

// Visible characters, spaces and tabs, and bytes beyond ASCII (obs-text).
bool isFieldText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= ' ' && c != 0x7f);
  });
}

bool isTargetChar(unsigned char c) {
  return c > ' ' && c != 0x7f;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

// Calls `each` with every element of a comma-separated list, spaces trimmed,
// empty elements skipped.
template <typename Each>
void forEachListElement(std::string_view list, Each each) {
  while (!list.empty()) {
    const size_t comma = std::min(list.find(','), list.size());
    if (auto element = trimmed(list.substr(0, comma)); !element.empty()) each(element);
    list.remove_prefix(std::min(comma + 1, list.size()));
  }
}

std::optional<std::uint64_t> decimal(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool parseRequestLine(std::string_view line, RequestHead& head, bool& http11) {
  const size_t methodEnd = line.find(' ');
  if (methodEnd == std::string_view::npos) return false;
  head.method = line.substr(0, methodEnd);
  const size_t targetEnd = line.find(' ', methodEnd + 1);
  if (targetEnd == std::string_view::npos) return false;
  head.target = line.substr(methodEnd + 1, targetEnd - methodEnd - 1);
  const std::string_view version = line.substr(targetEnd + 1);
  if (!isToken(head.method) || head.target.empty()) return false;
  if (!std::all_of(head.target.begin(), head.target.end(),
                   [](char c) { return isTargetChar(static_cast<unsigned char>(c)); })) {
    return false;
  }
  if (version == "HTTP/1.1") {
    http11 = true;
  } else if (version == "HTTP/1.0") {
    http11 = false;
  } else {
    return false;
  }
  return true;
}

// Takes in one field; false when it makes the request malformed.
bool takeField(std::string_view name, std::string_view value, RequestHead& head,
               bool& connectionClose, bool& connectionKeepAlive, bool& expectSeen) {
  if (equalsIgnoringCase(name, "Content-Length")) {
    if (head.chunked) return false;
    // A list of equal lengths is one length; lengths that differ, here or
    // across fields, would be two requests' worth.
    for (std::string_view list = value;;) {
      const size_t comma = std::min(list.find(','), list.size());
      auto length = decimal(trimmed(list.substr(0, comma)));
      if (!length || (head.contentLength && *head.contentLength != *length)) return false;
      head.contentLength = length;
      if (comma == list.size()) return true;
      list.remove_prefix(comma + 1);
    }
  }
  if (equalsIgnoringCase(name, "Transfer-Encoding")) {
    if (head.chunked || head.contentLength) return false;
    std::string_view last;
    forEachListElement(value, [&](std::string_view element) { last = element; });
    // Without chunked last, nothing says where the body ends.
    if (!equalsIgnoringCase(last, "chunked")) return false;
    head.chunked = true;
    return true;
  }
  if (equalsIgnoringCase(name, "Connection")) {
    forEachListElement(value, [&](std::string_view element) {
      connectionClose = connectionClose || equalsIgnoringCase(element, "close");
      connectionKeepAlive = connectionKeepAlive || equalsIgnoringCase(element, "keep-alive");
    });
    return true;
  }
  if (equalsIgnoringCase(name, "Expect")) {
    if (!expectSeen) head.expectContinue = equalsIgnoringCase(value, "100-continue");
    expectSeen = true;
    return true;
  }
  if (equalsIgnoringCase(name, "Content-Type")) {
    if (head.contentType.empty()) head.contentType = value;
    return true;
  }
  if (equalsIgnoringCase(name, "Authorization")) {
    if (!head.authorization) head.authorization = value;
    return true;
  }
  if (equalsIgnoringCase(name, "X-Admin-Key")) {
    if (!head.adminKey) head.adminKey = value;
  }
  return true;
}

// Splits "name: value"; false when the line is not a field.
bool splitField(std::string_view line, std::string_view& name, std::string_view& value) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  name = line.substr(0, colon);
  value = trimmed(line.substr(colon + 1));
  // A line starting with a space would continue the previous one (obs-fold).
  return isToken(name) && isFieldText(value);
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
    default:
      return "Unknown";
  }
}

}  // namespace

Parse parseHead(std::string_view bytes, RequestHead& head) {
  head = {};
  const std::string_view window = bytes.substr(0, kHeadLimit);
  const size_t end = window.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    return bytes.size() >= kHeadLimit ? Parse::TooLarge : Parse::Incomplete;
  }
  head.size = end + 4;
  std::string_view rest = bytes.substr(0, end + 2);  // every line with its CRLF

  auto nextLine = [&rest] {
    const size_t eol = rest.find(kCrlf);
    std::string_view line = rest.substr(0, eol);
    rest.remove_prefix(eol + 2);
    return line;
  };
  bool http11 = false;
  std::string_view requestLine = nextLine();
  if (requestLine.find('\n') != std::string_view::npos) return Parse::Malformed;
  if (!parseRequestLine(requestLine, head, http11)) return Parse::Malformed;
  bool connectionClose = false;
  bool connectionKeepAlive = false;
  bool expectSeen = false;
  while (!rest.empty()) {
    std::string_view name;
    std::string_view value;
    if (!splitField(nextLine(), name, value)) return Parse::Malformed;
    if (!takeField(name, value, head, connectionClose, connectionKeepAlive, expectSeen)) {
      return Parse::Malformed;
    }
  }
  head.keepAlive = http11 ? !connectionClose : connectionKeepAlive && !connectionClose;
  return Parse::Done;
}

Parse ChunkedBody::sizeLine(std::string_view line) {
  size_t digits = 0;
  std::uint64_t size = 0;
  for (; digits < line.size(); ++digits) {
    const char c = line[digits];
    int value;
    if (c >= '0' && c <= '9') {
      value = c - '0';
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
      value = (c | 0x20) - 'a' + 10;
    } else {
      break;
    }
    if (size > (UINT64_MAX >> 4)) return Parse::Malformed;
    size = size << 4 | static_cast<std::uint64_t>(value);
  }
  if (digits == 0) return Parse::Malformed;
  // Extensions (";name=value") are allowed and mean nothing here.
  std::string_view extensions = trimmed(line.substr(digits));
  if (!extensions.empty() && (extensions.front() != ';' || !isFieldText(extensions))) {
    return Parse::Malformed;
  }
  if (size > left_) return Parse::TooLarge;
  left_ -= size;
  inChunk_ = size;
  state_ = size == 0 ? State::Trailer : State::Data;
  return Parse::Incomplete;
}

Parse ChunkedBody::feed(std::string_view bytes, std::string& body, size_t& used) {
  used = 0;
  for (;;) {
    std::string_view rest = bytes.substr(used);
    switch (state_) {
      case State::Size: {
        const size_t eol = rest.substr(0, kChunkLineLimit).find(kCrlf);
        if (eol == std::string_view::npos) {
          return rest.size() >= kChunkLineLimit ? Parse::Malformed : Parse::Incomplete;
        }
        if (Parse step = sizeLine(rest.substr(0, eol)); step != Parse::Incomplete) return step;
        used += eol + 2;
        break;
      }
      case State::Data: {
        const size_t take = static_cast<size_t>(std::min<std::uint64_t>(inChunk_, rest.size()));
        body.append(rest.data(), take);
        used += take;
        inChunk_ -= take;
        if (inChunk_ > 0) return Parse::Incomplete;
        state_ = State::DataEnd;
        break;
      }
      case State::DataEnd:
        if (rest.size() < 2) return Parse::Incomplete;
        if (!rest.starts_with(kCrlf)) return Parse::Malformed;
        used += 2;
        state_ = State::Size;
        break;
      case State::Trailer: {
        const size_t eol = rest.find(kCrlf);
        if (eol == std::string_view::npos) {
          return trailerBytes_ + rest.size() >= kChunkLineLimit ? Parse::Malformed
                                                                : Parse::Incomplete;
        }
        trailerBytes_ += eol + 2;
        if (trailerBytes_ > kChunkLineLimit) return Parse::Malformed;
        used += eol + 2;
        if (eol == 0) return Parse::Done;
        std::string_view name;
        std::string_view value;
        if (!splitField(rest.substr(0, eol), name, value)) return Parse::Malformed;
        break;
      }
    }
  }
}

void appendResponseHead(std::string& out, int status, std::string_view contentType, size_t bodySize,
                        bool keepAlive, std::string_view requestId) {
  char number[24];
  out.append("HTTP/1.1 ");
  auto end = std::to_chars(number, number + sizeof number, status).ptr;
  out.append(number, end).append(" ").append(reasonPhrase(status));
  out.append("\r\nServer: tulva-service\r\nContent-Type: ").append(contentType);
  out.append("\r\nCache-Control: no-store\r\n");
  if (!keepAlive) out.append("Connection: close\r\n");
  if (!requestId.empty()) out.append("X-Request-Id: ").append(requestId).append("\r\n");
  out.append("Content-Length: ");
  end = std::to_chars(number, number + sizeof number, bodySize).ptr;
  out.append(number, end).append("\r\n\r\n");
}

}  // namespace tulva::service::http1
