# Shell helpers for the Wine test scripts, which run inside a Wine session (wine-session.sh run)
# with the programs in $BIN. Sourced.
set -euo pipefail

# The Windows programs' console output ends its lines with CR LF.
win() { wine "$@" | tr -d '\r'; }
# wincontrol explains its own failures (status 1), and every failure is named here too: a
# failing case once showed neither, as if the program had not run. Each of its waits gives up
# after 20 s, but a message sent to a window whose program hangs would wait without end: after
# a minute it is ended, and the case fails.
control() {
  local rc=0
  timeout 60 wine "$BIN/wincontrol.exe" "$@" | tr -d '\r' || rc=$?
  if [ "$rc" -eq 124 ]; then
    echo "wincontrol $* did not end within 60 s; running: $(session_programs | paste -sd';')" >&2
  elif [ "$rc" -ne 0 ]; then
    echo "wincontrol $* ended with status $rc" >&2
  fi
  return "$rc"
}

# control_is WANT ARGS...: wincontrol ARGS prints WANT; if not, says what it printed.
control_is() {
  local want=$1 got
  shift
  got=$(control "$@") || return 1
  [ "$got" = "$want" ] || { echo "wincontrol $*: \"$got\", not \"$want\"" >&2; return 1; }
}

# A Windows path for a file of this machine (Wine's drive Z: is the root).
winpath() { echo "Z:${1//\//\\}"; }

started=()
# Starts a program in the background, remembered for cleanup.
start() {
  wine "$@" >/dev/null 2>&1 3>&- 4>&- &
  started+=($!)
}
# launch ARGS...: tavlik.exe with these arguments, its main window up.
launch() {
  start "$BIN/tavlik.exe" "$@"
  control wait-window Tavlik
}
# Closes Tavlik's main window, as its Quit does, and waits until it is gone.
quit() {
  control close Tavlik
  control gone Tavlik
}
cleanup() {
  local pid
  for pid in "${started[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  # Only these: a calculator left on (socat) would be waited for without end.
  [ "${#started[@]}" -eq 0 ] || wait "${started[@]}" 2>/dev/null || true
}
trap cleanup EXIT

