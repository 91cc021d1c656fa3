#!/usr/bin/env bash
# The first build's step count is the whole build, not the two steps a dry run
# sees before it stops at CMake's glob check; an up-to-date build has none.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$ROOT/scripts/common.sh"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
cmake -S "$ROOT/tests/scripts/fixtures/globbed" -B "$WORK" -G Ninja >/dev/null
ninja -C "$WORK" build.ninja >/dev/null 2>&1
fresh="$(count_build_steps "$WORK" globbed)"
# Four compiles and a link.
[[ "$fresh" == 5 ]] || { echo "a fresh build counted $fresh steps, not 5"; exit 1; }
ninja -C "$WORK" globbed >/dev/null
again="$(count_build_steps "$WORK" globbed)"
[[ -z "$again" || "$again" == 0 ]] || { echo "an up-to-date build counted $again steps"; exit 1; }
echo "fresh: $fresh steps; up to date: ${again:-unknown}"
