#!/usr/bin/env bash
# How the compositor's virtual keyboard paces long texts, and why: under a private headless
# sway, bench/wayland_pacing types texts of growing length into foot and into sakura (GTK 3,
# VTE), each running cat into a file, with the route's pacing and with weaker ones. For each it
# prints the time, the characters per second, and whether every character arrived in order or
# the compositor dropped the terminal; then the largest text that arrived whole.
#
# Usage: bench/wayland-pacing.sh [build folder]
# (cmake --build BUILD --target bench-wayland-pacing builds what it needs and runs it.)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")

if [ -z "${TAVLIK_BENCH_INNER:-}" ]; then
  [ -x "$build/bin/wayland_pacing" ] ||
    { echo "no wayland_pacing in $build/bin (cmake --build $build --target bench-wayland-pacing)" >&2; exit 2; }
  for program in wtype foot sakura; do
    command -v $program >/dev/null || { echo "$program is missing (scripts/install-deps --tests)" >&2; exit 2; }
  done
  TAVLIK_BENCH_INNER=1 exec "$root/tests/sway-run.sh" "$0" "$build"
fi

work=$(mktemp -d)
cleanup() {
  [ -n "${term_pid:-}" ] && kill "$term_pid" 2>/dev/null
  [ -n "${keeper_pid:-}" ] && kill "$keeper_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A keyboard stays on the seat for the whole run, as a real desktop's would.
wtype -s 3600000 &
keeper_pid=$!
export XKB_DEFAULT_LAYOUT=us

unit='The quick brown fox jumps over the lazy dog 0123456789 PACK MY BOX '
expected() {
  local text=""
  while [ ${#text} -lt "$1" ]; do text+="$unit"; done
  printf '%s' "${text:0:$1}"
}

# Starts a terminal ($1: foot or sakura) running cat into $out, with the focus.
start_terminal() {
  rm -f "$work/ready"
  out="$work/typed.$RANDOM"
  local script="stty raw -echo && : > $work/ready && exec cat > $out"
  if [ "$1" = foot ]; then
    app=tavlik-bench
    LC_ALL=C.UTF-8 foot --app-id $app sh -c "$script" 2>/dev/null &
  else
    app=sakura
    LC_ALL=C.UTF-8 XDG_CONFIG_HOME=$work sakura -x "sh -c '$script'" 2>/dev/null &
  fi
  term_pid=$!
  for _ in $(seq 300); do
    [ -e "$work/ready" ] && swaymsg -t get_tree | grep -q "\"app_id\": \"$app\"" && break
    sleep 0.05
  done
  swaymsg "[app_id=\"$app\"] focus" >/dev/null
  sleep 0.3
}

sizes=(2000 5000 10000 20000 50000)
# name: batch, batches ahead, requests a second, burst
variants=(
  "unpaced:64 1000000 0 0"
  "confirmed-only:64 1 0 0"
  "16000/s:64 1 16000 1024"
  "8000/s:64 1 8000 1024"
  "chosen-5000/s:64 1 5000 1024"
)

printf '%-10s %-16s %7s %9s %9s  %s\n' terminal pacing chars ms chars/s result
summary=()
for terminal in foot sakura; do
  for variant in "${variants[@]}"; do
    name=${variant%%:*}
    read -r batch ahead rate burst <<<"${variant#*:}"
    start_terminal "$terminal"
    largest=0
    for n in "${sizes[@]}"; do
      offset=$(stat -c %s "$out")
      if ! ms=$("$build/bin/wayland_pacing" "$n" "$batch" "$ahead" "$rate" "$burst" 2>"$work/err"); then
        result="failed: $(cat "$work/err")"
        ms=0
      else
        want=$((offset + n))
        for _ in $(seq 600); do
          [ "$(stat -c %s "$out")" -ge "$want" ] && break
          kill -0 "$term_pid" 2>/dev/null || break
          sleep 0.05
        done
        if ! kill -0 "$term_pid" 2>/dev/null; then
          result="terminal dropped ($(($(stat -c %s "$out") - offset)) characters arrived)"
        elif [ "$(tail -c +$((offset + 1)) "$out")" = "$(expected "$n")" ]; then
          result=whole
          largest=$n
        else
          result="changed or lost"
        fi
      fi
      rate_shown=$(awk -v n="$n" -v ms="$ms" 'BEGIN { printf "%d", (ms > 0) ? n * 1000 / ms : 0 }')
      printf '%-10s %-16s %7d %9.0f %9s  %s\n' "$terminal" "$name" "$n" "$ms" "$rate_shown" "$result"
      [ "$result" = whole ] || break
    done
    summary+=("$(printf '%-10s %-16s largest text that arrived whole: %d characters' "$terminal" "$name" "$largest")")
    kill "$term_pid" 2>/dev/null || true
    wait "$term_pid" 2>/dev/null || true
    term_pid=""
  done
done
echo
printf '%s\n' "${summary[@]}"
echo "(sizes tried: ${sizes[*]})"
