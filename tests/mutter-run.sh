#!/usr/bin/env bash
# Runs a command in a private headless GNOME compositor (mutter) session that lives as long as
# the command: mutter on a virtual monitor, its own session bus and a private "system" bus,
# and on them the portal stand-in (tests/portal-standin.cpp), which serves the keyboard layout
# mutter reads (org.freedesktop.locale1) and the RemoteDesktop portal.
#   mutter-run.sh PORTAL_STANDIN LAYOUT COMMAND...
# The command gets WAYLAND_DISPLAY (an absolute path), XDG_RUNTIME_DIR, both buses' addresses
# and TAVLIK_TEST_LAYOUT, the layout mutter types with (it reads it once, at its start);
# DISPLAY is unset.
set -euo pipefail

standin=$1
layout=$2
shift 2
runtime=$(mktemp -d /tmp/tavlik-mutter.XXXXXX)
chmod 0700 "$runtime"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$runtime"
}
trap cleanup EXIT

fail() {
  echo "mutter-run: $1" >&2
  for log in "$runtime"/*.log; do
    [ -s "$log" ] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }
  done
  exit 1
}

# Waits (up to 20 s) until a file holds a line, or a process ended.
wait_for_line() {
  local file=$1 line=$2 pid=$3
  for _ in $(seq 400); do
    grep -qx "$line" "$file" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

# Started here, not in a command substitution's subshell, so that cleanup knows the daemon.
start_bus() {
  local name=$1
  dbus-daemon --session --nofork --address="unix:path=$runtime/$name" \
    --print-address >"$runtime/$name.address" 2>"$runtime/$name.log" &
  pids+=($!)
}

bus_address() {
  local name=$1
  for _ in $(seq 400); do
    [ -s "$runtime/$name.address" ] && { head -n1 "$runtime/$name.address"; return 0; }
    sleep 0.05
  done
  return 1
}

export XDG_RUNTIME_DIR=$runtime HOME=$runtime
unset DISPLAY WAYLAND_DISPLAY
start_bus system_bus
start_bus session_bus
DBUS_SYSTEM_BUS_ADDRESS=$(bus_address system_bus) || fail "the system bus did not start"
DBUS_SESSION_BUS_ADDRESS=$(bus_address session_bus) || fail "the session bus did not start"
export DBUS_SYSTEM_BUS_ADDRESS DBUS_SESSION_BUS_ADDRESS

"$standin" "$layout" >"$runtime/standin.out" 2>"$runtime/standin.log" &
standin_pid=$!
pids+=("$standin_pid")
wait_for_line "$runtime/standin.out" ready "$standin_pid" || fail "the portal stand-in did not start"

mutter --headless --wayland --no-x11 --virtual-monitor 1024x768 \
  --wayland-display=wayland-tavlik >"$runtime/mutter.log" 2>&1 &
mutter_pid=$!
pids+=("$mutter_pid")
wait_for_line "$runtime/standin.out" mutter "$mutter_pid" || fail "mutter did not start"
for _ in $(seq 400); do
  [ -S "$runtime/wayland-tavlik" ] && break
  kill -0 "$mutter_pid" 2>/dev/null || fail "mutter ended"
  sleep 0.05
done
[ -S "$runtime/wayland-tavlik" ] || fail "mutter did not open its Wayland socket"

export WAYLAND_DISPLAY=$runtime/wayland-tavlik TAVLIK_TEST_LAYOUT=$layout
status=0
"$@" || status=$?
exit "$status"
