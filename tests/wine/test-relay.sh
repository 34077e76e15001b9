#!/usr/bin/env bash
# The real tavlik.exe relays key bytes from a pseudo-terminal behind a COM port into the test
# window: the default key strings, Emu48 mode, keys that are no keys, Start while running with
# a backlog, Stop, an error that ends the loop, a port that cannot be opened, the line's far end
# going away and coming back, closing or quitting while the relay runs or waits for its port,
# and a way of typing that cannot be had.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
Keys=104 Quit=106 B11=311 E48=400 Com2=202 Com3=203 Com4=204

calculator_on
start_target
# Port 4 of the Communications dialog is COM1 here: ports can be any COM port. Port 2 leads
# nowhere, and port 3 to a device that is no serial port.
start "$BIN/tavlik.exe" --com4 COM1 --com2 COM9 --com3 NUL
control wait-window Tavlik
control click Communications $Com4

check "starts relaying with a green circle" start_relay
check "default strings, twice in Emu48 mode, ALPHA four times; other bytes type nothing" \
  relays 'AA````\r\n\r\n  BB' 11 61 51 94 0 17 128 255 12

keys_stays_shut() {
  control click Tavlik $Keys
  sleep 0.5
  [ "$(control state "Define Keys")" = "hidden enabled" ] && [ "$(control state Tavlik)" = "shown enabled" ]
}
check "the dialog buttons do nothing while relaying" keys_stays_shut

control set-check "Define Keys" $E48 0
check "without Emu48 mode each string once" relays 'A`' 11 61

# A backlog of keys and Start pressed again and again: every key typed once, in order.
backlog() {
  local want="" bytes=() i
  for i in $(seq 400); do want+=7; bytes+=(62); done
  clear_target
  control focus "Key Target"
  press "${bytes[@]}"
  for i in $(seq 10); do control click Tavlik $Start; done
  control focus "Key Target"
  control wait-text "Key Target" 100 "$want"
}
check "Start while running keeps the port and loses no key" backlog

stop_relay() {
  control click Tavlik $Stop
  control wait-color Tavlik $Shape1 $red && wait_line free
}
check "Stop paints the circle red and gives the port up" stop_relay
press 12 # while stopped: never typed
check "keys sent while stopped are never typed" eval 'start_relay && relays C 13'

failed_string() {
  control set-text "Define Keys" $B11 '^{FOO}'
  press 11
  control error-box "Invalid token." && control wait-color Tavlik $Shape1 $red && wait_line free
}
check "an invalid key string ends the relay with a message" failed_string
control set-text "Define Keys" $B11 c
check "the next run starts with no modifier left over" eval 'start_relay && relays c 11'

# cannot_open CHOICE MESSAGE: Start with that port gives the message and a red circle.
cannot_open() {
  control click Communications "$1"
  control click Tavlik $Start
  control error-box "$2" && control wait-color Tavlik $Shape1 $red
}
control click Tavlik $Stop
control wait-color Tavlik $Shape1 $red
check "a port that does not exist is named, with the reason" \
  cannot_open $Com2 "Cannot open the serial port COM9: *"
check "a device that is no serial port is named" cannot_open $Com3 "NUL is not a serial port."
control click Communications $Com4

# The line's far end goes away while relaying: the circle turns yellow, its tooltip names the
# port, and no box comes (it would disable the window).
gone() {
  start_relay
  relays C 13
  calculator_off
  control wait-color Tavlik $Shape1 $yellow &&
    control wait-text Tavlik $Shape1 "Waiting for the serial port COM1 to come back" &&
    [ "$(control state Tavlik)" = "shown enabled" ]
}
check "the line's far end going away: the relay waits, yellow, naming the port" gone

# It comes back under the same name. Wine tells no window of ports that arrive: the test does,
# as Windows would. A key sent before the port is open again is not typed; the next is, once.
back() {
  clear_target
  control focus "Key Target"
  calculator_on
  press 12
  control device-arrived Tavlik COM1
  control wait-color Tavlik $Shape1 $green && wait_line held &&
    control wait-text Tavlik $Shape1 "" &&
    press 13 && control wait-text "Key Target" 100 C
}
check "when the port is back the relay goes on, green, without what came before" back

stop_waiting() {
  calculator_off
  control wait-color Tavlik $Shape1 $yellow
  control click Tavlik $Stop
  control wait-color Tavlik $Shape1 $red || return 1
  # Stopped, the relay waits for nothing: the port coming back is left alone.
  calculator_on
  control device-arrived Tavlik COM1
  sleep 0.5
  ! line_held && [ "$(control state Tavlik)" = "shown enabled" ]
}
check "Stop ends the wait: red, and the port is no longer awaited" stop_waiting

# ends_while_running close|quit|quit-waiting: the program ends, with status 0, when the main
# window is closed or Quit is pressed while it relays, or while it waits for its port.
ends_while_running() {
  local how=$1 tavlik rc=0
  calculator_on
  wine "$BIN/tavlik.exe" --com4 COM1 >/dev/null 2>&1 3>&- &
  tavlik=$!
  started+=($tavlik)
  control wait-window Tavlik
  control click Communications $Com4
  start_relay
  if [ "$how" = quit-waiting ]; then
    calculator_off
    control wait-color Tavlik $Shape1 $yellow
  fi
  if [ "$how" = close ]; then control close Tavlik; else control click Tavlik $Quit; fi
  ends "$tavlik" || rc=$?
  calculator_off
  [ "$rc" -eq 0 ]
}
control close Tavlik
control gone Tavlik
check "closing the main window while relaying ends the program" ends_while_running close
check "Quit while relaying ends the program" ends_while_running quit
check "Quit while waiting for the port ends the program" ends_while_running quit-waiting

# A way of typing that cannot be had: the box says why, and the program ends with status 1.
cannot_type() {
  local tavlik rc=0
  TAVLIK_ROUTE=nonsense wine "$BIN/tavlik.exe" >/dev/null 2>&1 3>&- &
  tavlik=$!
  started+=($tavlik)
  control error-box "unknown way of typing 'nonsense' (known: windows)." || return 1
  ends "$tavlik" || rc=$?
  [ "$rc" -eq 1 ] || { echo "status $rc" >&2; return 1; }
}
check "without a way of typing the program fails, with status 1" cannot_type

summary
