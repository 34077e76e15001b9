#!/usr/bin/env bash
# Types the same 255-character key string into foot under a private headless sway,
# alternately with tavlik-sendkeys (the compositor's virtual keyboard) and with wtype, and
# prints the median wall time of each whole process and their ratio. Every run's characters
# must arrive in order.
#
# Usage: bench/typing-speed-wayland.sh [path/to/tavlik-sendkeys] [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sendkeys=$(realpath "${1:-$root/build/bin/tavlik-sendkeys}")
runs=${2:-20}

if [ -z "${TAVLIK_BENCH_INNER:-}" ]; then
  [ -x "$sendkeys" ] || { echo "no tavlik-sendkeys at $sendkeys (build first)" >&2; exit 2; }
  command -v wtype >/dev/null || { echo "wtype is missing (scripts/install-deps)" >&2; exit 2; }
  TAVLIK_BENCH_INNER=1 exec "$root/tests/sway-run.sh" "$0" "$sendkeys" "$runs"
fi

work=$(mktemp -d)
cleanup() {
  [ -n "${foot_pid:-}" ] && kill "$foot_pid" 2>/dev/null
  [ -n "${keeper_pid:-}" ] && kill "$keeper_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

source "$root/bench/typing-race.sh"

# The headless seat has no keyboard until a virtual one comes, and clients take keys only
# once it has one: a keyboard stays for the whole run, as a real desktop's would.
wtype -s 3600000 &
keeper_pid=$!
# That keyboard's keymap is wtype's own few keys; tavlik-sendkeys then takes this layout.
export XKB_DEFAULT_LAYOUT=us

out="$work/typed"
LC_ALL=C.UTF-8 foot --app-id tavlik-bench sh -c 'stty raw -echo && : > "$1" && exec cat > "$2"' \
  sh "$work/ready" "$out" 2>/dev/null &
foot_pid=$!
for _ in $(seq 300); do
  [ -e "$work/ready" ] && swaymsg -t get_tree | grep -q '"app_id": "tavlik-bench"' && break
  sleep 0.05
done
[ -e "$work/ready" ] || { echo "foot did not start" >&2; exit 1; }
swaymsg '[app_id="tavlik-bench"] focus' >/dev/null

race "foot under headless sway" "$sendkeys" wtype wtype
