#!/usr/bin/env bash
# Relay latency through the real RemoteDesktop portal of GNOME (xdg-desktop-portal 1.16,
# xdg-desktop-portal-gnome) under a private headless mutter: bench/relay_latency_portal with
# the real tavlik.
#
# Usage: bench/relay-latency-portal.sh [BUILD_DIR]     (default build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
for program in relay_latency_portal tavlik locale1-standin; do
  [ -x "$build/bin/$program" ] ||
    { echo "build $program in $build first (cmake --build $build --target relay_latency_portal)" >&2; exit 2; }
done
exec "$root/tests/mutter-run.sh" "$build/bin/locale1-standin" us real \
  "$build/bin/relay_latency_portal" "$build/bin/tavlik"
