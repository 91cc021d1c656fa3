#pragma once

// Draws that anyone can check afterwards. At the start the service keeps a
// secret seed and publishes only its commitment; at the draw it freezes the
// participant list, derives the winners from the seed and that list alone,
// and reveals the seed and the list's digest with the winners. The procedure
// is written out in docs/verifiable-draws.md so that it can be redone in any
// language; `tulva-verify-draw` is one such redoing.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tulva::draw {

// 32 bytes from the OS random source, as 64 lower-case hex digits.
std::string newSeed();
// SHA-256 of the seed's 32 bytes (not of its hex text), as hex.
std::string commitmentOf(const std::string& seedHex);
// SHA-256 over each id as its byte length (4 bytes, big-endian) followed by
// its bytes, in list order, as hex. The length prefix keeps ["ab","c"] and
// ["a","bc"] apart.
std::string participantsDigest(const std::vector<std::string>& ids);

// `count` distinct positions in [0, population), in drawing order (fewer when
// the population is smaller), from the seed and the list digest: a partial
// Fisher-Yates shuffle fed by SHA-256 counter blocks, each index taken by
// rejection so that no position is favoured. Nothing else goes in, so the
// same inputs always give the same winners.
std::vector<std::size_t> deriveWinners(const std::string& seedHex, const std::string& digestHex,
                                       std::size_t population, std::size_t count);

// A published proof: {commitment, seed, participants, participantsDigest,
// winnerAmount, winners}, the lists being ids. Returns what does not hold;
// empty when the proof verifies.
std::vector<std::string> verifyProof(const nlohmann::json& proof);

}  // namespace tulva::draw
