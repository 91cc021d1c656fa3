#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tulva::service {

// The figures the service exposes in the Prometheus text format. Counting
// happens on the request path, so every hook here costs a few nanoseconds:
// counters many threads add to are split into per-thread cache lines, the
// request counts of a thread are its own, and everything is summed only when
// somebody scrapes.

// Writes the text format: one `family` line pair, then its samples.
class MetricsText {
 public:
  using Labels = std::initializer_list<std::pair<std::string_view, std::string_view>>;

  void family(std::string_view name, std::string_view type, std::string_view help);
  void sample(std::string_view name, Labels labels, double value);
  void sample(std::string_view name, double value) { sample(name, {}, value); }
  // Labels already written as `a="x",b="y"` (without braces), plus one more.
  void sample(std::string_view name, std::string_view labels, std::string_view extraName,
              std::string_view extraValue, double value);
  const std::string& text() const { return text_; }

  static void appendLabelValue(std::string& out, std::string_view value);
  static void appendNumber(std::string& out, double value);

 private:
  std::string text_;
};

// A counter for threads that add often: each adds to a line of its own.
class ShardedCounter {
 public:
  void add(std::uint64_t n = 1) {
    shards_[shardOfThisThread()].value.fetch_add(n, std::memory_order_relaxed);
  }
  std::uint64_t value() const;

 private:
  static constexpr size_t kShards = 16;
  static size_t shardOfThisThread();
  struct alignas(64) Shard {
    std::atomic<std::uint64_t> value{0};
  };
  std::array<Shard, kShards> shards_;
};

// Counts of observations at or below each bound, their sum and their number.
// For figures one thread observes at a time, or rarely (a batch, a flush):
// every field is an atomic that the scrape reads without a lock.
class Histogram {
 public:
  explicit Histogram(std::vector<double> bounds);
  void observe(double value);
  void write(MetricsText& out, std::string_view name, std::string_view help) const;

  // Bounds for latencies in seconds, 100 µs to 10 s.
  static std::vector<double> latencyBounds();
  // Bounds for sizes that double: 1, 2, 4, ... up to `largest`.
  static std::vector<double> doublingBounds(double largest);

 private:
  std::vector<double> bounds_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> buckets_;  // one per bound, then +Inf
  std::atomic<std::uint64_t> count_{0};
  std::atomic<double> sum_{0};
};

// What the single writer reports: batches, commits, flushes and what it
// refused or ran again.
struct WriterMetrics {
  Histogram batchSize{Histogram::doublingBounds(4096)};
  Histogram commitSeconds{Histogram::latencyBounds()};
  // SQLite's log flushes, off the writer's thread.
  Histogram logFlushSeconds{Histogram::latencyBounds()};
  std::atomic<std::uint64_t> jobs{0};
  // Jobs answered with anything but success (rolled back to their savepoint).
  std::atomic<std::uint64_t> refused{0};
  // Batches whose commit failed, every job answered "storage unavailable".
  std::atomic<std::uint64_t> failedBatches{0};
  // Beside other nodes: a job run again after losing a race for a row, a
  // batch run again after being chosen to give way in a deadlock.
  std::atomic<std::uint64_t> jobRetries{0};
  std::atomic<std::uint64_t> batchRetries{0};

  void write(MetricsText& out) const;
};

struct SessionCounters {
  ShardedCounter hits;
  ShardedCounter misses;
};

// Who made a request, as the log and the request counts name it.
enum class CallerKind { Anonymous, Session, Watcher, Streamer, Admin, Developer };
std::string_view callerKindName(CallerKind kind);

// The requests of every HTTP thread: counts by route, HTTP code and envelope
// status, and a latency histogram by route. A route is one row of the
// endpoint table (or "/cdn/", the beacon, "other"), never the path a client
// sent: what clients send cannot grow the number of series.
class RequestMetrics {
 public:
  struct Route {
    std::string_view label;
    CallerKind withSession;
    CallerKind withoutSession;
  };
  // `routes`: the endpoint table's rows (path and who may call them).
  // Without `counting`, requests are only classified (for the log).
  RequestMetrics(std::vector<Route> routes, bool counting);
  ~RequestMetrics();
  RequestMetrics(const RequestMetrics&) = delete;
  RequestMetrics& operator=(const RequestMetrics&) = delete;

  // The route label and caller kind of a request for `path`.
  struct Classified {
    size_t route;
    std::string_view label;
    CallerKind caller;
  };
  Classified classify(std::string_view path, bool withSession) const;
  // Called on the thread that answered the request.
  void observe(size_t route, int httpStatus, int envelopeStatus, double seconds) {
    if (counting_) count(route, httpStatus, envelopeStatus, seconds);
  }
  void write(MetricsText& out) const;

 private:
  struct Shard;
  Shard& shardOfThisThread();
  void count(size_t route, int httpStatus, int envelopeStatus, double seconds);

  const bool counting_;
  std::vector<Route> routes_;
  std::unordered_map<std::string_view, size_t> byPath_;
  std::vector<double> bounds_;
  mutable std::mutex shardsMutex_;
  std::vector<std::unique_ptr<Shard>> shards_;
  const std::uint64_t id_;  // tells this object's thread-local shards from another's
};

// The process's own figures from /proc: resident memory, descriptors, CPU.
void writeProcessMetrics(MetricsText& out);

// Everything /metrics shows: each part adds its families when scraped.
class MetricsRegistry {
 public:
  using Collector = std::function<void(MetricsText&)>;
  void add(Collector collector) { collectors_.push_back(std::move(collector)); }
  std::string render() const;

 private:
  std::vector<Collector> collectors_;
};

}  // namespace tulva::service
