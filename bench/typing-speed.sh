#!/usr/bin/env bash
# Types the same 255-character key string into an xterm under a private Xvfb, alternately with
# tavlik-sendkeys and with `xdotool type --delay 0`, and prints the median wall time of each
# whole process and their ratio. Every run's characters must arrive in order.
#
# Usage: bench/typing-speed.sh [path/to/tavlik-sendkeys] [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sendkeys=$(realpath "${1:-$root/build/bin/tavlik-sendkeys}")
runs=${2:-20}

if [ -z "${TAVLIK_BENCH_INNER:-}" ]; then
  [ -x "$sendkeys" ] || { echo "no tavlik-sendkeys at $sendkeys (build first)" >&2; exit 2; }
  command -v xdotool >/dev/null || { echo "xdotool is missing (scripts/install-deps)" >&2; exit 2; }
  TAVLIK_BENCH_INNER=1 exec "$root/tests/xvfb-run.sh" "$0" "$sendkeys" "$runs"
fi

work=$(mktemp -d)
cleanup() {
  [ -n "${xterm_pid:-}" ] && kill "$xterm_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

source "$root/bench/typing-race.sh"

out="$work/typed"
title="tavlik-bench-$$"
LC_ALL=C.UTF-8 xterm -title "$title" -e sh -c 'stty raw -echo && : > "$1" && exec cat > "$2"' \
  sh "$work/ready" "$out" &
xterm_pid=$!
for _ in $(seq 200); do [ -e "$work/ready" ] && break; sleep 0.05; done
[ -e "$work/ready" ] || { echo "xterm did not start" >&2; exit 1; }
xdotool search --sync --name "^$title\$" windowfocus --sync %1

race "xterm under Xvfb" "$sendkeys" "xdotool type --delay 0" xdotool type --delay 0
