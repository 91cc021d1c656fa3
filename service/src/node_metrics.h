#pragma once

#include "api.h"
#include "http_server.h"
#include "metrics.h"
#include "ops_server.h"
#include "push_publisher.h"
#include "readiness.h"
#include "write_queue.h"

namespace tulva::service {

// The parts of a running node whose figures /metrics shows.
struct NodeParts {
  const RequestMetrics& requests;
  const WriterMetrics& writer;
  const SessionCounters& sessions;
  const WriteQueue& writes;
  const HttpServer& server;
  const PushPublisher& push;
  const Api& api;
  const Readiness& readiness;
  bool postgres;
  bool sessionCache;
};

// Adds every family of a node to `registry`; the parts must outlive it.
void describeNode(MetricsRegistry& registry, const NodeParts& parts);

// What the operators' listener answers: /metrics, /healthz and /readyz.
OpsServer::Answer operatorPages(const MetricsRegistry& registry, const Readiness& readiness);

}  // namespace tulva::service