# The Windows programs of this session still running, Wine's own (C:\windows\...) aside, started
# by the script or by one of its programs (an uninstaller's copy of itself, say): "PID COMMAND"
# a line. Found by the session's prefix in their environment, so no other session's are among them.
session_programs() {
  local environ pid exe args
  for environ in $(grep -lzxF "WINEPREFIX=$WINEPREFIX" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || continue
    case ${exe##*/} in
    wine64 | wine | wine64-preloader | wine-preloader) ;;
    *) continue ;;
    esac
    args=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) || continue
    args=${args%"${args##*[! ]}"}
    # None: a process that is being made or is ending.
    [ -n "$args" ] && [[ ${args,,} != 'c:\windows\'* ]] && echo "$pid $args"
  done
  return 0
}
# Ends every program of the session that is still running, and names them on standard error:
# a case that failed half-way leaves its Tavlik, or an installer waiting, which would otherwise
# make the cases after it fail too, or keep the script from ending.
end_leftovers() {
  local left pids _
  # One that is ending by itself (an installer at its last steps) is given a moment.
  for _ in $(seq 40); do
    left=$(session_programs)
    [ -n "$left" ] || return 0
    sleep 0.05
  done
  echo "ended, left running: $(cut -d' ' -f2- <<<"$left" | paste -sd';' | sed 's/;/; /g')" >&2
  pids=$(cut -d' ' -f1 <<<"$left")
  # shellcheck disable=SC2086
  kill -KILL $pids 2>/dev/null || true
  # shellcheck disable=SC2086
  wait $pids 2>/dev/null || true # those the script started itself
  for _ in $(seq 200); do
    [ -z "$(session_programs)" ] && break
    sleep 0.05
  done
  started=()
}

# ends PID [SECONDS]: waits up to SECONDS (20) for a program the script started to end, and
# returns its status. One that does not end fails the case rather than keep the script waiting
# without end: where its threads wait is printed (winedbg), and it is killed.
ends() {
  local pid=$1 limit=${2:-20} rc=0 _ state name
  for _ in $(seq $((limit * 20))); do
    state=$(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null) || state=
    if [ -z "$state" ] || [ "$state" = Z ]; then
      wait "$pid" || rc=$?
      return "$rc"
    fi
    sleep 0.05
  done
  name=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | cut -d' ' -f1) || name=$pid
  echo "$name did not end within $limit s; its threads wait here:" >&2
  name=${name##*[\\/]}
  timeout 60 wine winedbg --command "bt all" 2>&1 | tr -d '\r' |
    awk -v exe="${name,,}" '/^Backtracing for thread/ { show = index(tolower($0), exe) > 0 }
      show' | grep -v '^$' >&2 || true
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  return 124
}

# The test window that receives the keys; its key messages are logged in $keylog.
keylog=$SESSION/keys.log
start_target() {
  rm -f "$keylog"
  start "$BIN/keytarget.exe" "$(winpath "$keylog")"
  control wait-window "Key Target"
}
logstart=0
clear_target() {
  control set-text "Key Target" 100 ""
  logstart=$(wc -l <"$keylog")
}

# Waits until the key log, since the target was last cleared, holds these messages in this order
# (others may come between): wait_log "WM_KEYDOWN 0x0011;WM_KEYUP 0x0011".
wait_log() {
  local want=$1 deadline=$((SECONDS + 20))
  while [ $SECONDS -lt $deadline ]; do
    if awk -v want="$want" 'BEGIN { n = split(want, w, ";"); i = 1 }
        i <= n && $1 " " $2 == w[i] { i++ } END { exit !(i > n) }' \
        <(tail -n +$((logstart + 1)) "$keylog"); then
      return 0
    fi
    sleep 0.05
  done
  echo "the key log lacks: $want" >&2
  tail -n +$((logstart + 1)) "$keylog" >&2
  return 1
}

failures=0
passes=0
# ok NAME / not_ok NAME: tally a case.
ok() { passes=$((passes + 1)); echo "PASS $1"; }
not_ok() { failures=$((failures + 1)); echo "FAIL $1"; }
# check NAME COMMAND...: one case.
check() {
  local name=$1
  shift
  if "$@"; then ok "$name"; else not_ok "$name"; fi
}
summary() {
  echo "$passes passed, $failures failed"
  [ "$failures" -eq 0 ]
}

# line_made WHO: waits up to 10 s for the pseudo-terminal that COM1 leads to ($SESSION/com1).
line_made() {
  local _
  for _ in $(seq 200); do
    [ -e "$SESSION/com1" ] && return 0
    sleep 0.05
  done
  echo "$1 made no pseudo-terminal" >&2
  return 1
}

# The calculator: socat relays what a test writes to fd 3 into a pseudo-terminal that Wine's
# COM1 leads to ($SESSION/com1). Closing fd 3 ends socat, and with it the line's far end.
calculator_on() {
  rm -f "$SESSION/com1"
  exec 3> >(exec socat -u STDIN PTY,link="$SESSION/com1",raw,echo=0 2>/dev/null)
  line_maker=$!
  line_made socat
}
calculator_off() { exec 3>&-; }
# press BYTE...: the calculator sends these key codes (decimal).
press() {
  local byte
  for byte in "$@"; do printf "\\x$(printf %02x "$byte")"; done >&3
}
# relays EXPECTED BYTE...: with the target cleared and focused, the bytes type EXPECTED.
relays() {
  local want=$1
  shift
  clear_target
  control focus "Key Target"
  press "$@"
  control wait-text "Key Target" 100 "$want"
}

# Whether a process besides socat has the line's own end open: the program (and wineserver for
# it) holds it while the port is open.
line_held() {
  local pid
  for pid in $(fuser "$(readlink -f "$SESSION/com1")" 2>/dev/null); do
    [ "$pid" != "$line_maker" ] && return 0
  done
  return 1
}
# wait_line held|free
wait_line() {
  local _
  for _ in $(seq 400); do
    if [ "$1" = held ]; then line_held && return 0; else line_held || return 0; fi
    sleep 0.05
  done
  echo "the line is not $1" >&2
  return 1
}

# The main window's circle and buttons, and the circle's colours.
Shape1=100 Start=101 Stop=102
red=ff0000 green=00ff00 yellow=ffff00
# Start, and wait until the port is open and the circle green.
start_relay() {
  control click Tavlik $Start
  wait_line held && control wait-color Tavlik $Shape1 $green
}
