#!/usr/bin/env bash
# tavlik.exe with a settings file, as a user meets it: the key strings, Emu48 mode, port and
# device read from the file are what the relay uses; OK writes them back; each port's tooltip
# names the port behind it, and a port picked from its right-click menu is used and kept; a
# read-only file is left alone, and a file that cannot be used in full (mistakes, not UTF-8,
# UTF-16) is reported, each with its message.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
Communications=103 Keys=104 CommunicationsOK=220 DefineKeysOK=401
B11=311 Com3=203 Com4=204

stop_relay() {
  control click Tavlik $Stop
  control wait-color Tavlik $Shape1 $red && wait_line free
}
# ok_in BUTTON TITLE OK-ID: open a dialog from the main window and press its OK.
ok_in() {
  control click Tavlik "$1"
  control wait-window "$2"
  control click "$2" "$3"
}
# holds LINE...: the settings file has these lines, soon.
holds() {
  local _ line missing
  for _ in $(seq 200); do
    missing=""
    for line in "$@"; do grep -qxF "$line" "$conf" || missing=$line; done
    [ -z "$missing" ] && return 0
    sleep 0.05
  done
  echo "the file lacks \"$missing\":" >&2
  cat "$conf" >&2
  return 1
}

folder=$SESSION/settings
rm -rf "$folder"
mkdir -p "$folder"
conf=$folder/keys.conf
# Port 4 is COM1, where the calculator is; Emu48 mode is off, so each key types once.
printf '%s\n' '; my keys' '[Keys]' 'B11 = "x\xe9"' 'B12 = ^c' 'Emu48 = off' \
  '[Communications]' 'Port = Com4' 'Com4 = COM1' >"$conf"

calculator_on
start_target
start "$BIN/tavlik.exe" --settings "$(winpath "$conf")"
control wait-window Tavlik

check "the key strings, Emu48 mode, port and device read from the file are used" \
  eval 'start_relay && relays "xé" 11 && stop_relay'

ok_saves() {
  control set-text "Define Keys" $B11 'y{ENTER}'
  ok_in $Keys "Define Keys" $DefineKeysOK
  holds '; my keys' 'B11 = y{ENTER}' 'B12 = ^c' 'Emu48 = off' 'Port = Com4' 'Com4 = COM1' 'Rate = 9600'
}
check "OK writes the settings, keeping the file's comments" ok_saves

check "each port's tooltip names the port behind it" eval '
  control click Tavlik $Communications && control wait-window Communications &&
  control hover Communications $Com4 && control wait-tip "COM1\nRight-click to choose another port" >/dev/null'

# The session's COM1 comes first in the menu; the dialog is still open.
picked() {
  control context-menu Communications $Com3
  control menu-pick 1
  control click Communications $Com3
  control click Communications $CommunicationsOK
  holds 'Port = Com3' 'Com3 = COM1' && start_relay && relays $'y\r\n' 11 && stop_relay
}
check "a port picked from the right-click menu is used and kept" picked

read_only() {
  local before
  before=$(cat "$conf")
  chmod a-w "$conf"
  ok_in $Keys "Define Keys" $DefineKeysOK
  control error-box "Cannot save the settings to $(winpath "$conf"): The file is read-only." >/dev/null
  local rc=$?
  chmod u+w "$conf"
  [ $rc -eq 0 ] && [ "$(cat "$conf")" = "$before" ] && [ "$(ls -A "$folder")" = keys.conf ]
}
check "a read-only file is left alone, with a message" read_only

control close Tavlik
control gone Tavlik
calculator_off
unusable() {
  local bad=$folder/bad.conf
  printf '%s\n' '[Keys]' 'B11 = 5 €' 'B12 = "open' 'Emu48 = maybe' >"$bad"
  start "$BIN/tavlik.exe" --settings "$(winpath "$bad")"
  control error-box "Cannot use all of the settings file $(winpath "$bad"):
line 2, B11: the key string has characters outside Latin-1
line 3, B12: no closing quote
line 4, Emu48: must be on or off
Tavlik uses its standard values for these, and leaves the file as it is until you press OK in Communications or Define Keys." >/dev/null &&
    control wait-text "Define Keys" $B11 A
}
check "a file that cannot be used in full is reported, and its standard values used" unusable
control close Tavlik
control gone Tavlik

# Saved as "ANSI" (Windows-1252) rather than UTF-8: the message says that OK leaves those lines
# out, and OK does.
latin1() {
  local bad=$folder/latin1.conf
  printf '[Keys]\nB11 = caf\xe9\nB12 = \xe0 la\nEmu48 = off\n' >"$bad"
  start "$BIN/tavlik.exe" --settings "$(winpath "$bad")"
  control error-box "Cannot use all of the settings file $(winpath "$bad"):
line 2: not UTF-8 text
line 3: not UTF-8 text
Tavlik uses its standard values for these, and leaves the file as it is until you press OK in Communications or Define Keys. OK then writes the file without lines 2 and 3, which cannot be read; to keep them, quit Tavlik, save the file as UTF-8 and start Tavlik again." >/dev/null &&
    ok_in $Keys "Define Keys" $DefineKeysOK && conf=$bad holds 'B11 = A' 'B12 = B' 'Emu48 = off' &&
    ! LC_ALL=C grep -qP "[\\xe0\\xe9]" "$bad"
}
check "a file that is not UTF-8 is reported with what OK does to its lines, which OK then does" latin1
control close Tavlik
control gone Tavlik

# Saved as "Unicode" (UTF-16 with a byte-order mark): named as such, and never written over.
utf16() {
  local bad=$folder/utf16.conf
  printf '\xff\xfe[\0K\0e\0y\0s\0]\0\r\0\n\0B\0001\0001\0=\0x\0\r\0\n\0' >"$bad"
  cp "$bad" "$folder/utf16.orig"
  local why="the file is UTF-16 text, which Tavlik does not write over: save it as UTF-8"
  start "$BIN/tavlik.exe" --settings "$(winpath "$bad")"
  control error-box "Cannot use all of the settings file $(winpath "$bad"):
the file is UTF-16 text, which Tavlik does not read: save it as UTF-8
Tavlik uses its standard values for these, and will not write the file at OK in Communications or Define Keys: $why." >/dev/null &&
    ok_in $Keys "Define Keys" $DefineKeysOK &&
    control error-box "Cannot save the settings to $(winpath "$bad"): $why." >/dev/null &&
    cmp "$bad" "$folder/utf16.orig"
}
check "a UTF-16 file is named as such and left as it is" utf16
control close Tavlik
control gone Tavlik

summary
