#!/usr/bin/env bash
# Types the same 255-character key string into foot under a private headless mutter through the
# RemoteDesktop portal (the stand-in of tests/portal-standin.cpp, forwarding to mutter's own
# remote desktop service): first phase by phase with bench/portal_typing, then as whole
# tavlik-sendkeys processes. Every run's characters must arrive in order. Prints medians.
#
# Usage: bench/typing-speed-portal.sh [build folder] [runs]
# (cmake --build BUILD --target bench-typing-portal builds what it needs and runs it.)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
runs=${2:-20}

if [ -z "${TAVLIK_BENCH_INNER:-}" ]; then
  for program in tavlik-sendkeys portal_typing portal-standin; do
    [ -x "$build/bin/$program" ] ||
      { echo "no $program in $build/bin (cmake --build $build --target bench-typing-portal)" >&2; exit 2; }
  done
  TAVLIK_BENCH_INNER=1 exec "$root/tests/mutter-run.sh" "$build/bin/portal-standin" us \
    "$0" "$build" "$runs"
fi

work=$(mktemp -d)
cleanup() {
  [ -n "${foot_pid:-}" ] && kill "$foot_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# Consent is asked once and kept here, as in a user's configuration folder.
export XDG_CONFIG_HOME=$work/config TAVLIK_ROUTE=portal

source "$root/bench/typing-race.sh"

out="$work/typed"
LC_ALL=C.UTF-8 foot sh -c 'stty raw -echo && : > "$1" && exec cat > "$2"' \
  sh "$work/ready" "$out" 2>/dev/null &
foot_pid=$!
for _ in $(seq 300); do
  [ -e "$work/ready" ] && break
  sleep 0.05
done
[ -e "$work/ready" ] || { echo "foot did not start" >&2; exit 1; }
# mutter gives foot the focus once its window is up, a moment after its shell runs: type a
# probe until one arrives.
for _ in $(seq 20); do
  "$build/bin/tavlik-sendkeys" -- . >/dev/null
  for _ in $(seq 20); do [ "$(size)" -gt 0 ] && break 2; sleep 0.05; done
done
[ "$(size)" -gt 0 ] || { echo "foot does not receive keys" >&2; exit 1; }

"$build/bin/portal_typing" "$out" "$runs" "$text"

times=()
for run in $(seq "$runs"); do
  offset=$(size)
  times+=("$(timed "$build/bin/tavlik-sendkeys" -- "$text")")
  check "$offset" tavlik-sendkeys "$run"
done
awk -v t="$(median "${times[@]}")" -v runs="$runs" 'BEGIN {
  printf "tavlik-sendkeys, whole process, %d runs: median %.2f ms\n", runs, t / 1000
}'
