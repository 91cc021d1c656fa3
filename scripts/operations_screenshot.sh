#!/usr/bin/env bash
# The picture in docs/operations.md: a three-node cluster with Prometheus
# (scripts/cluster.sh --metrics), two load runs through its front a little
# apart, then headless chromium on Prometheus' graph page with the starter
# queries.
#
#   scripts/operations_screenshot.sh [OUTPUT.png]   (default docs/screenshots/prometheus-graph.png)
set -euo pipefail
# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TULVA_BUILD_DIR:-$ROOT/build/release}"
OUTPUT="${1:-$ROOT/docs/screenshots/prometheus-graph.png}"
LOAD_BIN="$BUILD/service/tulva-service-load"
CHROMIUM="$(command -v chromium || echo /usr/bin/chromium)"
[[ -x "$LOAD_BIN" ]] || { echo "screenshot: $LOAD_BIN is missing (build the release preset)" >&2; exit 1; }
[[ -x "$CHROMIUM" ]] || { echo "screenshot: chromium is not installed" >&2; exit 1; }

WORK="$(mktemp -d "${TMPDIR:-/tmp}/tulva-screenshot.XXXXXX")"
CLUSTER_PID=""
stop_all() {
  trap - INT TERM EXIT
  if [[ -n "$CLUSTER_PID" ]]; then
    kill -TERM "$CLUSTER_PID" 2>/dev/null || true
    wait "$CLUSTER_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap 'stop_all; exit 130' INT TERM
trap stop_all EXIT

TULVA_BUILD_DIR="$BUILD" "$ROOT/scripts/cluster.sh" --nodes 3 --port 0 --metrics > "$WORK/cluster.out" 2>&1 &
CLUSTER_PID=$!
wait_for_line "$WORK/cluster.out" '^tulva-cluster pid ' "$CLUSTER_PID" 90 || { cat "$WORK/cluster.out" >&2; exit 1; }
field() { sed -n "s/^tulva-cluster $1 //p" "$WORK/cluster.out" | head -1; }
FRONT_PORT="$(field front)"; FRONT_PORT="${FRONT_PORT##*:}"
PROMETHEUS_URL="$(field prometheus)"
ADMIN_KEY="$(cat "$(field admin-key-file)")"

say "load through the front (two runs)"
for run in 1 2; do
  "$LOAD_BIN" --port "$FRONT_PORT" --admin-key "$ADMIN_KEY" --watchers 3000 --connections 16 \
    --seconds 20 > "$WORK/load$run.out"
  sed 's/^/    /' "$WORK/load$run.out"
  sleep 15
done

# The graph page with two panels: each node's request rate, and the
# commit latency's 99th percentile.
encode() { python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$1"; }
RATE="$(encode 'sum by (node) (rate(tulva_http_requests_total[10s]))')"
P99="$(encode 'histogram_quantile(0.99, sum by (le) (rate(tulva_writer_commit_duration_seconds_bucket[10s])))')"
URL="$PROMETHEUS_URL/graph?g0.expr=$RATE&g0.tab=0&g0.range_input=2m&g1.expr=$P99&g1.tab=0&g1.range_input=2m"
mkdir -p "$(dirname "$OUTPUT")"
"$CHROMIUM" --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=1400,1640 \
  --virtual-time-budget=15000 --screenshot="$OUTPUT" "$URL" > "$WORK/chromium.log" 2>&1 ||
  { cat "$WORK/chromium.log" >&2; exit 1; }
say "wrote $OUTPUT"
