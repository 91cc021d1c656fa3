// A like batch that falls due while the previous like request is unanswered:
// the page may wait for the answer or put the taps back, so these scenarios
// have no expected transcript. What must hold either way: the request in
// flight keeps its count, no second like request overlaps it, and every tap
// is in exactly one batch (a batch may go again, with its id and count).

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "overlay_transcript.h"

namespace tulva::qa {
namespace {

namespace fs = std::filesystem;

struct LikeRequest {
  int step;
  long count;
  std::string batchId;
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
      const Json form = request.value("form", Json::object());
      run.requests.push_back({step.number, countOf(form), form.value("batchId", "")});
    }
  }
  return run;
}

void expectNoOverlapAndNothingLost(const InFlightRun& run, bool firstFails) {
  ASSERT_GT(run.answerStep, 0);
  ASSERT_FALSE(run.requests.empty());
  const LikeRequest& first = run.requests.front();
  EXPECT_EQ(first.count, 1) << "the first batch holds the first tap";
  std::map<std::string, long> batches;  // id -> count
  bool firstSentAgain = false;
  for (size_t i = 1; i < run.requests.size(); ++i) {
    const LikeRequest& r = run.requests[i];
    EXPECT_GE(r.step, run.answerStep) << "a like request went out while the first was unanswered";
    EXPECT_GT(r.count, 0);
    EXPECT_FALSE(r.batchId.empty());
    if (r.batchId == first.batchId) {
      firstSentAgain = true;
      EXPECT_EQ(r.count, first.count) << "a batch sent again keeps its count";
      continue;
    }
    auto [it, isNew] = batches.emplace(r.batchId, r.count);
    EXPECT_TRUE(isNew || it->second == r.count) << "a batch sent again keeps its count";
  }
  long later = 0;
  for (const auto& [id, count] : batches) later += count;
  EXPECT_EQ(later, run.taps - 1) << "taps after the first batch must be in exactly one batch";
  if (firstFails) {
    EXPECT_TRUE(firstSentAgain) << "the failed first batch goes again";
  }
}

TEST(OverlayLikeInFlight, SuccessfulAnswerThenTheWaitingTapsGoOut) {
  expectNoOverlapAndNothingLost(runInFlight("like_in_flight_ok"), false);
}

TEST(OverlayLikeInFlight, FailedAnswerKeepsItsBatchForLater) {
  expectNoOverlapAndNothingLost(runInFlight("like_in_flight_failed"), true);
}

}  // namespace
}  // namespace tulva::qa
