#!/usr/bin/env bash
# Runs the Windows build's relay latency and idle CPU benchmark under Wine, in a Wine session of
# its own. Usage: bench/wine-relay-latency.sh [LINUX-BUILD-DIR] [WINDOWS-BUILD-DIR]
# (defaults build and build-windows; the first holds bin/wine_relay_latency, the second the
# cross-built programs and the test window).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
linux=$(cd "${1:-build}" && pwd)
windows=$(cd "${2:-build-windows}" && pwd)
session=$(mktemp -d /tmp/tavlik-wine-bench.XXXXXX)
trap '"$here/../tests/wine/wine-session.sh" stop "$session"; rm -rf "$session"' EXIT
"$here/../tests/wine/wine-session.sh" start "$session" >/dev/null
"$here/../tests/wine/wine-session.sh" run "$session" \
  "$linux/bin/wine_relay_latency" "$windows/bin"
