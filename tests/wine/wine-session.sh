#!/usr/bin/env bash
# One Wine session for a run of the Windows tests: a private Xvfb server, a fresh Wine prefix
# with Wine's fonts, COM1 and COM2 mapped to pseudo-terminal links in the session folder, and a
# persistent wineserver, so that each test's programs start in a fraction of a second.
#
#   wine-session.sh start DIR          set the session up in DIR (ctest's fixture setup)
#   wine-session.sh run DIR COMMAND... run COMMAND inside it (DISPLAY, WINEPREFIX, ... set)
#   wine-session.sh stop DIR           end it: wineserver, Xvfb; the prefix is removed
#
# Inside, DIR/com1 and DIR/com2 are where a test puts its pseudo-terminal (socat's link=).
set -euo pipefail

action=$1
dir=$(mkdir -p "$2" && cd "$2" && pwd)
shift 2

wine_env() {
  export DISPLAY WINEPREFIX="$dir/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  DISPLAY=$(cat "$dir/display")
  export SESSION="$dir"
  # Arguments reach Wine programs as UTF-8.
  export LC_ALL=C.UTF-8
}

case $action in
start)
  "$0" stop "$dir" >/dev/null 2>&1 || true
  # -noreset: the keyboard map set below must survive clients coming and going.
  Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp -noreset 9>"$dir/display.fd" \
    >/dev/null 2>&1 &
  echo $! >"$dir/xvfb.pid"
  for _ in $(seq 200); do
    [ -s "$dir/display.fd" ] && break
    sleep 0.05
  done
  [ -s "$dir/display.fd" ] || { echo "Xvfb did not start" >&2; exit 1; }
  echo ":$(head -n1 "$dir/display.fd")" >"$dir/display"
  wine_env
  # US layout, as on a Windows PC. The keypad's parentheses and the ISO key would otherwise
  # shadow the main keys in Wine's layout queries ("(" on the keypad).
  setxkbmap -model pc105 us
  xmodmap -e 'keycode 187 =' -e 'keycode 188 =' -e 'keycode 94 ='
  wine wineboot --init >"$dir/wineboot.log" 2>&1
  wineserver -w
  # Debian's wineboot does not copy Wine's own fonts (MS Sans Serif, Tahoma) into the prefix.
  cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
  # The Ports key is what Wine's mount manager reads when wineserver starts.
  for n in 1 2; do
    wine reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /t REG_SZ /d "$dir/com$n" /f >/dev/null 2>&1
  done
  wineserver -w
  # A persistent server; its diagnostics (megabytes when a pseudo-terminal hangs up) go to a file.
  wineserver -p >/dev/null 2>"$dir/wineserver.log"
  # Wine's own background programs start now, with no test's output to hold open.
  wine wineboot >/dev/null 2>&1
  echo "Wine session ready on $DISPLAY in $dir"
  ;;
run)
  wine_env
  exec "$@"
  ;;
stop)
  if [ -s "$dir/display" ]; then
    wine_env
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
  fi
  if [ -s "$dir/xvfb.pid" ]; then
    kill "$(cat "$dir/xvfb.pid")" 2>/dev/null || true
  fi
  rm -rf "$dir/prefix" "$dir/display" "$dir/display.fd" "$dir/xvfb.pid"
  ;;
*)
  echo "usage: $0 start|run|stop DIR [COMMAND...]" >&2
  exit 2
  ;;
esac
