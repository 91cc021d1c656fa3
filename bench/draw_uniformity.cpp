// Are verifiable draws fair? Many draws with fresh seeds over one frozen
// list; the winners' positions are compared with the uniform distribution by
// a chi-square test at a fixed significance. Prints each statistic beside its
// threshold and the draw rate; exits 1 when a statistic exceeds it.
//
// At a significance of 0.001 a fair draw exceeds a threshold once in a
// thousand runs, which is why this is a run to read rather than a unit test.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "verifiable_draw.h"

namespace {

constexpr double kSignificance = 0.001;
constexpr double kZ = 3.090232;  // the standard normal's upper 0.001 point

// Upper point of chi-square with `df` degrees of freedom (Wilson-Hilferty;
// within 1 % of the tables for df >= 9).
double chiSquareThreshold(double df) {
  const double a = 2.0 / (9.0 * df);
  return df * std::pow(1.0 - a + kZ * std::sqrt(a), 3.0);
}

double chiSquare(const std::vector<long>& observed, double expected) {
  double sum = 0;
  for (long o : observed) sum += (o - expected) * (o - expected) / expected;
  return sum;
}

bool report(const char* what, const std::vector<long>& observed, double expected) {
  const double statistic = chiSquare(observed, expected);
  const double df = static_cast<double>(observed.size() - 1);
  const double threshold = chiSquareThreshold(df);
  const bool fair = statistic <= threshold;
  std::printf("%-44s chi2 = %9.2f  df = %3.0f  threshold(%.3f) = %7.2f  %s\n", what, statistic, df,
              kSignificance, threshold, fair ? "consistent with uniform" : "NOT UNIFORM");
  return fair;
}

}  // namespace

int main() {
  constexpr std::size_t kParticipants = 10;
  constexpr std::size_t kWinners = 3;
  constexpr long kDraws = 200000;
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < kParticipants; ++i) ids.push_back("watcher" + std::to_string(i));
  const std::string digest = tulva::draw::participantsDigest(ids);

  std::vector<std::vector<long>> byPlace(kWinners, std::vector<long>(kParticipants));
  std::vector<long> pairs(kParticipants * kParticipants);
  const auto start = std::chrono::steady_clock::now();
  for (long d = 0; d < kDraws; ++d) {
    auto winners =
        tulva::draw::deriveWinners(tulva::draw::newSeed(), digest, kParticipants, kWinners);
    for (std::size_t place = 0; place < kWinners; ++place) byPlace[place][winners[place]]++;
    pairs[winners[0] * kParticipants + winners[1]]++;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::printf("%ld draws of %zu winners among %zu participants, fresh seed each (%.0f draws/s)\n",
              kDraws, kWinners, kParticipants, kDraws / seconds);
  bool fair = true;
  for (std::size_t place = 0; place < kWinners; ++place) {
    const std::string what = "winner " + std::to_string(place + 1) + " over the 10 positions";
    fair =
        report(what.c_str(), byPlace[place], static_cast<double>(kDraws) / kParticipants) && fair;
  }
  // Ordered pairs of the first two winners: 90 possible, none repeated.
  std::vector<long> distinctPairs;
  for (std::size_t a = 0; a < kParticipants; ++a) {
    for (std::size_t b = 0; b < kParticipants; ++b) {
      if (a != b)
        distinctPairs.push_back(pairs[a * kParticipants + b]);
      else if (pairs[a * kParticipants + b] != 0)
        fair = false;  // a repeat
    }
  }
  fair = report("(winner 1, winner 2) over the 90 pairs", distinctPairs,
                static_cast<double>(kDraws) / (kParticipants * (kParticipants - 1))) &&
         fair;
  return fair ? 0 : 1;
}
