#pragma once

// A watcher's like taps on their way to the service, in batches. It knows
// nothing of views: the like widget hands it each tap and hears back the
// total the service reports.
//
// Batching. The first tap of a batch starts a 2-s wait; a tap during the
// wait extends it by another 2 s, at most twice, so a batch leaves at the
// latest 6 s after the tap that started it. Only one like request is ever
// unanswered: a batch that falls due while one is in flight waits and goes
// out as soon as that answer arrives (success or failure).
//
// Counting once. Each batch carries an id (`batchId`, a field of ours beside
// the documented ones) and keeps it, with its count, until the service has
// taken it; the service applies a batch id once per watcher and drive. So a
// batch whose reply was lost can be sent again without counting twice: a
// failed batch goes again when the next batch falls due (started by the next
// tap) or at the flush, and taps made after a failure form a batch of their
// own. A request unanswered for 15 s is taken as lost when the next batch
// falls due. A batch that got no answer at all (no network, no service)
// goes again on its own 2 s later, so taps made just before the network
// went away are counted once it is back, even if no tap follows.

#include <cstdint>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "foundation/callback_guard.h"
#include "overlay/page_timer.h"
#include "platform/host.h"

namespace tulva::overlay {

class LikeBatcher {
 public:
  // A batch is made once, with its id and count, and only ever sent again
  // as it is.
  struct Batch {
    std::string id;
    int count = 0;
  };
  // Sends one batch; `done` hears the service's reply.
  using Post = std::function<void(const Batch&, platform::HttpCompletion done)>;
  // After every answer to the batch in flight: the drive's total when the
  // service counted the batch and reports one.
  using Answered = std::function<void(std::optional<double> total)>;

  LikeBatcher(platform::Host& host, Post post, Answered answered);
  LikeBatcher(const LikeBatcher&) = delete;
  LikeBatcher& operator=(const LikeBatcher&) = delete;

  // One more tap.
  void tap();
  // Closing: every batch the service may not have yet leaves now, the one
  // in flight too (its id keeps a copy from counting twice), then the taps
  // still waiting as one last batch; their answers are not awaited. Then
  // forgets them all.
  void flush();
  // Forgets every tap and batch without sending any.
  void forget();

 private:
  void onWaitOver();
  void batchDue();
  void retryUnansweredLater();
  Batch makeBatch(int count);
  void sendNext();
  void onReply(const std::string& batchId, const nlohmann::json& reply);

  platform::Host& host_;
  Post post_;
  Answered answered_;

  struct State {
    // Taps not yet in a batch; batches never sent yet, oldest first; batches
    // whose request failed (they go again with the next batch due); the
    // batch of the request in flight and when it left.
    int pendingTaps = 0;
    std::deque<Batch> waitingBatches;
    std::deque<Batch> failedBatches;
    std::optional<Batch> inFlight;
    std::int64_t inFlightSinceMs = 0;
    bool tappedDuringWait = false;
    int extensions = 0;
  };
  State state_;
  // Outside State, so forgetting does not reset it: with the clock it keeps
  // batch ids apart across the widget's reopenings.
  std::uint64_t batchSerial_ = 0;
  PageTimer wait_;
  PageTimer retry_;  // sends unanswered batches again when no tap brings a batch due
  CallbackGuard guard_;
};

}  // namespace tulva::overlay
