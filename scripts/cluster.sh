#!/usr/bin/env bash
# Several service nodes behind one address, on loopback: a PostgreSQL server
# in a temporary directory (run as an unprivileged user), N service nodes on
# free ports sharing its database and one data directory for the content
# files, one MQTT broker, and haproxy spreading requests round-robin over the
# nodes. Ctrl-C stops everything and removes the directory.
#
#   scripts/cluster.sh [--nodes N] [--port N] [--tls-port N] [--no-seed]
#
# --nodes N     service nodes (default 3)
# --port N      the front's port (default 8300; 0 picks a free one)
# --tls-port N  the front's HTTPS port (default 8443; 0 picks a free one)
# --no-seed     start with an empty database instead of the demo data
#
# The front also speaks HTTPS and the broker MQTT over TLS (on the port after
# its plain one), both with a certificate for 127.0.0.1 signed by a
# certificate authority made for the run; clients check it against the
# authority's certificate, whose path the script prints (ca-file).
set -euo pipefail
# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TULVA_BUILD_DIR:-$ROOT/build/debug}"
PG_BIN="${TULVA_POSTGRES_BIN:-/usr/lib/postgresql/15/bin}"
NODES=3
FRONT_PORT=8300
FRONT_TLS_PORT=8443
SEED=(--seed demo)

while [[ $# -gt 0 ]]; do
  case "$1" in
    --nodes) NODES="${2:?--nodes needs a number}"; shift 2 ;;
    --nodes=*) NODES="${1#--nodes=}"; shift ;;
    --port) FRONT_PORT="${2:?--port needs a number}"; shift 2 ;;
    --port=*) FRONT_PORT="${1#--port=}"; shift ;;
    --tls-port) FRONT_TLS_PORT="${2:?--tls-port needs a number}"; shift 2 ;;
    --tls-port=*) FRONT_TLS_PORT="${1#--tls-port=}"; shift ;;
    --no-seed) SEED=(); shift ;;
    -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
    *) echo "cluster: unknown option $1" >&2; exit 64 ;;
  esac
done
[[ "$NODES" =~ ^[0-9]+$ && "$NODES" -ge 1 && "$NODES" -le 32 ]] || { echo "cluster: --nodes needs a number from 1 to 32" >&2; exit 64; }
[[ "$FRONT_PORT" =~ ^[0-9]+$ ]] || { echo "cluster: --port needs a number" >&2; exit 64; }
[[ "$FRONT_TLS_PORT" =~ ^[0-9]+$ ]] || { echo "cluster: --tls-port needs a number" >&2; exit 64; }

SERVICE_BIN="$BUILD/service/tulva-service"
[[ -x "$SERVICE_BIN" ]] || { echo "cluster: $SERVICE_BIN is missing (build first: ./tulva build)" >&2; exit 1; }
for tool in initdb postgres createdb; do
  [[ -x "$PG_BIN/$tool" ]] || { echo "cluster: $PG_BIN/$tool is missing (install postgresql-15)" >&2; exit 1; }
done
MOSQUITTO="$(command -v mosquitto || echo /usr/sbin/mosquitto)"
[[ -x "$MOSQUITTO" ]] || { echo "cluster: mosquitto is not installed" >&2; exit 1; }
HAPROXY="$(command -v haproxy || echo /usr/sbin/haproxy)"
[[ -x "$HAPROXY" ]] || { echo "cluster: haproxy is not installed (./tulva setup installs it)" >&2; exit 1; }

WORK="$(mktemp -d "${TMPDIR:-/tmp}/tulva-cluster.XXXXXX")"
chmod 755 "$WORK"
PIDS=()
PG_PID=""

