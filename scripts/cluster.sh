#!/usr/bin/env bash
# Several service nodes behind one address, on loopback: a PostgreSQL server
# in a temporary directory (run as an unprivileged user), N service nodes on
# free ports sharing its database and one data directory for the content
# files, one MQTT broker, and haproxy spreading requests round-robin over the
# nodes that report ready. Ctrl-C stops everything and removes the directory.
#
#   scripts/cluster.sh [--nodes N] [--port N] [--tls-port N] [--no-seed] [--metrics]
#
# --nodes N     service nodes (default 3)
# --port N      the front's port (default 8300; 0 picks a free one)
# --tls-port N  the front's HTTPS port (default 8443; 0 picks a free one)
# --no-seed     start with an empty database instead of the demo data
# --metrics     also start Prometheus, scraping every node each second
#
# The front also speaks HTTPS and the room broker MQTT over TLS (on the port
# after its plain one), both with a certificate for 127.0.0.1 signed by a
# certificate authority made for the run; clients check it against the
# authority's certificate, whose path the script prints (ca-file).
#
# SIGUSR1 (kill -USR1 <the pid it prints>) restarts the nodes one by one:
# each drains (not ready, the front sends elsewhere, what it accepted is
# answered), exits, starts again on the same ports, and is back in the
# rotation before the next one stops. SIGUSR2 starts again any node's
# broker that was stopped (the pids are printed as node-broker-pids).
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
METRICS=0

while [[ $# -gt 0 ]]; do
  case "$1" in
    --nodes) NODES="${2:?--nodes needs a number}"; shift 2 ;;
    --nodes=*) NODES="${1#--nodes=}"; shift ;;
    --port) FRONT_PORT="${2:?--port needs a number}"; shift 2 ;;
    --port=*) FRONT_PORT="${1#--port=}"; shift ;;
    --tls-port) FRONT_TLS_PORT="${2:?--tls-port needs a number}"; shift 2 ;;
    --tls-port=*) FRONT_TLS_PORT="${1#--tls-port=}"; shift ;;
    --no-seed) SEED=(); shift ;;
    --metrics) METRICS=1; shift ;;
    -h|--help) sed -n '2,26p' "$0"; exit 0 ;;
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
PROMETHEUS="$(command -v prometheus || echo /usr/bin/prometheus)"
if [[ "$METRICS" -eq 1 && ! -x "$PROMETHEUS" ]]; then
  echo "cluster: prometheus is not installed (./tulva setup installs it)" >&2; exit 1
fi

WORK="$(mktemp -d "${TMPDIR:-/tmp}/tulva-cluster.XXXXXX")"
chmod 755 "$WORK"
PIDS=()       # the front, the broker and Prometheus
NODE_PIDS=()  # the service nodes, in order
PG_PID=""

