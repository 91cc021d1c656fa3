/*
 * Collects the service's figures and renders them in the Prometheus text format. The counting side
 * is kept cheap: histograms and sharded counters use relaxed atomics, and request counts go to a
 * shard that belongs to the calling thread. A scrape does the heavier work:
 * MetricsRegistry::render passes one MetricsText through the collectors, which load or add up the
 * figures and write a family header followed by its samples. Counting goes on meanwhile, so
 * figures of one scrape may lie slightly apart in time.
 */
#include "metrics.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace tulva::service {

// ---- text format ------------------------------------------------------------------------------

void MetricsText::family(std::string_view name, std::string_view type, std::string_view help) {
  // The format wants these two lines once per family and ahead of its samples. The help text goes
  // in unescaped, so it must not hold a line break or a backslash.
  text_.append("# HELP ").append(name).append(" ").append(help).append("\n");
  text_.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// Escapes the three characters that would end or garble a quoted label value: a"b is written as
// a\"b. It appends to any string, so RequestMetrics::write can prepare labels with it too.
void MetricsText::appendLabelValue(std::string& out, std::string_view value) {
  for (char c : value) {
    if (c == '\\') {
      out.append("\\\\");
    } else if (c == '"') {
      out.append("\\\"");
    } else if (c == '\n') {
      out.append("\\n");
    } else {
      out.push_back(c);
    }
  }
}

void MetricsText::appendNumber(std::string& out, double value) {
  char number[32];
  if (std::isnan(value)) {
    out.append("NaN");
  } else if (std::isinf(value)) {
    // The format spells infinity this way, while to_chars would write "inf".
    out.append(value > 0 ? "+Inf" : "-Inf");
  } else if (value == std::floor(value) && std::fabs(value) < 1e15) {
    // Whole numbers are written as integers, since the shortest form of 1000000.0 would be
    // "1e+06". The 1e15 bound keeps the cast within int64 and below the point where doubles skip
    // integers. 0.25 takes the other branch and stays "0.25".
    out.append(number,
               std::to_chars(number, number + sizeof number, static_cast<std::int64_t>(value)).ptr);
  } else {
    out.append(number, std::to_chars(number, number + sizeof number, value).ptr);
  }
}

void MetricsText::sample(std::string_view name, Labels labels, double value) {
  text_.append(name);
  // A sample without labels is written without braces, as in "name 3"; with them it reads
  // name{route="other",code="200"} 3.
  if (labels.size() > 0) {
    text_.push_back('{');
    bool first = true;
    for (const auto& [label, labelValue] : labels) {
      if (!first) text_.push_back(',');
      first = false;
      text_.append(label).append("=\"");
      appendLabelValue(text_, labelValue);
      text_.push_back('"');
    }
    text_.push_back('}');
  }
  text_.push_back(' ');
  appendNumber(text_, value);
  text_.push_back('\n');
}

// `labels` is finished text such as route="other", already escaped by the caller, and is copied as
// it stands; only the extra value is escaped here. With le and 0.5 added the braces hold
// route="other",le="0.5". Empty labels leave out the comma.
void MetricsText::sample(std::string_view name, std::string_view labels, std::string_view extraName,
                         std::string_view extraValue, double value) {
  text_.append(name).push_back('{');
  text_.append(labels);
  if (!labels.empty()) text_.push_back(',');
  text_.append(extraName).append("=\"");
  appendLabelValue(text_, extraValue);
  text_.append("\"} ");
  appendNumber(text_, value);
  text_.push_back('\n');
}

// ---- counters and histograms -------------------------------------------------------------------

size_t ShardedCounter::shardOfThisThread() {
  // Threads are numbered at their first call and keep their shard for life. Beyond kShards threads
  // the numbers wrap round and shards are shared, which costs some contention but no counts.
  static std::atomic<size_t> next{0};
  thread_local const size_t shard = next.fetch_add(1, std::memory_order_relaxed) % kShards;
  return shard;
}

// Adds the shards without stopping the writers. An increment made during the sum may be missed and
// then shows in the next reading.
std::uint64_t ShardedCounter::value() const {
  std::uint64_t total = 0;
  for (const auto& shard : shards_) total += shard.value.load(std::memory_order_relaxed);
  return total;
}

namespace {

// Bounds as clients of other exporters write them ("0.0001", not "1e-04"),
// so that the same `le` selects the same bucket in every query.
std::string boundText(double bound) {
  char number[64];
  auto written = std::to_chars(number, number + sizeof number, bound, std::chars_format::fixed);
  // Reached when the fixed notation does not fit into 64 characters, as for 1e100 with its 101
  // digits.
  if (written.ec != std::errc()) return std::to_string(bound);
  return std::string(number, written.ptr);
}

// Writes one histogram's buckets (cumulative), sum and count under `labels`.
void writeBuckets(MetricsText& out, std::string_view name, std::string_view labels,
                  const std::vector<double>& bounds, const std::vector<std::uint64_t>& buckets,
                  double sum, std::uint64_t count) {
  const std::string bucketName = std::string(name) + "_bucket";
  // The stored buckets are separate, while the format wants each to include the smaller ones.
  // Buckets 2, 3 and 1 under the bounds 0.1 and 0.5 are written as 2, 5 and, for +Inf, the count
  // 6.
  std::uint64_t cumulative = 0;
  for (size_t i = 0; i < bounds.size(); ++i) {
    cumulative += buckets[i];
    out.sample(bucketName, labels, "le", boundText(bounds[i]), static_cast<double>(cumulative));
  }
  // Uses `count` and not the last bucket, so the caller must pass a count no smaller than the
  // buckets' total; otherwise the series would fall at its end.
  out.sample(bucketName, labels, "le", "+Inf", static_cast<double>(count));
  std::string suffix = labels.empty() ? "" : "{" + std::string(labels) + "}";
  out.sample(std::string(name) + "_sum" + suffix, sum);
  out.sample(std::string(name) + "_count" + suffix, static_cast<double>(count));
}

// Finds the first bound not below the value, so a value equal to a bound belongs to it, as `le`
// demands. With the latency bounds 0.001 gives index 3, 0.0012 gives 4, and 20 gives 16, the extra
// bucket past the last bound. The bounds must be ascending.
size_t bucketOf(const std::vector<double>& bounds, double value) {
  return static_cast<size_t>(std::lower_bound(bounds.begin(), bounds.end(), value) -
                             bounds.begin());
}

}  // namespace

// The bucket array is sized from the member, since the parameter has been moved from by then;
// bounds_ must therefore stay declared before buckets_. The extra bucket takes values above the
// largest bound.
Histogram::Histogram(std::vector<double> bounds)
    : bounds_(std::move(bounds)),
      buckets_(std::make_unique<std::atomic<std::uint64_t>[]>(bounds_.size() + 1)) {}

// Three separate atomic additions and no lock, so a scrape may fall between them; write() allows
// for that.
void Histogram::observe(double value) {
  buckets_[bucketOf(bounds_, value)].fetch_add(1, std::memory_order_relaxed);
  sum_.fetch_add(value, std::memory_order_relaxed);
  count_.fetch_add(1, std::memory_order_relaxed);
}

void Histogram::write(MetricsText& out, std::string_view name, std::string_view help) const {
  out.family(name, "histogram", help);
  std::vector<std::uint64_t> buckets(bounds_.size() + 1);
  // The count is read first: a scrape racing an observation may see a bucket
  // the count does not hold yet, so the +Inf bucket is the larger of the two.
  std::uint64_t count = count_.load(std::memory_order_relaxed);
  std::uint64_t inBuckets = 0;
  for (size_t i = 0; i <= bounds_.size(); ++i) {
    buckets[i] = buckets_[i].load(std::memory_order_relaxed);
    inBuckets += buckets[i];
  }
  // If the count was read as 10 and the buckets then add up to 11, 11 is written, which keeps +Inf
  // from falling below the bucket before it.
  writeBuckets(out, name, "", bounds_, buckets, sum_.load(std::memory_order_relaxed),
               std::max(count, inBuckets));
}

// In seconds, from 100 microseconds to 10 seconds, and ascending as bucketOf needs. RequestMetrics
// uses the same bounds.
std::vector<double> Histogram::latencyBounds() {
  return {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
          0.05,   0.1,     0.25,   0.5,   1,      2.5,   5,    10};
}

// Powers of two up to `largest`: 512 gives ten bounds ending at 512, while 500 ends at 256 and
// leaves larger values to the +Inf bucket. Below 1 the list is empty.
std::vector<double> Histogram::doublingBounds(double largest) {
  std::vector<double> bounds;
  for (double bound = 1; bound <= largest; bound *= 2) bounds.push_back(bound);
  return bounds;
}

void WriterMetrics::write(MetricsText& out) const {
  batchSize.write(out, "tulva_writer_batch_size",
                  "Requests committed together in one transaction.");
  commitSeconds.write(out, "tulva_writer_commit_duration_seconds",
                      "Time from a batch's BEGIN to its COMMIT returning.");
  logFlushSeconds.write(out, "tulva_writer_log_flush_duration_seconds",
                        "Time one flush of SQLite's write-ahead log took (durable commits).");
  // The counters are loaded one by one while the writer may be running, so two of them in the same
  // scrape can differ by work done in between.
  auto counter = [&out](std::string_view name, std::string_view help,
                        const std::atomic<std::uint64_t>& value) {
    out.family(name, "counter", help);
    out.sample(name, static_cast<double>(value.load(std::memory_order_relaxed)));
  };
  counter("tulva_writer_jobs_total", "Write requests the writer ran.", jobs);
  counter("tulva_writer_refused_total",
          "Write requests answered with a refusal, their changes rolled back.", refused);
  counter("tulva_writer_failed_batches_total",
          "Batches whose commit failed; each of their requests was answered as not stored.",
          failedBatches);
  counter("tulva_writer_job_retries_total",
          "Requests run again after losing a race for a row to another node.", jobRetries);
  counter("tulva_writer_batch_retries_total",
          "Batches run again after the database chose them to give way in a deadlock.",
          batchRetries);
}

// The switch has no default, so a compiler can warn when a new kind lacks a name. The return after
// it serves values outside the enumeration.
std::string_view callerKindName(CallerKind kind) {
  switch (kind) {
    case CallerKind::Anonymous:
      return "anonymous";
    case CallerKind::Session:
      return "session";
    case CallerKind::Watcher:
      return "watcher";
    case CallerKind::Streamer:
      return "streamer";
    case CallerKind::Admin:
      return "admin";
    case CallerKind::Developer:
      return "developer";
  }
  return "anonymous";
}

// ---- requests ---------------------------------------------------------------------------------

namespace {
// All paths below this prefix share one label, and unknown paths share the next one. Otherwise
// every file name or mistyped address would create time series of its own.
constexpr std::string_view kContentRoute = "/cdn/";
constexpr std::string_view kOtherRoute = "other";
// Starts at 1 because 0 marks a thread's cache as empty in shardOfThisThread.
std::atomic<std::uint64_t> nextRequestMetricsId{1};

// Packs three numbers into one map key: the route from bit 48 up, the HTTP status in bits 32 to
// 47, the envelope status below. Route 2 with 200 and -1 gives 0x000200C8FFFFFFFF. The casts to
// unsigned types stop a negative status from spreading ones over the upper fields.
std::uint64_t statusKey(size_t route, int httpStatus, int envelopeStatus) {
  return (static_cast<std::uint64_t>(route) << 48) |
         (static_cast<std::uint64_t>(static_cast<std::uint16_t>(httpStatus)) << 32) |
         static_cast<std::uint32_t>(envelopeStatus);
}
}  // namespace

// One thread's counts. Its mutex is taken by that thread for each request and
// by a scrape now and then, so it is almost never waited for.
struct RequestMetrics::Shard {
  struct RouteFigures {
    // One entry per bound plus one for larger values, not yet cumulative; writeBuckets adds them
    // up.
    std::vector<std::uint64_t> buckets;
    double sum = 0;
    std::uint64_t count = 0;
  };
  std::mutex mutex;
  std::vector<RouteFigures> routes;
  std::unordered_map<std::uint64_t, std::uint64_t> byStatus;
};

RequestMetrics::RequestMetrics(std::vector<Route> routes, bool counting)
    : counting_(counting),
      routes_(std::move(routes)),
      bounds_(Histogram::latencyBounds()),
      id_(nextRequestMetricsId.fetch_add(1)) {
  // The two collective rows must stay last and in this order, because classify finds them by
  // position. They are left out of byPath_, so only the routes passed in match by exact path.
  routes_.push_back({kContentRoute, CallerKind::Anonymous, CallerKind::Anonymous});
  routes_.push_back({kOtherRoute, CallerKind::Session, CallerKind::Anonymous});
  for (size_t i = 0; i + 2 < routes_.size(); ++i) byPath_.emplace(routes_[i].label, i);
}

RequestMetrics::~RequestMetrics() = default;

// An exact path wins over the content prefix, and anything else falls to the last row. With ten
// routes passed in, an unlisted path under /cdn/ gets index 10 and an unknown one index 11.
RequestMetrics::Classified RequestMetrics::classify(std::string_view path, bool withSession) const {
  size_t route = routes_.size() - 1;
  if (auto it = byPath_.find(path); it != byPath_.end()) {
    route = it->second;
  } else if (path.starts_with(kContentRoute)) {
    route = routes_.size() - 2;
  }
  const Route& row = routes_[route];
  return {route, row.label, withSession ? row.withSession : row.withoutSession};
}

RequestMetrics::Shard& RequestMetrics::shardOfThisThread() {
  struct Cached {
    std::uint64_t owner = 0;
    Shard* shard = nullptr;
  };
  thread_local Cached cached;
  // Compares the id and not the address, since a new object could be placed where a destroyed one
  // was and the cached pointer would then dangle.
  if (cached.owner == id_) return *cached.shard;
  auto shard = std::make_unique<Shard>();
  // Filled to full size before it joins shards_, so a scrape does not meet a shard with missing
  // rows.
  shard->routes.resize(routes_.size());
  for (auto& figures : shard->routes) figures.buckets.assign(bounds_.size() + 1, 0);
  cached = {id_, shard.get()};
  std::lock_guard lock(shardsMutex_);
  // Moving the unique_ptr leaves the shard where it is, so the cached pointer stays valid. Shards
  // are kept after their thread ends, as a counter must not fall.
  shards_.push_back(std::move(shard));
  return *cached.shard;
}

// `route` must be an index from classify, as it is not checked here. Buckets, sum and count change
// under one lock, so write() sees them agree and needs no correction such as Histogram's.
void RequestMetrics::count(size_t route, int httpStatus, int envelopeStatus, double seconds) {
  Shard& shard = shardOfThisThread();
  std::lock_guard lock(shard.mutex);
  auto& figures = shard.routes[route];
  ++figures.buckets[bucketOf(bounds_, seconds)];
  figures.sum += seconds;
  ++figures.count;
  ++shard.byStatus[statusKey(route, httpStatus, envelopeStatus)];
}

void RequestMetrics::write(MetricsText& out) const {
  std::vector<Shard::RouteFigures> total(routes_.size());
  for (auto& figures : total) figures.buckets.assign(bounds_.size() + 1, 0);
  std::unordered_map<std::uint64_t, std::uint64_t> byStatus;
  {
    // Taken before the shards' own locks. count() has released this mutex before it locks its
    // shard, so the two cannot wait for each other. The text is formatted only after both are
    // released.
    std::lock_guard shardsLock(shardsMutex_);
    for (const auto& shard : shards_) {
      std::lock_guard lock(shard->mutex);
      for (size_t r = 0; r < routes_.size(); ++r) {
        for (size_t b = 0; b <= bounds_.size(); ++b) {
          total[r].buckets[b] += shard->routes[r].buckets[b];
        }
        total[r].sum += shard->routes[r].sum;
        total[r].count += shard->routes[r].count;
      }
      for (const auto& [key, count] : shard->byStatus) byStatus[key] += count;
    }
  }
  // A hash map has no stable order. Sorting the packed keys groups the lines by route, then HTTP
  // status, then envelope status, with negative ones after the positive since they compare as
  // unsigned.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> sorted(byStatus.begin(), byStatus.end());
  std::sort(sorted.begin(), sorted.end());
  out.family("tulva_http_requests_total", "counter",
             "Requests answered, by route, HTTP status code and the reply's envelope status.");
  for (const auto& [key, count] : sorted) {
    // Undoes statusKey. The last cast goes back to a signed type, so 0xFFFFFFFF is written as -1
    // again.
    const size_t route = key >> 48;
    const std::string code = std::to_string(static_cast<std::uint16_t>(key >> 32));
    const std::string status =
        std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(key)));
    out.sample("tulva_http_requests_total",
               {{"route", routes_[route].label}, {"code", code}, {"status", status}},
               static_cast<double>(count));
  }
  out.family("tulva_http_request_duration_seconds", "histogram",
             "Time from a request's head being read to its reply being handed to the socket.");
  for (size_t r = 0; r < routes_.size(); ++r) {
    // A route nobody asked for is left out, which saves nineteen lines each: sixteen bounds, +Inf,
    // the sum and the count.
    if (total[r].count == 0) continue;
    std::string labels = "route=\"";
    MetricsText::appendLabelValue(labels, routes_[r].label);
    labels.push_back('"');
    writeBuckets(out, "tulva_http_request_duration_seconds", labels, bounds_, total[r].buckets,
                 total[r].sum, total[r].count);
  }
}