stop_all() {
  trap - INT TERM EXIT
  local pid
  # The front and the nodes first, then the broker, the database last: nodes
  # commit what they hold on SIGTERM.
  for pid in "${PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [[ -n "$PG_PID" ]]; then
    kill -INT "$PG_PID" 2>/dev/null || true  # fast shutdown
    wait "$PG_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap 'echo; echo "stopping…"; stop_all; exit 0' INT TERM
trap stop_all EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# --- PostgreSQL ---------------------------------------------------------------
# The server refuses to run as root; as root it runs as the package's user.
AS_USER=()
if [[ "$(id -u)" -eq 0 ]]; then
  PG_USER=postgres
  id "$PG_USER" >/dev/null 2>&1 || PG_USER=nobody
  AS_USER=(setpriv --reuid="$PG_USER" --regid="$(id -g "$PG_USER")" --clear-groups --)
  mkdir -p "$WORK/pg"
  chown "$PG_USER" "$WORK/pg"
else
  mkdir -p "$WORK/pg"
fi
chmod 700 "$WORK/pg"
(cd "$WORK/pg" && "${AS_USER[@]}" "$PG_BIN/initdb" -D "$WORK/pg/data" -A trust -U tulva -E UTF8 \
  --locale=C --no-instructions > "$WORK/pg/initdb.log" 2>&1) || { cat "$WORK/pg/initdb.log" >&2; exit 1; }
PG_PORT=""
for attempt in 1 2 3 4 5; do
  port="$(free_port)"
  # deadlock_timeout: batches of different nodes that wait on each other's
  # rows are told apart in 100 ms instead of a second.
  (cd "$WORK/pg" && exec "${AS_USER[@]}" "$PG_BIN/postgres" -D "$WORK/pg/data" -h 127.0.0.1 -p "$port" \
    -c unix_socket_directories= -c max_connections=300 -c deadlock_timeout=100ms) \
    > "$WORK/pg/server.log" 2>&1 &
  pid=$!
  if wait_for_line "$WORK/pg/server.log" 'ready to accept connections' "$pid" 30; then
    PG_PORT=$port
    PG_PID=$pid
    break
  fi
  wait "$pid" 2>/dev/null || true
done
[[ -n "$PG_PORT" ]] || { cat "$WORK/pg/server.log" >&2; echo "cluster: PostgreSQL did not start" >&2; exit 1; }
"$PG_BIN/createdb" -h 127.0.0.1 -p "$PG_PORT" -U tulva tulva
DATABASE="postgresql://tulva@127.0.0.1:$PG_PORT/tulva"
say "PostgreSQL on 127.0.0.1:$PG_PORT (database tulva, user tulva)"

# --- TLS: an authority made for this run and a certificate for 127.0.0.1 -----
TLS="$WORK/tls"
mkdir -p "$TLS"
make_key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
make_key "$TLS/ca.key"
openssl req -x509 -new -key "$TLS/ca.key" -subj "/CN=tulva cluster authority" -days 2 \
  -out "$TLS/ca.pem" 2>/dev/null
make_key "$TLS/server.key"
openssl req -new -key "$TLS/server.key" -subj "/CN=127.0.0.1" -out "$TLS/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
  > "$TLS/server.ext"
openssl x509 -req -in "$TLS/server.csr" -CA "$TLS/ca.pem" -CAkey "$TLS/ca.key" -CAcreateserial \
  -days 2 -extfile "$TLS/server.ext" -out "$TLS/server.pem" 2>/dev/null
[[ -s "$TLS/server.pem" ]] || { echo "cluster: making the TLS certificate failed" >&2; exit 1; }
cat "$TLS/server.pem" "$TLS/server.key" > "$TLS/front.pem"
chmod 600 "$TLS/ca.key" "$TLS/server.key" "$TLS/front.pem"
# As root the broker drops to its own user, who must read its key.
if [[ "$(id -u)" -eq 0 ]] && id mosquitto >/dev/null 2>&1; then chown mosquitto "$TLS/server.key"; fi

# --- broker -------------------------------------------------------------------
BROKER_TLS_DIR="$TLS" start_broker || { echo "cluster: the broker did not start" >&2; exit 1; }
say "broker on 127.0.0.1:$MQTT_PORT (TLS on $MQTT_TLS_PORT)"

# --- front address, chosen first: the nodes hand it out in their links --------
[[ "$FRONT_PORT" -eq 0 ]] && FRONT_PORT="$(free_port)"
[[ "$FRONT_TLS_PORT" -eq 0 ]] && FRONT_TLS_PORT="$(free_port)"
FRONT="http://127.0.0.1:$FRONT_PORT"

# --- service nodes ------------------------------------------------------------
umask 077
if [[ -n "${TULVA_ADMIN_KEY_FILE:-}" ]]; then
  cp "$TULVA_ADMIN_KEY_FILE" "$WORK/admin.key"  # a key shared with other set-ups (cluster-load)
else
  head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n' > "$WORK/admin.key"
fi
umask 022
DATA="$WORK/data"  # tag documents and pictures, shared by every node
mkdir -p "$DATA"
NODE_PORTS=()
for ((n = 1; n <= NODES; n++)); do
  args=(--address 127.0.0.1 --port 0 --data "$DATA" --database "$DATABASE"
        --broker "127.0.0.1:$MQTT_PORT" --public-url "$FRONT" --dev
        --admin-key-file "$WORK/admin.key" --assets "$ROOT/assets"
        --session-cache false  # a session revoked on one node must be refused by all
        --max-connections-per-address 1024)  # the front is their one client address
  # The first node seeds; the others start once the data is there.
  [[ $n -eq 1 ]] && args+=("${SEED[@]}")
  "$SERVICE_BIN" "${args[@]}" > "$WORK/node$n.out" 2> "$WORK/node$n.log" &
  pid=$!
  PIDS+=("$pid")
  pattern='^tulva-service listening on '
  [[ $n -eq 1 && ${#SEED[@]} -gt 0 ]] && pattern='^tulva-seed '
  if ! wait_for_line "$WORK/node$n.out" "$pattern" "$pid" 30; then
    echo "cluster: node $n did not start:" >&2
    cat "$WORK/node$n.log" >&2
    exit 1
  fi
  NODE_PORTS+=("$(sed -n 's/^tulva-service listening on http:\/\/[^:]*:\([0-9]*\).*/\1/p' "$WORK/node$n.out" | head -1)")
done
say "$NODES service nodes on ports ${NODE_PORTS[*]}"

# --- front --------------------------------------------------------------------
{
  cat <<CONF
global
  maxconn 4000
defaults
  mode http
  timeout connect 2s
  timeout client 60s
  timeout server 60s
  # A client's head must arrive whole in time, so slow ones cannot hold the front.
  timeout http-request 10s
  # A node that refuses the connection (gone) is skipped; a request it took is
  # never sent twice: its outcome is not known.
  retries 2
  option redispatch
frontend tulva
  bind 127.0.0.1:$FRONT_PORT
  bind 127.0.0.1:$FRONT_TLS_PORT ssl crt $TLS/front.pem
  # Admin commands are the platform's, run on a node's own host: through the
  # front every client would reach a node from loopback, so they stop here.
  http-request deny deny_status 403 if { path_beg /admin/ } || { path /admin }
  default_backend nodes
backend nodes
  balance roundrobin
CONF
  for ((n = 0; n < NODES; n++)); do
    echo "  server node$((n + 1)) 127.0.0.1:${NODE_PORTS[$n]} check inter 500ms fall 2 rise 1"
  done
} > "$WORK/haproxy.cfg"
"$HAPROXY" -db -f "$WORK/haproxy.cfg" > "$WORK/haproxy.log" 2>&1 &
pid=$!
PIDS=("$pid" "${PIDS[@]}")
for ((i = 0; i < 50; i++)); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$FRONT_PORT") 2>/dev/null; then break; fi
  kill -0 "$pid" 2>/dev/null || { cat "$WORK/haproxy.log" >&2; echo "cluster: haproxy did not start" >&2; exit 1; }
  sleep 0.1
done

SEED_LINE="$(sed -n 's/^tulva-seed //p' "$WORK/node1.out" | head -1)"
[[ -n "$SEED_LINE" ]] && echo "tulva-seed $SEED_LINE"
echo "tulva-cluster front $FRONT"
echo "tulva-cluster nodes ${NODE_PORTS[*]}"
echo "tulva-cluster front-tls https://127.0.0.1:$FRONT_TLS_PORT"
echo "tulva-cluster broker 127.0.0.1:$MQTT_PORT"
echo "tulva-cluster broker-tls 127.0.0.1:$MQTT_TLS_PORT"
echo "tulva-cluster ca-file $TLS/ca.pem"
echo "tulva-cluster database $DATABASE"
echo "tulva-cluster admin-key-file $WORK/admin.key"
say "front on $FRONT — Ctrl-C stops everything"
wait "${PIDS[0]}"
