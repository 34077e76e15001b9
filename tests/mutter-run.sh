#!/usr/bin/env bash
# Runs a command in a private headless GNOME session that lives as long as the command: mutter
# 43 on a virtual monitor, with the RemoteDesktop portal, on a private session bus and a
# private "system" bus (tests/private-buses.sh). tests/locale1-standin serves the layout that
# mutter reads once, at its start, from org.freedesktop.locale1.
#   mutter-run.sh LOCALE1_STANDIN LAYOUT PORTAL COMMAND...
# PORTAL is "real" for xdg-desktop-portal with xdg-desktop-portal-gnome, whose consent dialog
# a test answers through the accessibility bus; or the path of tests/portal-standin, for what
# Debian's portal cannot show.
# The command gets WAYLAND_DISPLAY (an absolute path), XDG_RUNTIME_DIR, both buses' addresses,
# TAVLIK_TEST_DESKTOP=gnome and TAVLIK_TEST_LAYOUT, and the process ids of mutter, the backend
# and the frontend in TAVLIK_TEST_COMPOSITOR_PID, _BACKEND_PID and _FRONTEND_PID (the last two
# with the real portal); DISPLAY is unset.
set -euo pipefail

locale1=$1
layout=$2
portal=$3
shift 3
source "$(dirname "$0")/private-buses.sh" mutter

export XDG_RUNTIME_DIR=$runtime HOME=$runtime XDG_CURRENT_DESKTOP=GNOME \
  XDG_SESSION_TYPE=wayland GSETTINGS_BACKEND=memory
unset DISPLAY WAYLAND_DISPLAY
# The accessibility bus, through which tests press buttons; the frontend's permission store.
start_buses org.a11y.Bus="$(program_of org.a11y.Bus)" \
  org.freedesktop.impl.portal.PermissionStore="$(program_of org.freedesktop.impl.portal.PermissionStore)"

"$locale1" "$layout" >"$runtime/locale1.out" 2>"$runtime/locale1.log" &
started+=($!)
wait_until "the locale1 stand-in" grep -qx ready "$runtime/locale1.out"

mutter --headless --wayland --no-x11 --virtual-monitor 1024x768 \
  --wayland-display=wayland-tavlik >"$runtime/mutter.log" 2>&1 &
started+=($!)
export TAVLIK_TEST_COMPOSITOR_PID=$!
wait_until mutter has_name org.gnome.Mutter.RemoteDesktop
wait_until "mutter's Wayland socket" test -S "$runtime/wayland-tavlik"
export WAYLAND_DISPLAY=$runtime/wayland-tavlik

if [ "$portal" = real ]; then
  # The GNOME backend alone: the frontend would try every installed one.
  mkdir "$runtime/portals"
  cp /usr/share/xdg-desktop-portal/portals/gnome.portal "$runtime/portals/"
  export XDG_DESKTOP_PORTAL_DIR=$runtime/portals
  "$(program_of org.freedesktop.impl.portal.desktop.gnome)" >"$runtime/portal-gnome.log" 2>&1 &
  started+=($!)
  export TAVLIK_TEST_BACKEND_PID=$!
  # The frontend reads the backend's devices once, when it starts.
  wait_until xdg-desktop-portal-gnome dbus-send --session --print-reply \
    --dest=org.freedesktop.impl.portal.desktop.gnome /org/freedesktop/portal/desktop \
    org.freedesktop.DBus.Properties.Get string:org.freedesktop.impl.portal.RemoteDesktop \
    string:AvailableDeviceTypes
  "$(program_of org.freedesktop.portal.Desktop)" >"$runtime/portal.log" 2>&1 &
  started+=($!)
  export TAVLIK_TEST_FRONTEND_PID=$!
else
  "$portal" >"$runtime/standin.out" 2>"$runtime/standin.log" &
  started+=($!)
fi
wait_until "the RemoteDesktop portal" dbus-send --session --print-reply \
  --dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \
  org.freedesktop.DBus.Properties.Get string:org.freedesktop.portal.RemoteDesktop string:version

export TAVLIK_TEST_DESKTOP=gnome TAVLIK_TEST_LAYOUT=$layout
status=0
"$@" || status=$?
exit "$status"
