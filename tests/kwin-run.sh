#!/usr/bin/env bash
# Runs a command in a private headless KDE Plasma session that lives as long as the command:
# KWin 5.27 on its virtual backend, xdg-desktop-portal 1.16 with xdg-desktop-portal-kde, on a
# private session bus and a private "system" bus (tests/private-buses.sh). KWin takes its
# layout from kxkbrc, as Plasma's keyboard settings write it. The portal's consent dialog
# (asked only of programs with an app id) can be answered through the accessibility bus.
#   kwin-run.sh LAYOUT COMMAND...
# The command gets WAYLAND_DISPLAY (an absolute path), XDG_RUNTIME_DIR, both buses' addresses,
# QT_QPA_PLATFORM=wayland, TAVLIK_TEST_DESKTOP=kde and TAVLIK_TEST_LAYOUT, and the process ids
# of KWin, the backend and the frontend in TAVLIK_TEST_COMPOSITOR_PID, _BACKEND_PID and
# _FRONTEND_PID; DISPLAY is unset.
set -euo pipefail

layout=$1
shift
source "$(dirname "$0")/private-buses.sh" kwin

# Software rendering (no GPU), and the Qt programs' controls on the accessibility bus.
export XDG_RUNTIME_DIR=$runtime HOME=$runtime XDG_CURRENT_DESKTOP=KDE XDG_SESSION_TYPE=wayland \
  QT_QPA_PLATFORM=wayland QT_QUICK_BACKEND=software LIBGL_ALWAYS_SOFTWARE=1 KWIN_COMPOSE=Q \
  QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$runtime/.config"
printf '[Layout]\nLayoutList=%s\nUse=true\n' "$layout" >"$runtime/.config/kxkbrc"
start_buses org.a11y.Bus="$(program_of org.a11y.Bus)" \
  org.freedesktop.impl.portal.PermissionStore="$(program_of org.freedesktop.impl.portal.PermissionStore)"

# kwin_wayland carries a file capability (cap_sys_resource) that a container's bounding set
# may lack, and then it cannot be run at all; a plain copy has none.
cp /usr/bin/kwin_wayland "$runtime/kwin_wayland"
"$runtime/kwin_wayland" --virtual --socket wayland-tavlik --width 1024 --height 768 \
  --no-lockscreen --no-global-shortcuts --no-kactivities >"$runtime/kwin.log" 2>&1 &
started+=($!)
export TAVLIK_TEST_COMPOSITOR_PID=$!
wait_until "KWin's Wayland socket" test -S "$runtime/wayland-tavlik"
export WAYLAND_DISPLAY=$runtime/wayland-tavlik

# The KDE backend alone, started before the frontend, which reads its devices once.
mkdir "$runtime/portals"
cp /usr/share/xdg-desktop-portal/portals/kde.portal "$runtime/portals/"
export XDG_DESKTOP_PORTAL_DIR=$runtime/portals
"$(program_of org.freedesktop.impl.portal.desktop.kde)" >"$runtime/portal-kde.log" 2>&1 &
started+=($!)
export TAVLIK_TEST_BACKEND_PID=$!
wait_until xdg-desktop-portal-kde has_name org.freedesktop.impl.portal.desktop.kde
"$(program_of org.freedesktop.portal.Desktop)" >"$runtime/portal.log" 2>&1 &
started+=($!)
export TAVLIK_TEST_FRONTEND_PID=$!
wait_until "the RemoteDesktop portal" dbus-send --session --print-reply \
  --dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \
  org.freedesktop.DBus.Properties.Get string:org.freedesktop.portal.RemoteDesktop string:version

export TAVLIK_TEST_DESKTOP=kde TAVLIK_TEST_LAYOUT=$layout
status=0
"$@" || status=$?
exit "$status"
