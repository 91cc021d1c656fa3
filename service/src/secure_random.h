#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tulva::service {

// Every token and every draw comes from the kernel's random source; a seeded
// library generator would make tokens guessable and draws reproducible.
std::uint64_t randomWord();

// A hex text of `bytes` random bytes, for ids, tokens and file names.
std::string randomHex(size_t bytes);

// A uniform index in [0, bound) without modulo bias (rejection sampling).
std::uint64_t uniformIndex(std::uint64_t bound);

// `count` distinct positions out of [0, population), in drawing order; fewer
// when the population is smaller. Nobody is drawn twice.
std::vector<size_t> drawDistinct(size_t population, size_t count);

}  // namespace tulva::service
