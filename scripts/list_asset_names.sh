#!/usr/bin/env bash
# Lists the picture and animation names that the C++ sources ask for and that
# have no drawing in assets/. A name maps to its file the way the settings do:
# lower-cased, with ".svg" appended (TULVA_ICON_VOTE_CROWN ->
# assets/tulva_icon_vote_crown.svg).
#
# Names are collected from:
#   asset("NAME") / ctx.asset("NAME") / setPlaceholder(...asset("NAME")...)
#   asset(TULVA_...)  (an identifier passed directly)
#   any quoted "TULVA_ICON_*", "TULVA_GIF_*", "TULVA_LIKE_*", "TULVA_FAVOR_*", "TULVA_DRAW_*"
#   quoted plain picture names: "btn_*", "*@3x.png", "*.gif", "*.svga", "tulva_*_loading"
#
# Usage: scripts/list_asset_names.sh [-a]   (-a: also list the names found)
# Exit status: 0 when every name has a file, 1 when some are missing.
set -u
root="$(cd "$(dirname "$0")/.." && pwd)"
src="$root/src"
assets="$root/assets"
show_all=0
[ "${1:-}" = "-a" ] && show_all=1

if [ ! -d "$src" ]; then
  echo "no source directory at $src" >&2
  exit 2
fi

files=$(find "$src" -type f \( -name '*.cpp' -o -name '*.cc' -o -name '*.h' -o -name '*.hpp' \))
[ -z "$files" ] && { echo "no C++ sources under $src" >&2; exit 2; }

names=$(
  {
    # asset("name") with optional spaces
    grep -ohE 'asset\(\s*"[^"]+"' $files | sed -E 's/^asset\(\s*"//; s/"$//'
    # asset(TULVA_SOMETHING) identifiers
    grep -ohE 'asset\(\s*TULVA_[A-Z0-9_]+' $files | sed -E 's/^asset\(\s*//'
    # quoted picture constant names anywhere (tables of names)
    grep -ohE '"TULVA_(ICON|GIF|LIKE|FAVOR|DRAW)_[A-Z0-9_]+"' $files | tr -d '"'
    # quoted plain picture names handed around in variables
    grep -ohE '"(btn_[a-z0-9_@.]+|[a-z0-9_]+@3x\.png|[a-z0-9_]+\.(gif|svga)|tulva_[a-z0-9_]*loading)"' $files | tr -d '"'
  } | grep -v '^$' | sort -u
)

missing=0
count=0
while IFS= read -r name; do
  [ -z "$name" ] && continue
  count=$((count + 1))
  file="$(printf '%s' "$name" | tr '[:upper:]' '[:lower:]').svg"
  if [ -f "$assets/$file" ]; then
    [ "$show_all" = 1 ] && echo "ok       $name -> assets/$file"
  else
    echo "MISSING  $name -> assets/$file"
    missing=$((missing + 1))
  fi
done <<< "$names"

echo "$count names in use, $missing without a drawing" >&2
[ "$missing" -eq 0 ]
