/*
 * Draws winners reproducibly and checks published draws by doing them again. `deriveWinners` feeds
 * seed and digest bytes to a `WordStream`, which `uniformBelow` turns into positions;
 * `verifyProof` recomputes commitment, digest and winners with the same functions. Byte order,
 * counter width, rejection rule and swap order all shape the result, so changing one makes proofs
 * already published fail.
 */
#include "verifiable_draw.h"

#include <array>
#include <limits>
#include <optional>

#include "secure_random.h"
#include "sha256.h"

namespace tulva::draw {

using nlohmann::json;

namespace {

// Accepts lower-case digits only: "4f" becomes the byte 4 * 16 + 15 = 79, while "4F" or an odd
// length gives nothing. Empty text gives empty bytes, not a failure.
std::optional<std::string> hexBytes(const std::string& hex) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int high = digit(hex[i]);
    int low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

void appendBigEndian(std::string& out, std::uint64_t value, int bytes) {
  // Starts at the highest byte: 258 in 4 bytes has shifts 24, 16, 8, 0 and gives 0, 0, 1, 2.
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xff));
  }
}

// The words of SHA-256(seed || digest || counter) for counter 0, 1, 2, ...,
// four big-endian 64-bit words per block.
class WordStream {
 public:
  WordStream(std::string seed, std::string digest) : prefix_(std::move(seed) + std::move(digest)) {}

  std::uint64_t next() {
    if (used_ == words_.size()) refill();
    return words_[used_++];
  }

 private:
  void refill() {
    std::string input = prefix_;
    appendBigEndian(input, counter_++, 8);
    std::string block = *hexBytes(tulva::service::sha256Hex(input));
    for (size_t w = 0; w < words_.size(); ++w) {
      std::uint64_t word = 0;
      // The cast to unsigned char matters where char is signed: a byte from 0x80 up would
      // otherwise be sign-extended and overwrite the word's higher bits.
      for (size_t b = 0; b < 8; ++b)
        word = (word << 8) | static_cast<unsigned char>(block[w * 8 + b]);
      words_[w] = word;
    }
    used_ = 0;
  }

  std::string prefix_;
  std::uint64_t counter_ = 0;
  std::array<std::uint64_t, 4> words_{};
  // Starting as used up makes the first `next` fetch the block for counter 0.
  size_t used_ = words_.size();
};

// A uniform value in [0, bound): words at or above the largest multiple of
// `bound` below 2^64 are skipped, the rest taken modulo `bound`.
std::uint64_t uniformBelow(WordStream& words, std::uint64_t bound) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // For bound 10, `max` ends in 5, so 5 + 1 = 6 is subtracted and the last accepted word ends in
  // 9, completing a run of ten. The outer modulo gives 0 for a bound that divides 2^64, so no word
  // is skipped. `bound` must not be 0; `deriveWinners` passes at least 1.
  const std::uint64_t accepted = max - (max % bound + 1) % bound;  // 2^64 - (2^64 mod bound) - 1
  while (true) {
    std::uint64_t word = words.next();
    if (word <= accepted) return word % bound;
  }
}

// One entry that is not a string rejects the whole list; an empty array is accepted.
std::vector<std::string> idList(const json& list, bool& ok) {
  std::vector<std::string> ids;
  ok = list.is_array();
  if (!ok) return ids;
  for (const auto& id : list) {
    if (!id.is_string()) {
      ok = false;
      return {};
    }
    ids.push_back(id.get<std::string>());
  }
  return ids;
}

std::string textOf(const json& proof, const char* key) {
  return proof.contains(key) && proof[key].is_string() ? proof[key].get<std::string>() : "";
}

}  // namespace

std::string newSeed() {
  return tulva::service::randomHex(32);
}

std::string commitmentOf(const std::string& seedHex) {
  auto bytes = hexBytes(seedHex);
  return tulva::service::sha256Hex(bytes ? *bytes : seedHex);
}

std::string participantsDigest(const std::vector<std::string>& ids) {
  std::string input;
  for (const auto& id : ids) {
    appendBigEndian(input, id.size(), 4);
    input += id;
  }
  return tulva::service::sha256Hex(input);
}

std::vector<std::size_t> deriveWinners(const std::string& seedHex, const std::string& digestHex,
                                       std::size_t population, std::size_t count) {
  WordStream words(hexBytes(seedHex).value_or(seedHex), hexBytes(digestHex).value_or(digestHex));
  std::vector<std::size_t> pool(population);
  for (std::size_t i = 0; i < population; ++i) pool[i] = i;
  std::vector<std::size_t> drawn;
  for (std::size_t i = 0; i < count && i < population; ++i) {
    // Positions before `i` are already drawn, so the pick comes from the rest. With population 5,
    // a first value of 3 draws 3 and leaves 3, 1, 2, 0, 4; a second value of 2 picks slot 3 and
    // draws 0.
    auto pick = i + static_cast<std::size_t>(uniformBelow(words, population - i));
    std::swap(pool[i], pool[pick]);
    drawn.push_back(pool[i]);
  }
  return drawn;
}

std::vector<std::string> verifyProof(const json& proof) {
  if (!proof.is_object()) return {"the proof is not a JSON object"};
  std::vector<std::string> problems;
  const std::string seed = textOf(proof, "seed");
  const std::string digest = textOf(proof, "participantsDigest");
  bool listOk = false;
  bool winnersOk = false;
  auto participants = idList(proof.value("participants", json()), listOk);
  auto winners = idList(proof.value("winners", json()), winnersOk);
  if (seed.size() != 64 || !hexBytes(seed)) problems.push_back("the seed is not 64 hex digits");
  if (!listOk) problems.push_back("participants is not a list of ids");
  if (!winnersOk) problems.push_back("winners is not a list of ids");
  if (!proof.contains("winnerAmount") || !proof["winnerAmount"].is_number_integer() ||
      proof["winnerAmount"].get<std::int64_t>() < 0) {
    problems.push_back("winnerAmount is not a whole number");
  }
  // The steps below need a well-formed seed, both lists and a non-negative amount, so malformed
  // fields end the check here.
  if (!problems.empty()) return problems;
  if (commitmentOf(seed) != textOf(proof, "commitment")) {
    problems.push_back("the seed does not match the commitment published at the start");
  }
  if (participantsDigest(participants) != digest) {
    problems.push_back("the participant list does not match its published digest");
  }
  std::vector<std::string> expected;
  auto amount = static_cast<std::size_t>(proof["winnerAmount"].get<std::int64_t>());
  // Uses the digest recomputed from the list, so a wrong published digest is reported by itself
  // and does not also upset the winners.
  for (auto index :
       deriveWinners(seed, participantsDigest(participants), participants.size(), amount)) {
    expected.push_back(participants[index]);
  }
  // Order counts: the right winners listed in another order than drawn do not verify.
  if (expected != winners)
    problems.push_back("the winners are not the ones the seed and the list give");
  return problems;
}

}  // namespace tulva::draw
