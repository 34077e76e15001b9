#!/usr/bin/env bash
# Runs the benchmark of the relay waiting for its port (CPU while waiting, time from the port's
# return to the first key) on a private Xvfb server.
# Usage: bench/relay-reconnect.sh BUILD-DIR   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
exec "$here/../tests/xvfb-run.sh" "$build/bin/relay_reconnect" "$build/bin/tavlik"
