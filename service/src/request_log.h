#pragma once

#include <boost/asio/io_context.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "metrics.h"

namespace tulva::service {

// One answered request, as its log line and its counts see it. Nothing here
// comes from a query, a body or a header but the route: no token, session or
// key can reach the log.
struct FinishedRequest {
  std::string_view requestId;
  std::string_view method;
  std::string_view path;  // without the query
  std::string_view route;
  CallerKind caller;
  int httpStatus;
  int envelopeStatus;
  double seconds;
};

// The request log of one HTTP thread: one JSON object per line, gathered
// while the thread's loop has work ready and written together once it has
// handled that work, so a busy thread pays one system call for many
// requests. A write carries whole lines within PIPE_BUF, so lines of several
// threads never interleave on a pipe.
class RequestLog {
 public:
  ~RequestLog() { flush(); }
  static RequestLog& ofThisThread();

  void add(boost::asio::io_context& io, const FinishedRequest& request);
  void flush();

 private:
  void appendTime(std::string& out);
  std::string line_;  // the line being made, kept for its capacity
  std::string pending_;
  long long secondOfTimeText_ = -1;
  char timeText_[24] = {};  // "2027-01-05T03:55:01." for the current second
};

// An id for the request being answered on this thread: a random prefix per
// thread and start, then a count, so ids stay unique across threads, nodes
// and restarts without a system call per request.
std::string nextRequestId();

// The endpoint table's rows as the request counts and the log name them.
std::vector<RequestMetrics::Route> endpointRoutes();

}  // namespace tulva::service
