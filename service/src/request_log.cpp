/*
 * Turns each answered request into one JSON line, batches the lines per thread and writes them to
 * standard error. add() builds the line and posts a flush to the thread's loop when a batch
 * begins; flush() writes what has gathered by then. Log, id prefix and id counter are
 * thread-local, so no locks are needed, but add() must get the io_context that runs on the calling
 * thread, or the posted flush empties another thread's log.
 */
#include "request_log.h"

#include <limits.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdio>

#include "api.h"
#include "secure_random.h"

namespace tulva::service {

namespace {

// A JSON string's content: control characters, quotes, backslashes and bytes
// beyond ASCII (a path may hold anything but a space) are escaped, so a line
// is valid JSON whatever a client sent.
void appendJsonText(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x7f) {
      out.append("\\u00");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

// A session changes the result for public routes alone; elsewhere the route's access level
// decides.
CallerKind callerOfRoute(Access access, bool withSession) {
  switch (access) {
    case Access::Public:
      return withSession ? CallerKind::Session : CallerKind::Anonymous;
    case Access::Watcher:
      return CallerKind::Watcher;
    case Access::Streamer:
    case Access::Owner:
      return CallerKind::Streamer;
    case Access::Admin:
      return CallerKind::Admin;
    case Access::Developer:
      return CallerKind::Developer;
  }
  return CallerKind::Anonymous;
}

}  // namespace

RequestLog& RequestLog::ofThisThread() {
  thread_local RequestLog log;
  return log;
}

// UTC with milliseconds; the part down to the second is formatted once a second.
void RequestLog::appendTime(std::string& out) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  const long long second = millis / 1000;
  if (second != secondOfTimeText_) {
    const time_t seconds = static_cast<time_t>(second);
    tm parts{};
    gmtime_r(&seconds, &parts);
    std::strftime(timeText_, sizeof timeText_, "%Y-%m-%dT%H:%M:%S.", &parts);
    secondOfTimeText_ = second;
  }
  char rest[8];
  std::snprintf(rest, sizeof rest, "%03dZ", static_cast<int>(millis % 1000));
  out.append(timeText_).append(rest);
}

void RequestLog::add(boost::asio::io_context& io, const FinishedRequest& request) {
  line_.assign("{\"time\":\"");
  appendTime(line_);
  line_.append("\",\"request_id\":\"");
  appendJsonText(line_, request.requestId);
  line_.append("\",\"method\":\"");
  appendJsonText(line_, request.method);
  line_.append("\",\"route\":\"");
  appendJsonText(line_, request.route);
  line_.append("\",\"path\":\"");
  appendJsonText(line_, request.path);
  const std::string_view caller = callerKindName(request.caller);
  char tail[128];
  const int tailSize = std::snprintf(
      tail, sizeof tail,
      "\",\"caller\":\"%.*s\",\"http_status\":%d,\"status\":%d,\"duration_ms\":%.3f}\n",
      static_cast<int>(caller.size()), caller.data(), request.httpStatus, request.envelopeStatus,
      request.seconds * 1000);
  line_.append(tail, static_cast<size_t>(std::max(tailSize, 0)));
  // The old batch goes out first when the new line would push it past PIPE_BUF. With a limit of
  // 4096, 4000 bytes pending and a line of 200, the 4000 are written and the line starts a new
  // batch.
  if (pending_.size() + line_.size() > PIPE_BUF) flush();
  // An empty batch gets a flush posted before its first line; later lines share it. A flush left
  // over from a batch already written finds nothing to do or writes the newer lines early.
  if (pending_.empty()) {
    boost::asio::post(io, [] { ofThisThread().flush(); });
  }
  pending_.append(line_);
}

void RequestLog::flush() {
  std::string_view rest = pending_;
  while (!rest.empty()) {
    // Whole lines within PIPE_BUF, or one longer line on its own.
    size_t piece = rest.size() <= PIPE_BUF ? rest.size() : rest.rfind('\n', PIPE_BUF - 1) + 1;
    if (piece == 0) piece = std::min(rest.find('\n'), rest.size() - 1) + 1;
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), piece);
    if (n <= 0) break;  // a log that cannot be written never holds up a request
    rest.remove_prefix(static_cast<size_t>(n));
  }
  // Also drops whatever a failed write left behind, so the buffer cannot grow while the log is
  // unwritable.
  pending_.clear();
}

std::string nextRequestId() {
  thread_local const std::string prefix = randomHex(6) + "-";
  thread_local std::uint64_t count = 0;
  // Sixteen hex digits and the terminator fit even the largest count. The count is raised before
  // use, so a thread's first id ends in "-1" and its 17th in "-11".
  char number[20];
  const int size =
      std::snprintf(number, sizeof number, "%llx", static_cast<unsigned long long>(++count));
  std::string id;
  id.reserve(prefix.size() + static_cast<size_t>(size));
  id.append(prefix).append(number, static_cast<size_t>(size));
  return id;
}

std::vector<RequestMetrics::Route> endpointRoutes() {
  std::vector<RequestMetrics::Route> routes;
  for (const auto& endpoint : Api::endpoints()) {
    routes.push_back({endpoint.path, callerOfRoute(endpoint.access, true),
                      callerOfRoute(endpoint.access, false)});
  }
  // Added by hand because the beacon path is counted as a route besides the endpoint table's rows.
  routes.push_back({kBeaconPath, CallerKind::Anonymous, CallerKind::Anonymous});
  return routes;
}

}  // namespace tulva::service
