// What counting a request for /metrics costs beside work every request does
// anyway: reading its head. Both on the same vote requests, in alternating
// rounds (one thread: each HTTP thread counts into figures of its own).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/paired.h"
#include "http_request_parser.h"
#include "metrics.h"
#include "request_log.h"

namespace {

using namespace tulva::service;

constexpr int kRequests = 1000;

const std::string& voteHead() {
  static const std::string head =
      "POST /api/v2/hy_streamer_tag/post_participate HTTP/1.1\r\nHost: 127.0.0.1:8300\r\n"
      "Authorization: Session 0123456789abcdef0123456789abcdef0123456789abcdef\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 80\r\n\r\n";
  return head;
}

void BM_CountingVersusReadingTheHead(benchmark::State& state) {
  RequestMetrics requests(endpointRoutes(), true);
  double seconds = 0.0004;
  tulva::bench::paired(
      state, "head", [] {},
      [&] {
        for (int i = 0; i < kRequests; ++i) {
          const auto route = requests.classify("/api/v2/hy_streamer_tag/post_participate", true);
          requests.observe(route.route, 200, i % 16 == 0 ? 409 : 0, seconds);
          seconds += 1e-9;
        }
      },
      [] {
        for (int i = 0; i < kRequests; ++i) {
          http1::RequestReader reader;
          size_t used = 0;
          benchmark::DoNotOptimize(reader.feed(voteHead(), used));
          benchmark::DoNotOptimize(reader.head());
        }
      });
  state.counters["per_request_ns"] = state.counters["figure_us"] * 1000 / kRequests;
}
BENCHMARK(BM_CountingVersusReadingTheHead)->UseManualTime();

}  // namespace
