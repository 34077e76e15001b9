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

# Letters, digits and punctuation, none of them notation (@ ^ ~ { }): 255 characters.
unit='The quick brown fox jumps over the lazy dog; 0123456789 PACK MY BOX WITH FIVE DOZEN LIQUOR JUGS! (a+b)*c=d-e/f, [x]<y>z? "q" $5 & 10% #1 _a|b\c` '"'"
text=""
while [ ${#text} -lt 255 ]; do text+="$unit"; done
text=${text:0:255}

out="$work/typed"
title="tavlik-bench-$$"
LC_ALL=C.UTF-8 xterm -title "$title" -e sh -c 'stty raw -echo && : > "$1" && exec cat > "$2"' \
  sh "$work/ready" "$out" &
xterm_pid=$!
for _ in $(seq 200); do [ -e "$work/ready" ] && break; sleep 0.05; done
[ -e "$work/ready" ] || { echo "xterm did not start" >&2; exit 1; }
xdotool search --sync --name "^$title\$" windowfocus --sync %1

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
  echo $(( (${end/./} - ${start/./}) ))
}

tavlik_times=()
xdotool_times=()
for run in $(seq "$runs"); do
  offset=$(size)
  tavlik_times+=("$(timed "$sendkeys" -- "$text")")
  check "$offset" tavlik-sendkeys "$run"
  offset=$(size)
  xdotool_times+=("$(timed xdotool type --delay 0 -- "$text")")
  check "$offset" xdotool "$run"
done

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
t=$(median "${tavlik_times[@]}")
x=$(median "${xdotool_times[@]}")
echo "Typing ${#text} characters into xterm under Xvfb, $runs runs each, all arrived in order"
awk -v t="$t" -v x="$x" 'BEGIN {
  printf "tavlik-sendkeys         median %8.2f ms\n", t / 1000
  printf "xdotool type --delay 0  median %8.2f ms\n", x / 1000
  printf "xdotool / tavlik-sendkeys      %8.2f x\n", x / t
}'
