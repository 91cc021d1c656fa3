# Shell helpers the start-up scripts share (sourced, not run).

say() { printf '\033[1m==>\033[0m %s\n' "$*"; }

# Waits until FILE has a line matching PATTERN, or the process PID ends, or
# SECONDS (default 20) pass; fails in the last two cases.
wait_for_line() {
  local file="$1" pattern="$2" pid="$3" seconds="${4:-20}"
  local i
  for ((i = 0; i < seconds * 10; i++)); do
    if grep -qE "$pattern" "$file" 2>/dev/null; then return 0; fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Starts "$MOSQUITTO" on a free loopback port, its configuration and log in
# $WORK; sets MQTT_PORT and adds the broker to PIDS. A port another process
# took first is tried again with another; any other failure shows the log.
start_broker() {
  local attempt port pid
  MQTT_PORT=""
  for attempt in 1 2 3 4 5 6; do
    port=$((20000 + RANDOM % 40000))
    printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nlog_dest stderr\n' "$port" > "$WORK/mosquitto.conf"
    chmod 644 "$WORK/mosquitto.conf"  # the broker may drop to its own user
    "$MOSQUITTO" -c "$WORK/mosquitto.conf" 2> "$WORK/mosquitto.log" &
    pid=$!
    if wait_for_line "$WORK/mosquitto.log" 'running$' "$pid" 5; then
      MQTT_PORT=$port
      PIDS+=("$pid")
      return 0
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    grep -qE "Unable to start any listening sockets|Address already in use" "$WORK/mosquitto.log" || { cat "$WORK/mosquitto.log" >&2; return 1; }
  done
  return 1
}
