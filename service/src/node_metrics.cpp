/*
 * Turns a running node's live objects into Prometheus families and maps the operators' paths to
 * pages. describeNode stores closures in the registry; they hold references and read their figures
 * only when the registry renders, so no value is sampled beforehand. operatorPages returns the
 * function an OpsServer calls with a path: /metrics triggers a render, while /readyz asks the
 * readiness object directly. The registry, the readiness object and the node's parts must
 * therefore live as long as these functions may be called.
 */
#include "node_metrics.h"

namespace tulva::service {

namespace {

void gauge(MetricsText& out, std::string_view name, std::string_view help, double value) {
  out.family(name, "gauge", help);
  out.sample(name, value);
}

void counter(MetricsText& out, std::string_view name, std::string_view help, double value) {
  out.family(name, "counter", help);
  out.sample(name, value);
}

// An empty time yields 0, so a gauge built on this reads 0 when nothing is waiting. The steady
// clock keeps the age unaffected by changes to the wall clock.
double secondsSince(std::optional<std::chrono::steady_clock::time_point> since) {
  if (!since) return 0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - *since).count();
}

}  // namespace

// Each capture binds to the object that a member of parts refers to, not to the NodeParts itself,
// so that struct may be a temporary. Its two flags are read once, here, and decide whether their
// families are registered at all.
void describeNode(MetricsRegistry& registry, const NodeParts& parts) {
  registry.add([&parts = parts.requests](MetricsText& out) { parts.write(out); });
  registry.add([&server = parts.server](MetricsText& out) {
    gauge(out, "tulva_http_connections_open", "Client connections open now.",
          static_cast<double>(server.openConnections()));
    gauge(out, "tulva_http_connections_max",
          "Most client connections served at once; more wait in the listen queue.",
          static_cast<double>(server.maxConnections()));
  });
  registry.add([&writer = parts.writer, &writes = parts.writes](MetricsText& out) {
    writer.write(out);
    gauge(out, "tulva_writer_queue_depth", "Write requests waiting for the writer.",
          static_cast<double>(writes.queueDepth()));
  });
  registry.add([&push = parts.push, &api = parts.api](MetricsText& out) {
    // Written by hand because one family holds two samples: calling counter() twice would repeat
    // the family lines for the same name, which the text format does not allow.
    out.family("tulva_push_published_total", "counter",
               "Push messages handed to the broker client, by QoS.");
    out.sample("tulva_push_published_total", {{"qos", "0"}},
               static_cast<double>(push.published(0)));
    out.sample("tulva_push_published_total", {{"qos", "1"}},
               static_cast<double>(push.published(1)));
    // PushPublisher::publish counts a QoS 1 message queued during a broker outage as published,
    // but a QoS 0 message as a failure. One of each sent while the link is down adds 1 to the QoS
    // 1 sample, 1 to the unacknowledged messages and 1 here.
    counter(out, "tulva_push_publish_failures_total",
            "Push messages the broker client could not take (lost).",
            static_cast<double>(push.failures()));
    gauge(out, "tulva_push_unacknowledged",
          "QoS 1 push messages the broker has not acknowledged yet.",
          static_cast<double>(push.unacknowledged()));
    gauge(out, "tulva_push_oldest_unpublished_sync_age_seconds",
          "Age of the oldest committed change whose sync has not reached the broker; 0 when none.",
          secondsSince(api.oldestUnpublishedSync()));
    gauge(out, "tulva_push_broker_connected", "1 while the link to the broker is up.",
          push.connected() ? 1 : 0);
    counter(out, "tulva_push_broker_connects_total",
            "Connections made to the broker, the first and each one after a loss.",
            static_cast<double>(push.connects()));
  });
  // Without a session cache the two families are absent from the page rather than shown as zeros.
  if (parts.sessionCache) {
    registry.add([&sessions = parts.sessions](MetricsText& out) {
      counter(out, "tulva_session_cache_hits_total", "Sessions resolved from memory.",
              static_cast<double>(sessions.hits.value()));
      counter(out, "tulva_session_cache_misses_total",
              "Sessions memory did not hold, read from the database.",
              static_cast<double>(sessions.misses.value()));
    });
  }
  if (parts.postgres) {
    registry.add([](MetricsText& out) {
      const auto& c = serverConnectionCounters();
      // Derived from two running totals: 12 opened and 9 closed shows 3.
      gauge(out, "tulva_postgres_connections_open", "Connections to PostgreSQL open now.",
            static_cast<double>(c.opened.load() - c.closed.load()));
      counter(out, "tulva_postgres_connections_opened_total", "Connections made to PostgreSQL.",
              static_cast<double>(c.opened.load()));
      counter(out, "tulva_postgres_reconnects_total", "Lost connections to PostgreSQL made again.",
              static_cast<double>(c.reconnects.load()));
      counter(out, "tulva_postgres_connect_failures_total",
              "Connections or reconnections PostgreSQL refused or did not answer.",
              static_cast<double>(c.failures.load()));
    });
  }
  registry.add([&readiness = parts.readiness](MetricsText& out) {
    // One report feeds the three gauges, so they come from the same check.
    const auto report = readiness.report();
    gauge(out, "tulva_ready", "1 while the node should be sent requests (see /readyz).",
          report.ready() ? 1 : 0);
    gauge(out, "tulva_database_reachable", "1 while the database answers.",
          report.database ? 1 : 0);
    gauge(out, "tulva_draining", "1 once the node has been asked to stop.",
          report.draining ? 1 : 0);
  });
  registry.add(writeProcessMetrics);
}

OpsServer::Answer operatorPages(const MetricsRegistry& registry, const Readiness& readiness) {
  return [&registry, &readiness](std::string_view path) -> OpsServer::Page {
    if (path == "/metrics") {
      return {200, "text/plain; version=0.0.4; charset=utf-8", registry.render()};
    }
    // Looks at nothing but the path, so a node that is not ready still gets 200 here while /readyz
    // gives 503.
    if (path == "/healthz") return {200, "application/json", "{\"status\":\"ok\"}\n"};
    if (path == "/readyz") {
      // Status code and body come from the same report, so they cannot disagree.
      const auto report = readiness.report();
      return {report.ready() ? 200 : 503, "application/json", report.json()};
    }
    return {404, "text/plain; charset=utf-8", "not found\n"};
  };
}

}  // namespace tulva::service
