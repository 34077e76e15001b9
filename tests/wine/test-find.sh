#!/usr/bin/env bash
# tavlik.exe --find, as a user runs it from a console: a key press on the calculator behind COM1
# names the port and the rate (also when the calculator's rate is not the one tried first), the
# settings file's rate is tried first and --comN names the port, nothing within the time and no
# port at all end with 1, usage errors with 2. Find… in Communications: the port found goes into
# the selected port button and the rate into the rate buttons; Escape, Cancel and the close box
# change nothing; nothing within the time is said in the window. (Wine lets a second program open a COM port that
# one holds, so a port in use by another program cannot be shown here.)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

out=$SESSION/find.out err=$SESSION/find.err
# calculator RATE: a calculator at RATE on COM1, whose keys a test writes to fd 4.
calculator() {
  rm -f "$SESSION/com1"
  exec 4> >(exec python3 -u "$here/calculator.py" "$SESSION/com1" "$1")
  line_maker=$!
  line_made "the stand-in calculator"
}
calculator_gone() {
  exec 4>&-
  local _
  for _ in $(seq 200); do
    [ -e "$SESSION/com1" ] || return 0
    sleep 0.05
  done
}
key() { echo "$1" >&4; }

# find ARGS...: starts tavlik.exe --find ARGS in the background; $finder is its process.
find_start() {
  rm -f "$out" "$err"
  wine "$BIN/tavlik.exe" --find "$@" >"$out" 2>"$err" 3>&- 4>&- &
  finder=$!
  started+=($finder)
}
# Waits until the finder's standard error has a line matching this pattern.
err_has() {
  local _
  for _ in $(seq 300); do
    [ -e "$err" ] && tr -d '\r' <"$err" | grep -q -- "$1" && return 0
    sleep 0.05
  done
  echo "standard error lacks $1:" >&2
  cat "$err" >&2
  return 1
}
# find_ends STATUS OUTPUT: the finder ends with STATUS, having printed OUTPUT.
find_ends() {
  local rc=0
  ends "$finder" 60 || rc=$?
  [ "$rc" -eq "$1" ] || { echo "status $rc, not $1" >&2; cat "$err" >&2; return 1; }
  [ "$(tr -d '\r' <"$out")" = "$2" ] || { echo "printed: $(cat "$out")" >&2; return 1; }
}

# Wine makes COM ports of its own of the machine's serial ports (/dev/ttyS*): COM1 comes first,
# and whatever else is listened to is only the machine's.
found_at_once() {
  calculator 9600
  find_start --timeout 20
  err_has "^Press a key on the calculator…$" && err_has "^Listening to COM1\(, \|$\)" || return 1
  key 11
  find_ends 0 "COM1 9600" && ! grep -q "not key codes" "$err"
}
check "a key press names the port and the rate" found_at_once
calculator_gone

other_rate() {
  calculator 2400
  find_start --timeout 20
  err_has "^Listening to COM1" || return 1
  # 9600, then the others from the fastest down: 4800, then 2400.
  key 11
  err_has "^tavlik: bytes arrive on COM1 but they are not key codes at 9600 bit/s; now listening at 4800 bit/s: press another key$" || return 1
  sleep 0.5
  key 11
  err_has "not key codes at 4800 bit/s; now listening at 2400 bit/s" || return 1
  sleep 0.5
  key 11
  find_ends 0 "COM1 2400"
}
check "bytes that are no key codes: the next rate, another key, the rate found" other_rate
calculator_gone

# The settings file's rate is tried first, and --comN wins over the file's port: the calculator's
# COM1 is listened to first under the name given (and only under it).
from_settings() {
  local conf=$SESSION/find.conf
  printf '%s\n' '[Communications]' 'Rate = 4800' 'Com1 = COM1' >"$conf"
  calculator 4800
  find_start --timeout 20 --settings "$(winpath "$conf")" --com1 '\\.\COM1'
  err_has "^Listening to " || return 1
  local listening
  listening=$(grep '^Listening' "$err" | tr -d '\r')
  [[ $listening == 'Listening to \\.\COM1'* && $listening != *' COM1'* ]] ||
    { echo "$listening" >&2; return 1; }
  key 12
  find_ends 0 '\\.\COM1 4800' && ! grep -q "not key codes" "$err"
}
check "the settings file's rate comes first, and --comN names the port" from_settings
calculator_gone

nothing() {
  calculator 9600
  find_start --timeout 1
  find_ends 1 "" || return 1
  # The machine's own ports, which Wine has too, were listened to with COM1.
  others=$(grep '^Listening to ' "$err" | tr -d '\r' | sed 's/^Listening to COM1,* *//')
  if [ -z "$others" ]; then
    err_has "^tavlik: no key press arrived within 1 s: COM1 was listened to and did not answer$"
  else
    err_has "^tavlik: no key press arrived within 1 s: COM1, .* were listened to and none answered$\|^tavlik: no key press arrived within 1 s: COM1 and .* were listened to and none answered$"
  fi
}
check "nothing within the time: the ports listened to, status 1" nothing
calculator_gone