// ---- the process ------------------------------------------------------------------------------

namespace {

// Counts the entries of /proc/self/fd without "." and "..". Where that directory cannot be opened
// the answer is 0.
size_t openDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  size_t count = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count > 0 ? count - 1 : 0;  // the directory's own descriptor
}

}  // namespace

void writeProcessMetrics(MetricsText& out) {
  // The kernel reports times in clock ticks and resident memory in pages. At 100 ticks a second,
  // 250 user and 50 system ticks make 3 seconds of CPU time.
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double pageSize = static_cast<double>(sysconf(_SC_PAGESIZE));
  std::ifstream statFile("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(statFile)), {});
  // Fields after the command name, which is in parentheses and may hold spaces.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> field;
  for (std::string f; fields >> f;) field.push_back(f);
  auto at = [&field](size_t number) {  // numbered as in proc(5)
    // The list begins with field 3, the process state, so field 14 is found at index 11. A number
    // past the end reads as 0.
    const size_t index = number - 3;
    return index < field.size() ? std::stod(field[index]) : 0.0;
  };
  double bootTime = 0;
  std::ifstream statAll("/proc/stat");
  for (std::string line; std::getline(statAll, line);) {
    // The boot time in seconds since the epoch. The process's start is given in ticks after boot,
    // so 5000 ticks at 100 a second place it 50 seconds after this.
    if (line.rfind("btime ", 0) == 0) bootTime = std::stod(line.substr(6));
  }
  out.family("process_cpu_seconds_total", "counter", "User and system CPU time spent in seconds.");
  out.sample("process_cpu_seconds_total", (at(14) + at(15)) / ticks);
  out.family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
  out.sample("process_resident_memory_bytes", at(24) * pageSize);
  out.family("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.");
  // Field 23 is already in bytes, unlike the resident size above, so it is not multiplied.
  out.sample("process_virtual_memory_bytes", at(23));
  out.family("process_start_time_seconds", "gauge",
             "Start time of the process since the Unix epoch in seconds.");
  out.sample("process_start_time_seconds", bootTime + at(22) / ticks);
  out.family("process_open_fds", "gauge", "Number of open file descriptors.");
  out.sample("process_open_fds", static_cast<double>(openDescriptors()));
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    out.family("process_max_fds", "gauge", "Maximum number of open file descriptors.");
    // An unlimited process is reported as +Inf and not as the huge integer that RLIM_INFINITY
    // stands for. When the limit cannot be read the family is left out.
    out.sample("process_max_fds", limit.rlim_cur == RLIM_INFINITY
                                      ? std::numeric_limits<double>::infinity()
                                      : static_cast<double>(limit.rlim_cur));
  }
}

// Builds a fresh text at each call, with the collectors in the order they are held. A family
// should come from one collector only, since its header may appear just once in the whole text.
std::string MetricsRegistry::render() const {
  MetricsText out;
  for (const auto& collect : collectors_) collect(out);
  return out.text();
}

}  // namespace tulva::service
