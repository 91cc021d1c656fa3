#pragma once

#include <cstdint>
#include <string>

namespace tulva::service {

// Every token and every draw comes from the kernel's random source; a seeded
// library generator would make tokens guessable and draws reproducible.
std::uint64_t randomWord();

// A hex text of `bytes` random bytes, for ids, tokens and file names.
std::string randomHex(size_t bytes);

}  // namespace tulva::service
