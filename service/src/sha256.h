#pragma once

#include <string>
#include <string_view>

namespace tulva::service {

// SHA-256 of `data` as lower-case hex. Tokens are kept only as this digest,
// so a copy of the database does not hand out working sessions or tokens.
std::string sha256Hex(std::string_view data);

}  // namespace tulva::service