stop_all() {
  trap - INT TERM EXIT USR1
  local pid
  # The front and the nodes first, then the broker, the database last: nodes
  # commit what they hold on SIGTERM.
  for pid in "${PIDS[0]:-}" "${NODE_PIDS[@]}" "${NODE_BROKER_PIDS[@]}" "${PIDS[@]:1}"; do
    [[ -n "$pid" ]] && kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${PIDS[@]}" "${NODE_PIDS[@]}" "${NODE_BROKER_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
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

# --- brokers ------------------------------------------------------------------
# Phones subscribe to one broker (the room broker); each node publishes to a
# broker of its own that forwards the room topics to it (a bridge), as a
# broker cluster would: one node's broker going away takes only that node out
# of the rotation.
BROKER_TLS_DIR="$TLS" start_broker || { echo "cluster: the broker did not start" >&2; exit 1; }
say "room broker on 127.0.0.1:$MQTT_PORT (TLS on $MQTT_TLS_PORT)"
NODE_BROKER_PORTS=()
NODE_BROKER_PIDS=()
# Starts node N's broker: on a free port the first time, on the same port again.
start_node_broker() {
  local n="$1" attempt pid port="${NODE_BROKER_PORTS[n - 1]:-}"
  local conf="$WORK/broker$n.conf" log="$WORK/broker$n.log"
  for attempt in 1 2 3 4 5 6; do
    [[ -n "$port" ]] || port=$((20000 + RANDOM % 40000))
    # The accounts and rules of every broker, and the rooms forwarded to the
    # room broker as the service's account.
    { printf 'listener %s 127.0.0.1\npersistence false\nlog_dest stderr\n' "$port"
      cat "$BROKER_ACCESS/access.conf"
      bridge_lines room "$MQTT_PORT"
      printf 'restart_timeout 1\n'; } > "$conf"
    only_broker_reads "$conf"
    "$MOSQUITTO" -c "$conf" 2> "$log" &
    pid=$!
    if wait_for_line "$log" 'running$' "$pid" 5; then
      NODE_BROKER_PORTS[n - 1]=$port
      NODE_BROKER_PIDS[n - 1]=$pid
      return 0
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    grep -qE "Unable to start any listening sockets|Address already in use" "$log" || { cat "$log" >&2; return 1; }
    [[ -z "${NODE_BROKER_PORTS[n - 1]:-}" ]] || return 1  # its own port is someone else's now
    port=""
  done
  return 1
}
for ((n = 1; n <= NODES; n++)); do
  start_node_broker "$n" || { echo "cluster: node $n's broker did not start" >&2; exit 1; }
done
say "the nodes' brokers on ports ${NODE_BROKER_PORTS[*]}, forwarding to the room broker"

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
# How long a stopping node goes on serving while it reports not ready: more
# than the front needs to see it (two failed checks, 250 ms apart).
DRAIN_GRACE_MS=1500
NODE_PORTS=()
OPS_PORTS=()
SEED_LINE=""
# Starts node N (1-based) and waits until it listens: on free ports the
# first time, on the same ports when started again.
start_node() {
  local n="$1" pattern='^tulva-service listening on ' pid
  local port="${NODE_PORTS[$((n - 1))]:-0}" ops="${OPS_PORTS[$((n - 1))]:-0}"
  local args=(--address 127.0.0.1 --port "$port" --ops-port "$ops" --data "$DATA"
        --database "$DATABASE" --broker "127.0.0.1:${NODE_BROKER_PORTS[n - 1]}"
        --broker-credentials "$BROKER_ACCESS/service.credentials" --public-url "$FRONT" --dev
        --admin-key-file "$WORK/admin.key" --assets "$ROOT/assets"
        --drain-grace-ms "$DRAIN_GRACE_MS"
        --session-cache false  # a session revoked on one node must be refused by all
        --max-connections-per-address 1024)  # the front is their one client address
  # The first node seeds; the others start once the data is there.
  if [[ $n -eq 1 && ${#SEED[@]} -gt 0 && -z "$SEED_LINE" ]]; then
    args+=("${SEED[@]}")
    pattern='^tulva-seed '
  fi
  "$SERVICE_BIN" "${args[@]}" > "$WORK/node$n.out" 2>> "$WORK/node$n.log" &
  pid=$!
  NODE_PIDS[n - 1]=$pid
  if ! wait_for_line "$WORK/node$n.out" "$pattern" "$pid" 30; then
    echo "cluster: node $n did not start:" >&2
    cat "$WORK/node$n.log" >&2
    return 1
  fi
  [[ -n "$SEED_LINE" ]] || SEED_LINE="$(sed -n 's/^tulva-seed //p' "$WORK/node$n.out" | head -1)"
  NODE_PORTS[n - 1]="$(sed -n 's/^tulva-service listening on http:\/\/[^:]*:\([0-9]*\).*/\1/p' "$WORK/node$n.out" | head -1)"
  OPS_PORTS[n - 1]="$(sed -n 's/^tulva-service ops on http:\/\/[^:]*:\([0-9]*\).*/\1/p' "$WORK/node$n.out" | head -1)"
}

# The status code of GET PATH on loopback PORT, or 000 when nothing answers.
http_status() {
  local port="$1" path="$2" line=""
  if exec 3<>"/dev/tcp/127.0.0.1/$port"; then
    printf 'GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' "$path" >&3
    read -r -t 5 line <&3 || true
    exec 3>&-
  fi 2>/dev/null
  line="${line#* }"
  line="${line%% *}"
  [[ "$line" =~ ^[0-9]{3}$ ]] && echo "$line" || echo 000
}

for ((n = 1; n <= NODES; n++)); do
  start_node "$n" || exit 1
done
say "$NODES service nodes on ports ${NODE_PORTS[*]} (operators' listeners on ${OPS_PORTS[*]})"

# --- front --------------------------------------------------------------------
# The nodes that report ready share the requests: a node whose database or
# broker is gone, or that drains, leaves by itself and comes back once ready.
# When none is ready (the database they share is away, say), every node that
# still answers gets the requests, so that clients get the nodes' own answers.
servers() {
  local n
  for ((n = 0; n < NODES; n++)); do
    echo "  server node$((n + 1)) 127.0.0.1:${NODE_PORTS[$n]} check port ${OPS_PORTS[$n]} inter 250ms fall 2 rise 1"
  done
}
{
  cat <<CONF
global
  maxconn 4000
  log stdout format raw local0
defaults
  mode http
  log global
  option httplog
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
  # The node's request id, in the front's log line for the request.
  declare capture response len 48
  http-response capture res.hdr(X-Request-Id) id 0
  use_backend nodes if { nbsrv(nodes) gt 0 }
  default_backend alive
backend nodes
  balance roundrobin
  option httpchk GET /readyz
  http-check expect status 200
$(servers)
backend alive
  balance roundrobin
  option httpchk GET /healthz
  http-check expect status 200
$(servers)
CONF
} > "$WORK/haproxy.cfg"
"$HAPROXY" -db -f "$WORK/haproxy.cfg" > "$WORK/haproxy.log" 2>&1 &
pid=$!
PIDS=("$pid" "${PIDS[@]}")
for ((i = 0; i < 50; i++)); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$FRONT_PORT") 2>/dev/null; then break; fi
  kill -0 "$pid" 2>/dev/null || { cat "$WORK/haproxy.log" >&2; echo "cluster: haproxy did not start" >&2; exit 1; }
  sleep 0.1
done

# --- Prometheus -----------------------------------------------------------------
PROMETHEUS_URL=""
if [[ "$METRICS" -eq 1 ]]; then
  {
    printf 'global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\nscrape_configs:\n'
    printf '  - job_name: tulva\n    static_configs:\n'
    for ((n = 0; n < NODES; n++)); do
      printf '      - targets: ["127.0.0.1:%s"]\n        labels: {node: "node%d"}\n' "${OPS_PORTS[$n]}" $((n + 1))
    done
  } > "$WORK/prometheus.yml"
  for attempt in 1 2 3 4 5; do
    port="$(free_port)"
    "$PROMETHEUS" --config.file="$WORK/prometheus.yml" --storage.tsdb.path="$WORK/prometheus" \
      --web.listen-address="127.0.0.1:$port" > "$WORK/prometheus.log" 2>&1 &
    pid=$!
    for ((i = 0; i < 150; i++)); do
      [[ "$(http_status "$port" /-/ready)" == 200 ]] && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if [[ "$(http_status "$port" /-/ready)" == 200 ]]; then
      PIDS+=("$pid")
      PROMETHEUS_URL="http://127.0.0.1:$port"
      break
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  [[ -n "$PROMETHEUS_URL" ]] || { cat "$WORK/prometheus.log" >&2; echo "cluster: Prometheus did not start" >&2; exit 1; }
  say "Prometheus on $PROMETHEUS_URL"
fi

# --- rolling restart --------------------------------------------------------------
# One node at a time: it drains and exits, starts again on its ports, and the
# next one stops only once this one is ready and the front has seen it so.
rolling_restart() {
  local n i
  for ((n = 1; n <= NODES; n++)); do
    kill -TERM "${NODE_PIDS[n - 1]}" 2>/dev/null || true
    wait "${NODE_PIDS[n - 1]}" 2>/dev/null || true
    start_node "$n" || { echo "cluster: node $n did not come back" >&2; return 1; }
    for ((i = 0; i < 300; i++)); do
      [[ "$(http_status "${OPS_PORTS[n - 1]}" /readyz)" == 200 ]] && break
      sleep 0.1
    done
    sleep 0.6  # two of the front's checks
    echo "tulva-cluster restarted node $n"
  done
  echo "tulva-cluster rolling restart done"
}
# A node's broker that was stopped (to see the node leave the rotation)
# starts again on its port; the node's link comes back by itself.
start_stopped_brokers() {
  local n
  for ((n = 1; n <= NODES; n++)); do
    kill -0 "${NODE_BROKER_PIDS[n - 1]}" 2>/dev/null && continue
    wait "${NODE_BROKER_PIDS[n - 1]}" 2>/dev/null || true
    start_node_broker "$n" || echo "cluster: node $n's broker did not start again" >&2
  done
  echo "tulva-cluster node-broker-pids ${NODE_BROKER_PIDS[*]}"
}
RESTART_WANTED=0
BROKERS_WANTED=0
trap 'RESTART_WANTED=1' USR1
trap 'BROKERS_WANTED=1' USR2

[[ -n "$SEED_LINE" ]] && echo "tulva-seed $SEED_LINE"
echo "tulva-cluster front $FRONT"
echo "tulva-cluster nodes ${NODE_PORTS[*]}"
echo "tulva-cluster front-tls https://127.0.0.1:$FRONT_TLS_PORT"
echo "tulva-cluster ops ${OPS_PORTS[*]}"
echo "tulva-cluster broker 127.0.0.1:$MQTT_PORT"
echo "tulva-cluster broker-tls 127.0.0.1:$MQTT_TLS_PORT"
echo "tulva-cluster ca-file $TLS/ca.pem"
echo "tulva-cluster broker-access $BROKER_ACCESS"
echo "tulva-cluster node-brokers ${NODE_BROKER_PORTS[*]}"
echo "tulva-cluster node-broker-pids ${NODE_BROKER_PIDS[*]}"
echo "tulva-cluster database $DATABASE"
echo "tulva-cluster admin-key-file $WORK/admin.key"
[[ -n "$PROMETHEUS_URL" ]] && echo "tulva-cluster prometheus $PROMETHEUS_URL"
echo "tulva-cluster pid $$"
say "front on $FRONT — Ctrl-C stops everything; kill -USR1 $$ restarts the nodes one by one"
# `wait` returns early when USR1 arrives; the front ending ends the cluster.
while kill -0 "${PIDS[0]}" 2>/dev/null; do
  wait "${PIDS[0]}" || true
  if [[ "$RESTART_WANTED" -eq 1 ]]; then
    RESTART_WANTED=0
    rolling_restart || true
  fi
  if [[ "$BROKERS_WANTED" -eq 1 ]]; then
    BROKERS_WANTED=0
    start_stopped_brokers
  fi
done
