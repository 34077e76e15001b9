#!/usr/bin/env bash
# Types a 255-character key string through the real RemoteDesktop portal of GNOME
# (xdg-desktop-portal 1.16, xdg-desktop-portal-gnome, a private headless mutter: see
# tests/mutter-run.sh) into foot, with bench/portal_typing: the round trip of a key event, the
# key events per character, and whole tavlik-sendkeys runs, the consent dialog answered each
# time through the accessibility bus. Every run's characters must arrive in order.
#
# Usage: bench/typing-speed-portal.sh [build folder] [runs]
# (cmake --build BUILD --target bench-typing-portal builds what it needs and runs it.)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
runs=${2:-20}

if [ -z "${TAVLIK_BENCH_INNER:-}" ]; then
  for program in tavlik-sendkeys portal_typing locale1-standin; do
    [ -x "$build/bin/$program" ] ||
      { echo "no $program in $build/bin (cmake --build $build --target bench-typing-portal)" >&2; exit 2; }
  done
  TAVLIK_BENCH_INNER=1 exec "$root/tests/mutter-run.sh" "$build/bin/locale1-standin" us real \
    "$0" "$build" "$runs"
fi

work=$(mktemp -d)
cleanup() {
  [ -n "${foot_pid:-}" ] && kill "$foot_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

text="Pack my box with five dozen liquor jugs. 0123456789 PACK MY BOX! (a+b)=c; "
text=$text$text$text$text
text=${text:0:255}
out="$work/typed"
LC_ALL=C.UTF-8 foot sh -c 'stty raw -echo && : > "$1" && exec cat > "$2"' \
  sh "$work/ready" "$out" 2>/dev/null &
foot_pid=$!
for _ in $(seq 300); do
  [ -e "$work/ready" ] && break
  sleep 0.05
done
[ -e "$work/ready" ] || { echo "foot did not start" >&2; exit 1; }

"$build/bin/portal_typing" "$build/bin/tavlik-sendkeys" "$out" "$runs" "$text"
