// The verifiable draw on its own: the procedure that docs/verifiable-draws.md
// describes, and the checks a doubting viewer runs on a published proof.
#include <gtest/gtest.h>

#include <set>

#include "verifiable_draw.h"

namespace tulva::draw {
namespace {

using nlohmann::json;

// Recomputes draws from a seed and an ordered participant list, with no service involved. The seed
// gives the commitment and the list gives its digest; both inputs, with the population and the
// amount, then give winner positions that are looked up in the same list. proofOf packs that chain
// into the JSON that verifyProof reads, so a test can start from an honest proof and spoil one
// thing. The list must keep its order throughout, because the digest and the positions depend on
// it.
json proofOf(const std::string& seed, const std::vector<std::string>& participants, int amount) {
  std::vector<std::string> winners;
  for (auto i :
       deriveWinners(seed, participantsDigest(participants), participants.size(), amount)) {
    winners.push_back(participants[i]);
  }
  return {
      {"commitment", commitmentOf(seed)}, {"seed", seed},
      {"participants", participants},     {"participantsDigest", participantsDigest(participants)},
      {"winnerAmount", amount},           {"winners", winners}};
}

// Fixed, so that results can be compared with literal values, and 64 hex digits long, as
// verifyProof demands.
const std::string kSeed = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::vector<std::string> kEntrants = {"watcher1", "watcher2", "watcher4", "watcher5",
                                            "watcher7"};

TEST(VerifiableDraw, GivesTheWorkedExampleOfTheWrittenProcedure) {
  // docs/verifiable-draws.md works this example through; its reference
  // script, written from the text alone, gives the same values.
  EXPECT_EQ(commitmentOf(kSeed),
            "4773d12e2371bb935b9a0f5439b4a1c3ad3f2414b86980f8418d1cfabdfadfef");
  EXPECT_EQ(participantsDigest(kEntrants),
            "8f4721409aaceb6a846168295ea102c0e97dde14fdf602c6bb186667d5b31842");
  // Winners stand in the order drawn, not in list order. The five-winner draw below begins with
  // the same two, so a larger amount extends a draw without changing its start.
  EXPECT_EQ(proofOf(kSeed, kEntrants, 2)["winners"], json({"watcher4", "watcher1"}));
  EXPECT_EQ(proofOf(kSeed, kEntrants, 5)["winners"],
            json({"watcher4", "watcher1", "watcher5", "watcher2", "watcher7"}));
}

TEST(VerifiableDraw, NeverDrawsAnyoneTwiceAndStopsAtThePopulation) {
  for (size_t population : {0u, 1u, 5u, 50u}) {
    for (size_t count : {0u, 1u, 3u, 50u, 80u}) {
      std::vector<std::string> ids;
      for (size_t i = 0; i < population; ++i) ids.push_back("u" + std::to_string(i));
      // A fresh seed each time means that the checks hold for whatever seed comes up. Asking for
      // 50 from a population of 5 gives 5, and an empty population gives none.
      auto drawn = deriveWinners(newSeed(), participantsDigest(ids), population, count);
      EXPECT_EQ(drawn.size(), std::min(population, count));
      std::set<size_t> unique(drawn.begin(), drawn.end());
      EXPECT_EQ(unique.size(), drawn.size());
      // The results are positions in the list, so one at or past the population would make proofOf
      // read outside it.
      for (size_t index : drawn) EXPECT_LT(index, population);
    }
  }
}

TEST(VerifiableDraw, AnHonestProofVerifiesAndEachTamperingIsNamed) {
  const json honest = proofOf(kSeed, kEntrants, 2);
  EXPECT_EQ(verifyProof(honest), std::vector<std::string>{});

  auto otherSeed = honest;
  // The first two digits change from 00 to ff. The seed is still well formed, so it is the
  // commitment that fails and not the format check.
  otherSeed["seed"] = "ff" + kSeed.substr(2);
  auto dropped = honest;  // someone left out after the fact, digest kept
  dropped["participants"].erase(dropped["participants"].begin() + 2);
  auto added = honest;  // a late entry slipped in with a digest to match
  // With the digest recomputed, list and digest agree again. The proof still fails because the
  // digest and the population both feed the draw, which then gives other winners.
  added["participants"].push_back("watcher9");
  added["participantsDigest"] =
      participantsDigest(added["participants"].get<std::vector<std::string>>());
  auto picked = honest;  // the winners swapped for a friend
  // The condition makes sure that the new name differs from the real one: watcher4 was drawn
  // first, so watcher1 takes its place.
  picked["winners"][0] = honest["winners"][0] == "watcher1" ? "watcher2" : "watcher1";

  struct Case {
    const char* what;
    json proof;
    std::string problem;
  };
  const Case cases[] = {
      {"another seed", otherSeed, "the seed does not match the commitment published at the start"},
      {"a participant dropped", dropped,
       "the participant list does not match its published digest"},
      {"a participant added", added, "the winners are not the ones the seed and the list give"},
      {"other winners", picked, "the winners are not the ones the seed and the list give"},
      {"no seed", json{{"winners", json::array()}}, "the seed is not 64 hex digits"},
  };
  for (const auto& c : cases) {
    auto problems = verifyProof(c.proof);
    // The expected problem has to be among those reported, not the sole one, since one change can
    // break several checks: another seed can also alter the winners.
    EXPECT_NE(std::find(problems.begin(), problems.end(), c.problem), problems.end())
        << c.what << ": " << json(problems).dump();
  }
}

TEST(VerifiableDraw, TheListDigestKeepsIdBoundariesApart) {
  // Both lists join to "abc", so a digest over the bare joined ids would be the same for the two.
  EXPECT_NE(participantsDigest({"ab", "c"}), participantsDigest({"a", "bc"}));
  EXPECT_NE(participantsDigest({"a", "b"}), participantsDigest({"b", "a"}));
}

}  // namespace
}  // namespace tulva::draw
