#!/usr/bin/env bash
# Runs the relay latency benchmark on a private Xvfb server.
# Usage: bench/relay-latency.sh BUILD-DIR   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
exec "$here/../tests/xvfb-run.sh" "$build/bin/relay_latency" "$build/bin/tavlik"
