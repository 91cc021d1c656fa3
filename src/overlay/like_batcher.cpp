#include "overlay/like_batcher.h"

#include <utility>
#include <vector>

#include "foundation/tulva_common.h"
#include "foundation/tulva_record.h"

namespace tulva::overlay {

namespace {
// A 2-s wait, extended at most twice by further taps.
constexpr std::int64_t kBatchWaitMs = 2000;
constexpr int kMaxExtensions = 2;
// Longer than a host's own transfer time-out, so a host that reports its
// failures is heard first.
constexpr std::int64_t kReplyDeadlineMs = 15000;
}  // namespace

LikeBatcher::LikeBatcher(platform::Host& host, Post post, Answered answered)
    : host_(host),
      post_(std::move(post)),
      answered_(std::move(answered)),
      wait_(host),
      retry_(host) {}

void LikeBatcher::tap() {
  ++state_.pendingTaps;
  if (wait_.running()) {
    state_.tappedDuringWait = true;
    return;
  }
  wait_.start(kBatchWaitMs, false, guard_.wrap([this] { onWaitOver(); }));
}

void LikeBatcher::onWaitOver() {
  if (state_.tappedDuringWait && ++state_.extensions <= kMaxExtensions) {
    state_.tappedDuringWait = false;
    wait_.start(kBatchWaitMs, false, guard_.wrap([this] { onWaitOver(); }));
    return;
  }
  state_.extensions = 0;
  state_.tappedDuringWait = false;
  batchDue();
}

void LikeBatcher::batchDue() {
  if (state_.pendingTaps > 0) {
    state_.waitingBatches.push_back(makeBatch(std::exchange(state_.pendingTaps, 0)));
  }
  if (state_.inFlight && host_.nowMs() - state_.inFlightSinceMs >= kReplyDeadlineMs) {
    // A request this old is taken as lost. If it did arrive, its batch id
    // makes the service answer the copy without counting it again.
    state_.failedBatches.push_back(*std::exchange(state_.inFlight, std::nullopt));
  }
  // Failed batches go again now, ahead of the new one, each as it was.
  state_.waitingBatches.insert(state_.waitingBatches.begin(), state_.failedBatches.begin(),
                               state_.failedBatches.end());
  state_.failedBatches.clear();
  sendNext();
}

void LikeBatcher::retryUnansweredLater() {
  if (retry_.running()) return;
  retry_.start(kBatchWaitMs, false, guard_.wrap([this] {
    // A batch already due soon takes the failed batches along.
    if (!wait_.running()) batchDue();
  }));
}

LikeBatcher::Batch LikeBatcher::makeBatch(int count) {
  return {std::to_string(host_.nowMs()) + "-" + std::to_string(++batchSerial_), count};
}

void LikeBatcher::sendNext() {
  // Only one like request is unanswered at a time, and the one in flight
  // keeps its count: later batches wait for its answer.
  if (state_.inFlight || state_.waitingBatches.empty()) return;
  state_.inFlight = state_.waitingBatches.front();
  state_.waitingBatches.pop_front();
  state_.inFlightSinceMs = host_.nowMs();
  post_(*state_.inFlight, guard_.wrap([this, id = state_.inFlight->id](const nlohmann::json& reply,
                                                                       const nlohmann::json&) {
    onReply(id, reply);
  }));
}

void LikeBatcher::onReply(const std::string& batchId, const nlohmann::json& reply) {
  // A late answer to a request already taken as lost: its batch has been
  // sent again and that answer counts.
  if (!state_.inFlight || state_.inFlight->id != batchId) return;
  const Batch batch = *std::exchange(state_.inFlight, std::nullopt);
  const nlohmann::json decoded = toTable(reply);
  std::optional<double> total;
  if (rec::isSuccess(decoded)) {
    // A success without guessStatus did not count the taps; they are dropped
    // rather than sent twice.
    const nlohmann::json* data = rec::object(decoded, "data");
    if (data != nullptr && rec::has(*data, "guessStatus")) {
      const auto count = rec::numeric(*data, "count");
      if (count && *count != 0) total = *count;
    }
  } else {
    state_.failedBatches.push_back(batch);  // no reply, undecodable, or refused: again later
    // Taps the service never answered for must not wait for a tap that may
    // never come: the watcher stopped tapping, the network came back.
    if (!decoded.is_object()) retryUnansweredLater();
  }
  answered_(total);
  sendNext();
}

void LikeBatcher::flush() {
  if (state_.pendingTaps > 0) {
    state_.waitingBatches.push_back(makeBatch(std::exchange(state_.pendingTaps, 0)));
  }
  std::vector<Batch> unsent;
  if (state_.inFlight) unsent.push_back(*state_.inFlight);
  unsent.insert(unsent.end(), state_.failedBatches.begin(), state_.failedBatches.end());
  unsent.insert(unsent.end(), state_.waitingBatches.begin(), state_.waitingBatches.end());
  for (const Batch& batch : unsent)
    post_(batch, [](const nlohmann::json&, const nlohmann::json&) {});
  forget();
}

void LikeBatcher::forget() {
  wait_.stop();
  retry_.stop();
  guard_.close();
  state_ = {};
}

}  // namespace tulva::overlay
