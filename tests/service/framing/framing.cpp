/*
 * Replays a byte stream through the HTTP request reader, split wherever the caller asks, and
 * records the requests found and how the stream ended. A buffer carries unused bytes from piece to
 * piece, and a new reader is made for each request. Results can be compared between different cuts
 * or turned into JSON for printing.
 */
#include "framing.h"

#include <optional>

#include "http_request_parser.h"

namespace tulva::test {

namespace http1 = tulva::service::http1;

nlohmann::json Framing::toJson() const {
  // Indexed by the value of End, so the order must match the enumerators.
  static constexpr const char* kEnds[] = {"idle", "incomplete", "closed", "refused"};
  nlohmann::json list = nlohmann::json::array();
  for (const auto& request : requests) {
    // Bodies may hold any bytes: hexadecimal keeps them whole in JSON.
    std::string body;
    // Unsigned matters: a negative char shifted right would give a negative index. 0xE7 becomes
    // "e7".
    for (unsigned char c : request.body) {
      body += "0123456789abcdef"[c >> 4];
      body += "0123456789abcdef"[c & 15];
    }
    list.push_back({{"method", request.method},
                    {"target", request.target},
                    {"body", body},
                    {"keepAlive", request.keepAlive}});
  }
  nlohmann::json out = {{"requests", list}, {"end", kEnds[static_cast<int>(end)]}};
  if (end == End::Refused) out["status"] = status;
  return out;
}

Framing frame(std::string_view wire, const std::vector<size_t>& cuts, std::uint64_t bodyLimit) {
  Framing result;
  std::string held;  // received and not yet used
  size_t arrived = 0;
  std::optional<http1::RequestReader> reader;
  FramedRequest current;
  bool headRead = false;
  std::vector<size_t> ends = cuts;
  ends.push_back(wire.size());
  for (size_t end : ends) {
    // Cuts must ascend and stay within the stream, or this unsigned subtraction wraps. With ten
    // bytes and a cut at 3, the pieces hold 3 and 7.
    held.append(wire.substr(arrived, end - arrived));
    arrived = end;
    for (;;) {
      if (!reader) {
        reader.emplace();
        headRead = false;
      }
      size_t used = 0;
      const http1::Parse step = reader->feed(held, used);
      held.erase(0, used);
      if (step == http1::Parse::Incomplete) break;
      if (step == http1::Parse::Refused) {
        result.end = Framing::End::Refused;
        result.status = reader->refusal();
        return result;
      }
      if (step == http1::Parse::Head) {
        const auto& head = reader->head();
        current = {std::string(head.method), std::string(head.path), {}, head.keepAlive};
        if (!head.query.empty()) current.target += "?" + std::string(head.query);
        // A declared length over the limit is refused before the body arrives; one equal to it
        // passes.
        if (head.contentLength && *head.contentLength > bodyLimit) {
          result.end = Framing::End::Refused;
          result.status = 413;
          return result;
        }
        reader->limitBody(bodyLimit);
        // Remembers a head already consumed, so a stream that stops before the body counts as
        // Incomplete even with nothing held.
        headRead = true;
        continue;
      }
      current.body = reader->takeBody();
      result.requests.push_back(current);
      reader.reset();
      if (!current.keepAlive) {
        result.end = Framing::End::Closed;
        return result;
      }
    }
  }
  // Empty lines before a request are used up without beginning one.
  result.end = held.empty() && !headRead ? Framing::End::Idle : Framing::End::Incomplete;
  return result;
}

}  // namespace tulva::test
