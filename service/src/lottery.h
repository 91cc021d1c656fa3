#pragma once

// The lottery's rules and draws as stored by the service: who may take part,
// the frozen participant list, and the verifiable draw shared with the
// post-riddle reward.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "database.h"
#include "envelope.h"
#include "records.h"

namespace tulva::service {

// An automatic lottery started from a resource draws this long after its
// start; the editor has no row for it.
inline constexpr std::int64_t kAutomaticDrawDelayMs = 5 * 60 * 1000;

// Keeps a fresh secret seed for the tag's draw to come (once; a second call
// keeps the first) and returns its commitment, which the tag publishes.
std::string commitDraw(Database& db, const std::string& tagId);
// The tag's commitment, when a seed was kept for it.
std::optional<std::string> drawCommitment(Database& db, const std::string& tagId);
// What a finished draw reveals, for anyone to check: the commitment, the
// seed, the frozen participant ids and their digest, the number of prizes
// and the winners' ids in drawing order. Null before the draw.
nlohmann::json drawProof(Database& db, const std::string& tagId);

// Draws `amount` of `participantIds` for the tag, once: the result row's key
// makes a second or concurrent draw (another node on the same database) find
// the first one's winners. Stores the winners as the tag's rewards, in
// drawing order, and returns their ids.
std::vector<std::string> drawOnce(Database& db, const std::string& tagId,
                                  const std::vector<std::string>& participantIds,
                                  std::int64_t amount);

// A lottery drawn by this call, for the room to hear of after the commit.
struct LotteryAnnouncement {
  std::string roomId;
  nlohmann::json message;  // the "hy_RemoveStreamerTag" body
};

struct LotteryDraw {
  Envelope reply;
  std::optional<LotteryAnnouncement> announcement;  // none when it was drawn before
};

// Freezes the entries and draws the lottery, or finds it drawn.
LotteryDraw drawLottery(Database& db, const std::string& tagId);

// The refusal of a watcher's entry, or nothing when the watcher is in (and
// charged, once). Runs inside the participation's transaction.
std::optional<Envelope> enterLottery(Database& db, const TagRow& tag, const std::string& uid);

// The lottery's winners as persons, with the uid that lets a phone find itself.
nlohmann::json lotteryWinners(Database& db, const std::string& tagId);

}  // namespace tulva::service
