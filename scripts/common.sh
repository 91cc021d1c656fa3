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

# Writes the broker's accounts and rules into DIR (scripts/broker_access.sh)
# and sets BROKER_ACCESS to it: DIR/service.credentials is the service's,
# DIR/console.credentials the rig's push console's, DIR/phone.credentials the
# phones', DIR/monitor.credentials a reader of every room.
broker_access() {
  BROKER_ACCESS="$1"
  sh "$(dirname "${BASH_SOURCE[0]}")/broker_access.sh" "$BROKER_ACCESS"
}

# Starts "$MOSQUITTO" on a free loopback port, its configuration and log in
# $WORK, with the access control of broker_access (in $WORK/broker-access
# unless BROKER_ACCESS already names one) and the lines of MOSQUITTO_BRIDGE,
# if any; sets MQTT_PORT and adds the broker to PIDS. A port another process
# took first is tried again with another; any other failure shows the log.
# With BROKER_TLS_DIR (holding ca.pem, server.pem, server.key) the broker
# also listens with TLS on the next port, MQTT_TLS_PORT.
start_broker() {
  local attempt port pid
  MQTT_PORT=""
  MQTT_TLS_PORT=""
  [[ -n "${BROKER_ACCESS:-}" ]] || broker_access "$WORK/broker-access"
  for attempt in 1 2 3 4 5 6; do
    port=$((20000 + RANDOM % 40000))
    { printf 'listener %s 127.0.0.1\npersistence false\nlog_dest stderr\n' "$port"
      if [[ -n "${BROKER_TLS_DIR:-}" ]]; then
        printf 'listener %s 127.0.0.1\ncafile %s/ca.pem\ncertfile %s/server.pem\nkeyfile %s/server.key\n' \
          "$((port + 1))" "$BROKER_TLS_DIR" "$BROKER_TLS_DIR" "$BROKER_TLS_DIR"
      fi
      cat "$BROKER_ACCESS/access.conf"
      printf '%s' "${MOSQUITTO_BRIDGE:-}"; } > "$WORK/mosquitto.conf"
    only_broker_reads "$WORK/mosquitto.conf"
    "$MOSQUITTO" -c "$WORK/mosquitto.conf" 2> "$WORK/mosquitto.log" &
    pid=$!
    if wait_for_line "$WORK/mosquitto.log" 'running$' "$pid" 30; then
      MQTT_PORT=$port
      [[ -n "${BROKER_TLS_DIR:-}" ]] && MQTT_TLS_PORT=$((port + 1))
      PIDS+=("$pid")
      return 0
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    # Mosquitto 2.0 says "Error: Address already in use" and exits.
    grep -qE "Address already in use|Unable to start any listening sockets" "$WORK/mosquitto.log" ||
      { cat "$WORK/mosquitto.log" >&2; return 1; }
  done
  return 1
}

# Starts NATS for the web pages, with the accounts of broker_access: an MQTT
# listener that the main broker bridges the rooms to, and a WebSocket
# listener where web pages subscribe (MQTT at /mqtt). Sets WEB_MQTT_PORT and
# WEB_WS_PORT, and adds the broker to PIDS; ports taken first are tried
# again with others.
start_web_broker() {
  local attempt pid
  sh "$(dirname "${BASH_SOURCE[0]}")/nats_access.sh" "$BROKER_ACCESS"
  for attempt in 1 2 3 4 5 6; do
    WEB_MQTT_PORT=$((20000 + RANDOM % 40000))
    WEB_WS_PORT=$((20000 + RANDOM % 40000))
    sh "$(dirname "${BASH_SOURCE[0]}")/web_broker_conf.sh" "$BROKER_ACCESS" "$WEB_MQTT_PORT" \
      "$WEB_WS_PORT" "$WORK/nats" > "$WORK/nats.conf"
    chmod 600 "$WORK/nats.conf"
    nats-server -c "$WORK/nats.conf" 2> "$WORK/nats.log" &
    pid=$!
    if wait_for_line "$WORK/nats.log" 'Server is ready' "$pid" 30; then
      PIDS+=("$pid")
      return 0
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    grep -q "address already in use" "$WORK/nats.log" || { cat "$WORK/nats.log" >&2; return 1; }
  done
  return 1
}

# The mosquitto lines of a bridge NAME that forwards every room to the
# broker on loopback PORT, as the service's account (the rooms' one voice
# there too). The bridge speaks as a plain MQTT 3.1.1 client, so that any
# broker takes it.
bridge_lines() {
  local name="$1" port="$2" user password
  IFS=: read -r user password < "$BROKER_ACCESS/service.credentials"
  printf 'connection %s\naddress 127.0.0.1:%s\nremote_username %s\nremote_password %s\n' \
    "$name" "$port" "$user" "$password"
  printf 'topic tulva/room/+ out 1\nbridge_protocol_version mqttv311\ntry_private false\n'
  printf 'notifications false\ncleansession true\n'
}

# Makes a broker configuration readable by the broker alone (a bridge's
# password is in it); as root mosquitto drops to its own user.
only_broker_reads() {
  if [[ "$(id -u)" -eq 0 ]] && getent group mosquitto > /dev/null 2>&1; then
    chgrp mosquitto "$1" && chmod 640 "$1"
  else
    chmod 600 "$1"
  fi
}

# How many build steps ninja in DIR has left for TARGETS; empty when it cannot
# tell yet. A dry run stops at the manifest when CMake's globs must be checked
# again (they always must, in a dry run), so before the first build, when
# everything is still to do, every command the targets need is counted.
count_build_steps() {
  local dir="$1"; shift
  local dry
  dry="$(ninja -C "$dir" -n "$@" 2>/dev/null || true)"
  if ! grep -q 'Re-running CMake' <<<"$dry"; then
    grep -c '^\[' <<<"$dry" || true
  elif [[ ! -f "$dir/.ninja_deps" ]]; then
    ninja -C "$dir" -t commands "$@" 2>/dev/null | wc -l
  fi
}
