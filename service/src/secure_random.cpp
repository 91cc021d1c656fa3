#include "secure_random.h"

#include <sys/random.h>

#include <cerrno>
#include <limits>
#include <stdexcept>

namespace tulva::service {
namespace {

void fillRandom(void* buffer, size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    ssize_t got = getrandom(out, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("getrandom failed");
    }
    out += got;
    size -= static_cast<size_t>(got);
  }
}

}  // namespace

std::uint64_t randomWord() {
  std::uint64_t word = 0;
  fillRandom(&word, sizeof word);
  return word;
}

std::string randomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  fillRandom(raw.data(), raw.size());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes * 2);
  for (unsigned char c : raw) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 0xf]);
  }
  return hex;
}

std::uint64_t uniformIndex(std::uint64_t bound) {
  if (bound <= 1) return 0;
  // Accept only words below the largest multiple of `bound`; the rest would
  // favour the low indices.
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t limit = max - (max % bound + 1) % bound;
  while (true) {
    std::uint64_t word = randomWord();
    if (word <= limit) return word % bound;
  }
}

std::vector<size_t> drawDistinct(size_t population, size_t count) {
  std::vector<size_t> pool(population);
  for (size_t i = 0; i < population; ++i) pool[i] = i;
  std::vector<size_t> drawn;
  for (size_t i = 0; i < count && i < population; ++i) {
    size_t pick = i + static_cast<size_t>(uniformIndex(population - i));
    std::swap(pool[i], pool[pick]);
    drawn.push_back(pool[i]);
  }
  return drawn;
}

}  // namespace tulva::service
