#!/usr/bin/env bash
# Runs a command with a private headless sway session that lives as long as the command:
# WAYLAND_DISPLAY (an absolute path) and SWAYSOCK point at it, SWAY_PID names the process to
# signal to end the session early, and DISPLAY is unset. sway refuses to run as root, so a
# root caller gets sway run as the unprivileged user tavlik-test (created once); the command
# itself runs as the caller.
set -euo pipefail

sway_user=tavlik-test
runtime=$(mktemp -d /tmp/tavlik-sway.XXXXXX)
cleanup() {
  if [ -n "${sway:-}" ]; then
    kill "$sway" 2>/dev/null || true
    wait "$sway" 2>/dev/null || true
  fi
  rm -rf "$runtime" "${client_runtime:-}"
}
trap cleanup EXIT

as_user=()
if [ "$(id -u)" -eq 0 ]; then
  # Two tests may race to create the user: whichever loses finds it there.
  id -u "$sway_user" >/dev/null 2>&1 ||
    useradd --system --no-create-home --shell /usr/sbin/nologin "$sway_user" 2>/dev/null ||
    id -u "$sway_user" >/dev/null
  chown "$sway_user" "$runtime"
  as_user=(runuser -u "$sway_user" --)
fi
chmod 0700 "$runtime"

cat >"$runtime/config" <<CONFIG
output HEADLESS-1 resolution 1024x768 position 0 0
xwayland disable
focus_follows_mouse no
CONFIG

env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$runtime" WLR_BACKENDS=headless \
  WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  "${as_user[@]}" sway -c "$runtime/config" >"$runtime/sway.log" 2>&1 &
sway=$!

socket=""
ipc=""
for _ in $(seq 400); do
  kill -0 "$sway" 2>/dev/null || break
  socket=$(find "$runtime" -maxdepth 1 -type s -name 'wayland-[0-9]*' ! -name '*.lock' | head -n1)
  ipc=$(find "$runtime" -maxdepth 1 -type s -name 'sway-ipc.*.sock' | head -n1)
  [ -n "$socket" ] && [ -n "$ipc" ] && break
  sleep 0.05
done
if [ -z "$socket" ] || [ -z "$ipc" ]; then
  echo "sway did not start:" >&2
  cat "$runtime/sway.log" >&2
  exit 1
fi

# sway itself, not runuser, which outlives a sway killed under it.
sway_pid=$sway
[ ${#as_user[@]} -gt 0 ] && sway_pid=$(pgrep -P "$sway" -x sway || echo "$sway")
export WAYLAND_DISPLAY=$socket SWAYSOCK=$ipc XDG_RUNTIME_DIR=$runtime SWAY_PID=$sway_pid
if [ ${#as_user[@]} -gt 0 ]; then
  # The caller's clients keep a runtime folder of their own; the socket path is absolute.
  client_runtime=$(mktemp -d /tmp/tavlik-client.XXXXXX)
  XDG_RUNTIME_DIR=$client_runtime
fi
unset DISPLAY
status=0
"$@" || status=$?
exit "$status"
