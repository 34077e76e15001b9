#!/usr/bin/env bash
# Runs a command with DISPLAY set to a private Xvfb server that lives as long as the command.
set -euo pipefail

fdfile=$(mktemp)
cleanup() {
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -f "$fdfile"
}
trap cleanup EXIT

# -noreset: without it the server resets whenever its last client leaves, and a program that
# connects during the reset is refused.
Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp -noreset 9>"$fdfile" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$fdfile" ] && break
  kill -0 "$xvfb" 2>/dev/null || { echo "Xvfb failed to start" >&2; exit 1; }
  sleep 0.05
done
[ -s "$fdfile" ] || { echo "Xvfb did not report a display" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$fdfile")"
"$@"
