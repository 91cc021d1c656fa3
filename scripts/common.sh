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
