#!/usr/bin/env bash
# Builds the static libtulva for iOS devices and for the simulator (Release,
# presets ios and ios-simulator) and wraps both, with the C header and a
# module map for Swift, in one xcframework. Needs macOS with Xcode and
# nlohmann_json's CMake package (pass its directory as NLOHMANN_JSON_DIR when
# CMake cannot find it, e.g. "$(brew --prefix nlohmann-json)/share/cmake/nlohmann_json").
#
#   scripts/make_xcframework.sh [OUTPUT]     (default: build/Tulva.xcframework)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

output="${1:-build/Tulva.xcframework}"
[[ "$(uname -s)" == "Darwin" ]] || { echo "make_xcframework: needs macOS with Xcode" >&2; exit 1; }
command -v xcodebuild >/dev/null || { echo "make_xcframework: xcodebuild not found" >&2; exit 1; }

extra=()
[[ -n "${NLOHMANN_JSON_DIR:-}" ]] && extra+=("-Dnlohmann_json_DIR=$NLOHMANN_JSON_DIR")

for preset in ios ios-simulator; do
  cmake --preset "$preset" "${extra[@]}"
  cmake --build --preset "$preset" --target tulva_static
done

# One header directory for both slices: the header under tulva/ as C code
# includes it, and a module so Swift can `import Tulva`.
headers="build/xcframework-headers"
rm -rf "$headers"
mkdir -p "$headers/tulva"
cp src/capi/include/tulva/tulva.h "$headers/tulva/"
cat > "$headers/module.modulemap" <<'MODULE'
module Tulva {
  header "tulva/tulva.h"
  link "c++"
  export *
}
MODULE

rm -rf "$output"
xcodebuild -create-xcframework \
  -library build/ios/src/capi/Release-iphoneos/libtulva.a -headers "$headers" \
  -library build/ios-simulator/src/capi/Release-iphonesimulator/libtulva.a -headers "$headers" \
  -output "$output"
echo "made $output"
