#!/usr/bin/env bash
# tavlik.exe starting to relay by itself: --start with the calculator's port there (green at
# once), and with its device not there yet (yellow, no error box); a port
# that cannot be opened for another reason is reported as at Start; "Start relaying when Tavlik
# starts" read from the settings file, acted on, and written back by OK.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
Communications=103 CommunicationsOK=220 StartRelaying=221

calculator_on
present() {
  launch --com1 COM1 --start
  wait_line held && control wait-color Tavlik $Shape1 $green && start_target &&
    relays CC 13 # Emu48 mode, on unless told, types each key twice
}
check "--start with the port there relays at once, green" present
quit
calculator_off

# Wine opens a COM port mapped to a pseudo-terminal link even while the link is missing, so the
# device not there is a COM port Wine does not have; its arrival cannot be shown here (the relay
# tests show the wait ending when a port comes back).
absent() {
  launch --com1 COM9 --start
  control wait-color Tavlik $Shape1 $yellow &&
    control wait-text Tavlik $Shape1 "Waiting for the serial port COM9 to come back" &&
    [ "$(control state Tavlik)" = "shown enabled" ] && sleep 1 &&
    [ "$(control state Tavlik)" = "shown enabled" ]
}
check "--start with the device not there: yellow, no box" absent
quit

not_serial() {
  launch --com1 NUL --start
  control error-box "NUL is not a serial port." && control wait-color Tavlik $Shape1 $red
}
check "--start with a device that is no serial port: the box, as at Start" not_serial
quit

folder=$SESSION/start
rm -rf "$folder"
mkdir -p "$folder"
conf=$folder/start.conf
printf '%s\n' '[Communications]' 'Com1 = COM1' 'StartRelaying = on' >"$conf"
calculator_on
from_file() {
  launch --settings "$(winpath "$conf")"
  wait_line held && control wait-color Tavlik $Shape1 $green || return 1
  [ "$(control checked Communications $StartRelaying)" = 1 ]
}
check "StartRelaying = on in the settings file starts relaying, and the box is ticked" from_file

saved() {
  control click Tavlik $Stop
  control wait-color Tavlik $Shape1 $red || return 1
  control click Tavlik $Communications
  control wait-window Communications
  control set-check Communications $StartRelaying 0
  control click Communications $CommunicationsOK
  local _
  for _ in $(seq 200); do
    grep -qx 'StartRelaying = off' "$conf" && return 0
    sleep 0.05
  done
  cat "$conf" >&2
  return 1
}
check "OK writes the box's state to the settings file" saved
quit

unticked() {
  launch --settings "$(winpath "$conf")"
  sleep 1
  control wait-color Tavlik $Shape1 $red && ! line_held
}
check "with the box cleared Tavlik starts stopped" unticked
quit
calculator_off

summary
