/*
 * Fills buffers from the kernel's getrandom and hands them out as a 64-bit word or as hex text; a
 * failure throws, so no partly filled value is returned.
 */
#include "secure_random.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace tulva::service {
namespace {

void fillRandom(void* buffer, size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    // One call may return fewer bytes than asked for, so the loop goes on until size is 0; a
    // signal (EINTR) only repeats the call.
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

}  // namespace tulva::service
