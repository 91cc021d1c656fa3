// A like batch that falls due while the previous like request is unanswered:
// the page may wait for the answer or put the taps back, so these scenarios
// have no expected transcript. What must hold either way: the request in
// flight keeps its count, no second like request overlaps it, and every tap
// goes out exactly once (a failed request's taps once more).

#include <gtest/gtest.h>

#include <filesystem>

#include "overlay_transcript.h"

namespace tulva::qa {
namespace {

namespace fs = std::filesystem;

struct LikeRequest {
  int step;
  long count;
};

struct InFlightRun {
  std::vector<LikeRequest> requests;
  int answerStep = 0;  // the scenario line that answers the first request
  int taps = 0;
};

long countOf(const Json& form) {
  const Json& c = form.value("count", Json());
  if (c.is_number()) return c.get<long>();
  if (c.is_string()) return std::stol(c.get<std::string>());
  return -1;
}

InFlightRun runInFlight(const std::string& name) {
  const fs::path path = fs::path(TULVA_QA_SCENARIOS) / "overlay" / (name + ".jsonl");
  InFlightRun run;
  const std::vector<std::string> lines = readLines(path.string());
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with("//")) continue;
    if (lines[i].find("\"tap\"") != std::string::npos) ++run.taps;
    if (lines[i].find("\"reply\"") != std::string::npos &&
        lines[i].find("post_participate") != std::string::npos && run.answerStep == 0)
      run.answerStep = static_cast<int>(i) + 1;
  }
  const Transcript t = runScenario(path.string());
  EXPECT_EQ(t.status, 0) << name;
  for (const Step& step : t.steps) {
    for (const Json& r : step.records) {
      if (!r.contains("request")) continue;
      const Json& request = r["request"];
      if (!request.value("url", "").ends_with("v2/hy_streamer_tag/post_participate")) continue;
      run.requests.push_back({step.number, countOf(request.value("form", Json::object()))});
    }
  }
  return run;
}

void expectNoOverlapAndNothingLost(const InFlightRun& run, long resentAfterFailure) {
  ASSERT_GT(run.answerStep, 0);
  ASSERT_FALSE(run.requests.empty());
  EXPECT_EQ(run.requests.front().count, 1) << "the first batch holds the first tap";
  long later = 0;
  for (size_t i = 1; i < run.requests.size(); ++i) {
    EXPECT_GE(run.requests[i].step, run.answerStep)
        << "a like request went out while the first was unanswered";
    EXPECT_GT(run.requests[i].count, 0);
    later += run.requests[i].count;
  }
  EXPECT_EQ(later, run.taps - 1 + resentAfterFailure)
      << "taps after the first batch must go out exactly once";
}

TEST(OverlayLikeInFlight, SuccessfulAnswerThenTheWaitingTapsGoOut) {
  expectNoOverlapAndNothingLost(runInFlight("like_in_flight_ok"), 0);
}

TEST(OverlayLikeInFlight, FailedAnswerPutsItsTapBesideTheWaitingOnes) {
  expectNoOverlapAndNothingLost(runInFlight("like_in_flight_failed"), 1);
}

}  // namespace
}  // namespace tulva::qa