no_port() {
  find_start --timeout 1
  find_ends 1 "" && err_has "^tavlik: no serial port to listen to: "
}
if [ -z "$others" ]; then
  check "no port to listen to: status 1" no_port
else
  echo "SKIP no port to listen to: Wine has this machine's serial ports too:$others"
fi

# usage ARGS...: status 2 and a message, nothing printed.
usage() {
  find_start "$@"
  find_ends 2 "" && err_has "^tavlik: "
}
check "a --timeout that is no number of seconds is a usage error" usage --timeout 0
check "--timeout without its value is a usage error" usage --timeout
check "an unknown option with --find is a usage error" usage --bogus
check "--settings with --remember is a usage error" usage --settings a.conf --remember

# Find… in Communications, in a Tavlik with a settings file, so that OK shows what it keeps.
Communications=103 Find=223 CommunicationsOK=220 SPortItem=201 BPSItem=211
FindPrompt=230 FindPorts=232 FindStatus=233 FindCancel=2
findwin="Find the calculator"
conf=$SESSION/find-window.conf
rm -f "$conf"
# open_find ID...: Communications opened, these of its buttons clicked, then Find…, its window up.
open_find() {
  control click Tavlik $Communications
  control wait-window Communications || return 1
  local id
  for id in "$@"; do control click Communications "$id"; done
  control click Communications $Find
  control wait-window "$findwin" &&
    control wait-text "$findwin" $FindPrompt "Press a key on the calculator"
}
# closed_showing PORT_ITEM RATE_ITEM: the window gone, the port given back, Communications back
# with these buttons checked; then its OK.
closed_showing() {
  control gone "$findwin" && wait_line free || return 1
  control_is "shown enabled" state Communications &&
    control_is 1 checked Communications "$1" && control_is 1 checked Communications "$2" ||
    return 1
  control click Communications $CommunicationsOK
}
# conf_has LINE...: the settings file holds these lines, once OK has written it.
conf_has() {
  local line _
  for _ in $(seq 200); do
    for line in "$@"; do grep -qxF "$line" "$conf" 2>/dev/null || { sleep 0.05 && continue 2; }; done
    return 0
  done
  echo "the settings file lacks one of: $*" >&2
  cat "$conf" >&2
  return 1
}

calculator 4800
launch --settings "$(winpath "$conf")"
found_in_window() {
  open_find $((SPortItem + 1)) || return 1 # Com2, whose device is not the calculator's
  local ports
  ports=$(control text "$findwin" $FindPorts)
  [ "$(head -n 1 <<<"$ports")" = COM1 ] || { echo "listening to: $ports" >&2; return 1; }
  control no-overlap "$findwin" || return 1
  # Communications takes no input while the window is up; the window answers while it listens.
  control_is "shown disabled" state Communications || return 1
  key 11
  control wait-text "$findwin" $FindStatus "Bytes arrive on COM1 but they are not key codes at 9600 bit/s; now listening at 4800 bit/s: press another key." || return 1
  control_is "shown enabled" state "$findwin" && control no-overlap "$findwin" || return 1
  sleep 0.5
  key 11
  closed_showing $((SPortItem + 1)) $((BPSItem + 2)) &&
    conf_has "Port = Com2" "Rate = 4800" "Com2 = COM1"
}
# After a case, whatever it failed to close is closed, so that the next one starts afresh.
tidy() {
  control dismiss "$findwin" && control gone "$findwin" &&
    control dismiss Communications && control wait-window Tavlik
}
check "Find… in Communications: a key press fills the selected port and the rate" found_in_window
tidy

# close WAY: the window closed by Escape, its Cancel, or its close box.
close_find() {
  case $1 in
  escape) control key "$findwin" $FindCancel 27 ;; # VK_ESCAPE, with Cancel focused
  cancel) control click "$findwin" $FindCancel ;;
  closebox) control close "$findwin" ;;
  esac
}
changes_nothing() {
  open_find $((SPortItem + 0)) $((BPSItem + 1)) || return 1 # 2400, not the calculator's 4800
  close_find "$1"
  closed_showing $((SPortItem + 0)) $((BPSItem + 1)) && conf_has "Port = Com1" "Rate = 2400" "Com1 = COM1" "Com2 = COM1"
}
for way in escape cancel closebox; do
  check "Find… closed by $way changes nothing and gives the ports back" changes_nothing $way
  tidy
done

nothing_in_window() {
  open_find || return 1
  # The window's own wait is 30 s; the check waits up to 20 s more.
  sleep 15
  control_is Cancel text "$findwin" $FindCancel || return 1
  control wait-text "$findwin" $FindCancel Close || return 1
  local prompt
  prompt=$(control text "$findwin" $FindPrompt)
  [[ $prompt == "No key press arrived within 30 s: COM1"*" listened to and "*"." ]] ||
    { echo "the window says: $prompt" >&2; return 1; }
  control no-overlap "$findwin" && wait_line free || return 1
  control click "$findwin" $FindCancel
  control gone "$findwin" && control_is "shown enabled" state Communications
}
check "Find… with nothing answering says so after 30 s and gives the ports back" nothing_in_window
tidy
quit
calculator_gone

summary
