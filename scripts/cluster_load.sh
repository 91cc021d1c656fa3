#!/usr/bin/env bash
# The load run over three set-ups at once, printed side by side: one node on
# SQLite, one node on PostgreSQL, three nodes on one PostgreSQL database (the
# last two through scripts/cluster.sh). Each set-up gets the same watchers'
# votes and like batches; the load client spreads its connections over a
# set-up's nodes itself, so the figures are of the service, not of a front.
#
#   scripts/cluster_load.sh [--watchers N] [--connections N] [--seconds N]
set -euo pipefail
# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TULVA_BUILD_DIR:-$ROOT/build/release}"
LOAD_ARGS=("$@")
SERVICE_BIN="$BUILD/service/tulva-service"
LOAD_BIN="$BUILD/service/tulva-cluster-load"
for bin in "$SERVICE_BIN" "$LOAD_BIN"; do
  [[ -x "$bin" ]] || { echo "cluster-load: $bin is missing" >&2; exit 1; }
done

WORK="$(mktemp -d "${TMPDIR:-/tmp}/tulva-cluster-load.XXXXXX")"
PIDS=()
stop_all() {
  trap - INT TERM EXIT
  local pid
  for pid in "${PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap 'stop_all; exit 130' INT TERM
trap stop_all EXIT

umask 077
head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n' > "$WORK/admin.key"
umask 022
export TULVA_ADMIN_KEY_FILE="$WORK/admin.key"

# The two PostgreSQL set-ups, each with its own server, broker and front.
for nodes in 1 3; do
  TULVA_BUILD_DIR="$BUILD" "$ROOT/scripts/cluster.sh" --nodes "$nodes" --port 0 > "$WORK/pg$nodes.out" 2>&1 &
  PIDS+=($!)
  wait_for_line "$WORK/pg$nodes.out" '^tulva-cluster front ' "$!" 60 || { cat "$WORK/pg$nodes.out" >&2; exit 1; }
done
ports() { sed -n 's/^tulva-cluster nodes //p' "$1" | head -1 | tr ' ' ','; }
BROKER="$(sed -n 's/^tulva-cluster broker //p' "$WORK/pg1.out" | head -1)"
BROKER_ACCESS="$(sed -n 's/^tulva-cluster broker-access //p' "$WORK/pg1.out" | head -1)"

# The SQLite set-up, publishing to the first set-up's broker.
mkdir -p "$WORK/sqlite"
"$SERVICE_BIN" --address 127.0.0.1 --port 0 --data "$WORK/sqlite" --broker "$BROKER" \
  --broker-credentials "$BROKER_ACCESS/service.credentials" --dev \
  --seed demo --admin-key-file "$WORK/admin.key" > "$WORK/sqlite.out" 2> "$WORK/sqlite.log" &
PIDS+=($!)
wait_for_line "$WORK/sqlite.out" '^tulva-seed ' "$!" 60 || { cat "$WORK/sqlite.log" >&2; exit 1; }
SQLITE_PORT="$(sed -n 's/^tulva-service listening on http:\/\/[^:]*:\([0-9]*\).*/\1/p' "$WORK/sqlite.out" | head -1)"

"$LOAD_BIN" --admin-key "$(cat "$WORK/admin.key")" \
  --setup "sqlite=$SQLITE_PORT" --setup "postgresql=$(ports "$WORK/pg1.out")" \
  --setup "postgresql-3=$(ports "$WORK/pg3.out")" "${LOAD_ARGS[@]}"
