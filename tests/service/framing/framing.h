#pragma once

// What the server's request reader makes of the bytes one client sends on a
// connection, read as a connection reads them: the bytes arrive in pieces,
// unused bytes wait for the next piece, each head's body is limited as a
// form's is, and reading stops after a request that closes the connection
// or a refusal.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tulva::test {

struct FramedRequest {
  std::string method;
  std::string target;  // path and query
  std::string body;
  bool keepAlive = false;
  bool operator==(const FramedRequest&) const = default;
};

struct Framing {
  std::vector<FramedRequest> requests;
  enum class End { Idle, Incomplete, Closed, Refused } end = End::Idle;
  int status = 0;  // of a refusal
  bool operator==(const Framing&) const = default;
  nlohmann::json toJson() const;
};

// `cuts`: where the pieces end, in ascending order (the last piece runs to
// the end of `wire`).
Framing frame(std::string_view wire, const std::vector<size_t>& cuts,
              std::uint64_t bodyLimit = 1 << 20);

}  // namespace tulva::test
