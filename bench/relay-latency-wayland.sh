#!/usr/bin/env bash
# Relay latency under a private headless sway: bench/relay_latency_wayland with the real tavlik.
#
# Usage: bench/relay-latency-wayland.sh [BUILD_DIR]     (default build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
[ -x "$build/bin/relay_latency_wayland" ] && [ -x "$build/bin/tavlik" ] ||
  { echo "build relay_latency_wayland and tavlik in $build first" >&2; exit 2; }
exec "$root/tests/sway-run.sh" "$build/bin/relay_latency_wayland" "$build/bin/tavlik"
