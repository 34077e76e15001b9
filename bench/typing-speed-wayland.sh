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

# Letters, digits and punctuation, none of them notation (@ ^ ~ { }): 255 characters.
unit='The quick brown fox jumps over the lazy dog; 0123456789 PACK MY BOX WITH FIVE DOZEN LIQUOR JUGS! (a+b)*c=d-e/f, [x]<y>z? "q" $5 & 10% #1 _a|b\c` '"'"
text=""
while [ ${#text} -lt 255 ]; do text+="$unit"; done
text=${text:0:255}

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

size() { stat -c %s "$out"; }

# Waits for the run's 255 characters after offset $1 and compares them with the key string.
check() {
  local offset=$1 want=$((offset + ${#text})) i
  for i in $(seq 400); do
    [ "$(size)" -ge "$want" ] && break
    sleep 0.025
  done
  local got
  got=$(tail -c +$((offset + 1)) "$out")
  if [ "$got" != "$text" ]; then
    echo "$2 run $3: the characters did not arrive as typed" >&2
    echo "  sent: $text" >&2
    echo "  got:  $got" >&2
    exit 1
  fi
}

# Whole-process wall time in microseconds.
timed() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null
  local end=$EPOCHREALTIME
  echo $(((${end/./} - ${start/./})))
}

tavlik_times=()
wtype_times=()
for run in $(seq "$runs"); do
  offset=$(size)
  tavlik_times+=("$(timed "$sendkeys" -- "$text")")
  check "$offset" tavlik-sendkeys "$run"
  offset=$(size)
  wtype_times+=("$(timed wtype -- "$text")")
  check "$offset" wtype "$run"
done

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
t=$(median "${tavlik_times[@]}")
w=$(median "${wtype_times[@]}")
echo "Typing ${#text} characters into foot under headless sway, $runs runs each, all arrived in order"
awk -v t="$t" -v w="$w" 'BEGIN {
  printf "tavlik-sendkeys         median %8.2f ms\n", t / 1000
  printf "wtype                   median %8.2f ms\n", w / 1000
  printf "wtype / tavlik-sendkeys        %8.2f x\n", w / t
}'
