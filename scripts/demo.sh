#!/usr/bin/env bash
# Brings up the whole system on loopback: an MQTT broker from a generated
# configuration, the reference service with freshly seeded demo data, and the
# developer rig. Ctrl-C stops all three.
#
#   scripts/demo.sh [--port N] [--keep-data [DIR]]
#
# --port N          the rig's browser port (default 8400; 0 picks a free one)
# --keep-data [DIR] keep the service's data in DIR (default .tulva-demo-data)
#                   across runs instead of starting from a fresh seed; the
#                   rig then also reopens the pages its phones had open
set -euo pipefail
# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TULVA_BUILD_DIR:-$ROOT/build/debug}"
RIG_PORT=8400
KEEP_DATA=""

while [[ $# -gt 0 ]]; do
  case "$1" in
    --port) RIG_PORT="${2:?--port needs a number}"; shift 2 ;;
    --port=*) RIG_PORT="${1#--port=}"; shift ;;
    --keep-data)
      if [[ $# -gt 1 && "$2" != --* ]]; then KEEP_DATA="$2"; shift 2; else KEEP_DATA="$ROOT/.tulva-demo-data"; shift; fi ;;
    --keep-data=*) KEEP_DATA="${1#--keep-data=}"; shift ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    *) echo "demo: unknown option $1" >&2; exit 64 ;;
  esac
done
[[ "$RIG_PORT" =~ ^[0-9]+$ ]] || { echo "demo: --port needs a number" >&2; exit 64; }

SERVICE_BIN="$BUILD/service/tulva-service"
RIG_BIN="$BUILD/hosts/rig/tulva-rig"
for bin in "$SERVICE_BIN" "$RIG_BIN"; do
  [[ -x "$bin" ]] || { echo "demo: $bin is missing (build first: ./tulva build)" >&2; exit 1; }
done
command -v mosquitto >/dev/null || [[ -x /usr/sbin/mosquitto ]] || { echo "demo: mosquitto is not installed" >&2; exit 1; }
MOSQUITTO="$(command -v mosquitto || echo /usr/sbin/mosquitto)"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/tulva-demo.XXXXXX")"
chmod 755 "$WORK"  # the broker may drop to its own user and must read its config
PIDS=()

