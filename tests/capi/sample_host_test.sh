#!/usr/bin/env bash
# The sample host as a newcomer gets it: libtulva installed from this build
# into a fresh prefix, examples/watcher_host built against it through
# pkg-config (and a CMake project through find_package), then run against
# the real service and broker. A streamer
# starts a vote first; the sample's watcher joins it, taps an option and
# must see the push that follows its vote.
#   sample_host_test.sh SOURCE_DIR BUILD_DIR [EXTRA_CFLAGS...]
set -euo pipefail
ROOT="$1" BUILD="$2"
shift 2
EXTRA_FLAGS="$*"
source "$ROOT/scripts/common.sh"

MOSQUITTO="$(command -v mosquitto || echo /usr/sbin/mosquitto)"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/tulva-sample-host.XXXXXX")"
chmod 755 "$WORK"
PIDS=()
stop_all() {
  local pid
  for pid in "${PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap stop_all EXIT

cmake --install "$BUILD" --prefix "$WORK/prefix" > "$WORK/install.log"
mkdir "$WORK/example"
PKG_CONFIG_PATH="$WORK/prefix/lib/pkgconfig" make -s -C "$WORK/example" \
  -f "$ROOT/examples/watcher_host/Makefile" SRCDIR="$ROOT/examples/watcher_host" \
  CFLAGS="-O1 -g -Werror $EXTRA_FLAGS" LDFLAGS="$EXTRA_FLAGS"

# The CMake package from the same install: a project that only says
# find_package(tulva) builds and runs the plain C host.
mkdir "$WORK/cmake-user"
cat > "$WORK/cmake-user/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(tulva_user C)
find_package(tulva 1.0 REQUIRED)
add_executable(c_host "$ROOT/tests/capi/c_host_smoke.c")
target_link_libraries(c_host PRIVATE tulva::tulva)
CMAKE
cmake -S "$WORK/cmake-user" -B "$WORK/cmake-user/build" -G Ninja -DCMAKE_PREFIX_PATH="$WORK/prefix" \
  -DCMAKE_C_FLAGS="$EXTRA_FLAGS" -DCMAKE_EXE_LINKER_FLAGS="$EXTRA_FLAGS" > "$WORK/cmake-user.log" ||
  { cat "$WORK/cmake-user.log" >&2; exit 1; }
ninja -C "$WORK/cmake-user/build" > "$WORK/cmake-user.log" || { cat "$WORK/cmake-user.log" >&2; exit 1; }
"$WORK/cmake-user/build/c_host"

start_broker || { echo "the broker did not start" >&2; exit 1; }
"$BUILD/service/tulva-service" --address 127.0.0.1 --port 0 --data "$WORK/data" \
  --broker "127.0.0.1:$MQTT_PORT" --dev --seed demo > "$WORK/service.out" 2> "$WORK/service.log" &
PIDS+=("$!")
wait_for_line "$WORK/service.out" '^tulva-seed ' "$!" 60 || { cat "$WORK/service.log" >&2; exit 1; }
SERVICE="$(sed -n 's/^tulva-service listening on \(http[^ ]*\).*/\1/p' "$WORK/service.out" | head -1)/"
VOTE="$(sed -n 's/^tulva-seed //p' "$WORK/service.out" | python3 -c 'import json,sys; print(json.load(sys.stdin)["resources"]["vote"])')"

# post URL SESSION FIELD... : the reply's JSON
post() {
  local url="$1" session="$2" args=()
  shift 2
  [[ -n "$session" ]] && args+=(-H "Authorization: Session $session")
  for field in "$@"; do args+=(--data-urlencode "$field"); done
  curl -sS --fail "${args[@]}" "$SERVICE$url"
}
field() { python3 -c "import json,sys; print(json.load(sys.stdin)$1)"; }

STREAMER="$(post dev/login "" uid=streamer1 | field '["data"]["session"]')"
TOKEN="$(post api/streamer/hy_config "$STREAMER" platformId=100 uid=streamer1 roomId=200 | field '["data"]["streamerToken"]')"
TAG="$(post api/streamer/hy_tag/post_specific "$STREAMER" "streamer_token=$TOKEN" "ads=$VOTE" | field '["data"]["_id"]')"
WATCHER="$(post dev/login "" uid=watcher1 | field '["data"]["session"]')"
OTHER="$(post dev/login "" uid=watcher2 | field '["data"]["session"]')"

"$WORK/example/watcher_host" --service "$SERVICE" --broker "127.0.0.1:$MQTT_PORT" \
  --session "$WATCHER" --uid watcher1 --tap 稻香 --seconds 20 > "$WORK/sample.out" 2>&1 &
SAMPLE=$!
# Once the sample's vote went through, another watcher votes: its count
# reaches the sample by push only.
for ((i = 0; i < 200; i++)); do
  grep -q '已投票' "$WORK/sample.out" && break
  kill -0 "$SAMPLE" 2>/dev/null || break
  sleep 0.1
done
post api/v2/hy_streamer_tag/post_participate "$OTHER" "_id=$TAG" platformId=100 roomId=200 \
  uid=watcher2 optionIdx=0 | field '["status"]' | grep -qx 0
wait "$SAMPLE" || { cat "$WORK/sample.out" >&2; exit 1; }
cat "$WORK/sample.out"
# The vote already running was drawn, the sample's vote went through, and
# the other vote's count reached its screen by push.
grep -q 'screen:.*\[今晚唱哪首\]' "$WORK/sample.out"
grep -q 'tapped: 稻香' "$WORK/sample.out"
grep -q 'screen:.*\[100%\] \[稻香\].*\[已投票,感谢你宝贵的一票\]' "$WORK/sample.out"
grep -q '"type":"hy_SyncTagData"' "$WORK/sample.out"
grep -q 'screen:.*\[50%\] \[晴天\] \[50%\] \[稻香\]' "$WORK/sample.out"
echo "sample host: joined a running vote, voted, and saw another vote arrive by push"