stop_all() {
  trap - INT TERM EXIT
  local pid
  for pid in "${PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap 'echo; echo "stopping…"; stop_all; exit 0' INT TERM
trap stop_all EXIT

# --- brokers ------------------------------------------------------------------
# The phones' broker forwards the rooms to the web pages' broker, whose
# WebSocket listener speaks MQTT to the web room page.
broker_access "$WORK/broker-access"
start_web_broker || { echo "demo: the web pages' broker did not start" >&2; exit 1; }
MOSQUITTO_BRIDGE="$(bridge_lines tulva-web "$WEB_MQTT_PORT")" start_broker || { echo "demo: the broker did not start" >&2; exit 1; }
say "broker on 127.0.0.1:$MQTT_PORT, web pages' broker on ws://127.0.0.1:$WEB_WS_PORT/mqtt"

# --- the web room page ------------------------------------------------------------
# The web build's files, and where the page's push link goes (the phones'
# subscribe-only account).
WEB_DIR="$WORK/web"
mkdir -p "$WEB_DIR"
ln -s "$ROOT"/build/wasm/web/* "$WEB_DIR/"
IFS=: read -r PHONE_USER PHONE_PASSWORD < "$BROKER_ACCESS/phone.credentials"
printf '{"url":"ws://127.0.0.1:%s/mqtt","username":"%s","password":"%s"}\n' \
  "$WEB_WS_PORT" "$PHONE_USER" "$PHONE_PASSWORD" > "$WEB_DIR/push.json"

# --- service ------------------------------------------------------------------
DATA="${KEEP_DATA:-$WORK/data}"
mkdir -p "$DATA"
# A fresh secret per run, handed over in files and the environment only.
umask 077
head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n' > "$WORK/admin.key"
umask 022
ADMIN_KEY="$(cat "$WORK/admin.key")"
"$SERVICE_BIN" --address 127.0.0.1 --port 0 --data "$DATA" --broker "127.0.0.1:$MQTT_PORT" \
  --broker-credentials "$BROKER_ACCESS/service.credentials" --dev --seed demo --admin-key-file "$WORK/admin.key" --assets "$ROOT/assets" --web "$WEB_DIR" --seed-audit 2 --auto-approve-ms 20000 \
  > "$WORK/service.out" 2> "$WORK/service.log" &
SERVICE_PID=$!
PIDS+=("$SERVICE_PID")
if ! wait_for_line "$WORK/service.out" '^tulva-seed ' "$SERVICE_PID" 30; then
  echo "demo: the service did not start:" >&2
  cat "$WORK/service.log" >&2
  exit 1
fi
SERVICE_URL="$(sed -n 's/^tulva-service listening on \(http[^ ]*\).*/\1/p' "$WORK/service.out" | head -1)"
SEED="$(sed -n 's/^tulva-seed //p' "$WORK/service.out" | head -1)"
say "service on $SERVICE_URL (data in $DATA, admin key ${ADMIN_KEY:0:4}…)"

# --- rig ----------------------------------------------------------------------
# The phone set-up (phones, layouts, open panels) is kept across restarts.
# Open pages come back only with the service data they showed: a fresh seed
# knows nothing of the last run's interactions.
RIG_DATA="${TULVA_RIG_DATA:-$ROOT/.tulva-rig}"
REOPEN=()
[[ -n "$KEEP_DATA" ]] && REOPEN=(--reopen-pages)
TULVA_ADMIN_KEY="$ADMIN_KEY" "$RIG_BIN" --address 127.0.0.1 --port "$RIG_PORT" \
  --service "$SERVICE_URL/" --broker "127.0.0.1:$MQTT_PORT" --seed "$SEED" --data "$RIG_DATA" \
  --broker-credentials "$BROKER_ACCESS/console.credentials" \
  --phone-broker-credentials "$BROKER_ACCESS/phone.credentials" \
  "${REOPEN[@]}" \
  > "$WORK/rig.out" 2> "$WORK/rig.log" &
RIG_PID=$!
PIDS+=("$RIG_PID")
if ! wait_for_line "$WORK/rig.out" '^tulva-rig listening on ' "$RIG_PID" 20; then
  echo "demo: the rig did not start:" >&2
  cat "$WORK/rig.log" >&2
  exit 1
fi
RIG_URL="$(sed -n 's/^tulva-rig listening on \(http[^ ]*\).*/\1/p' "$WORK/rig.out" | head -1)"

cat <<TEXT

  Tulva demo is running.  Open:  $RIG_URL

  What to try:
    • The streamer's phone (主播) opens on the console: 投票 → + → fill in a
      title and two options with pictures (the picker takes a file from
      your computer) → 提交审核 → 通过审核 on the streamer's card (or wait
      20 s) → open it → 开启互动. Every watcher's phone shows the vote; tap
      an option on two watchers, then 结束投票 on the streamer: the crowns.
    • The same console makes riddles (猜字谜) and like drives (点赞);
      历史记录 in its header lists what has finished, with the participants.
    • 快速开启 on the streamer's card starts a seeded vote, riddle or like
      drive at once, for a quick look.
    • 抽奖 in the console: save, 开启互动, and every phone opens the lottery
      page; watchers take part or are refused, the draw names the winners.
    • Per phone: iOS/Android, the three layouts and 旋转, 已登录, 窗口可见,
      reply faults per endpoint (丢失回复 / 挂起 / 手动回复) / 延迟 / 断开 MQTT,
      and the 网络 / 推送 / 缓存 / 事件 panels (click an entry for its JSON).
    • 推送台 (toolbar): publish a push message to a room or to one phone.
    • 批量观众: many headless watchers take part without being drawn.
    • A watcher whose pages run in the browser itself (WebAssembly), beside
      the rig's phones:  $SERVICE_URL/web/?uid=watcher7&platform=100&room=200

  Logs: $WORK  ·  Ctrl-C stops the broker, the service and the rig.

TEXT

# Runs until Ctrl-C, or until one of the three ends by itself.
set +e
wait -n "${PIDS[@]}"
echo "demo: a process ended on its own; stopping the others" >&2
for f in "$WORK"/mosquitto.log "$WORK"/nats.log "$WORK"/service.log "$WORK"/rig.log; do echo "--- $f" >&2; tail -n 20 "$f" >&2; done
exit 1
