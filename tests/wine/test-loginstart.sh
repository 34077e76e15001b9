#!/usr/bin/env bash
# "Start Tavlik when I log in" in tavlik.exe's Communications: the Run value it writes (a command
# line that CommandLineToArgvW reads back as the program, the settings file in use and --start),
# and removes; the box showing what the registry holds each time the dialog opens, a value put
# there by another hand and Task Manager's switch included; and the box disabled, saying why,
# without a settings file.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
Communications=103 CommunicationsOK=220 StartAtLogin=222
run='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
approved='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run'

forget() {
  wine reg delete "$run" /v Tavlik /f >/dev/null 2>&1 || true
  wine reg delete "$approved" /v Tavlik /f >/dev/null 2>&1 || true
}
forget
trap 'forget; cleanup' EXIT

# The Run value's data, or nothing (status 1) when there is none.
run_value() {
  wine reg query "$run" /v Tavlik 2>/dev/null | tr -d '\r' | sed -n 's/^ *Tavlik *REG_SZ *//p' |
    grep .
}
# wait_checked 0|1: until the box shows this.
wait_checked() {
  local _
  for _ in $(seq 200); do
    [ "$(control checked Communications $StartAtLogin)" = "$1" ] && return 0
    sleep 0.05
  done
  echo "the box is not $1" >&2
  return 1
}
open_dialog() {
  control click Tavlik $Communications
  control wait-window Communications
}
close_dialog() {
  control click Communications $CommunicationsOK
  local _
  for _ in $(seq 200); do
    [ "$(control state Communications)" = "hidden enabled" ] && return 0
    sleep 0.05
  done
  return 1
}
# parses_as ARGUMENT...: the Run value reads back as the program and these arguments.
parses_as() {
  local value want got
  value=$(run_value) || { echo "no Run value" >&2; return 1; }
  want=$(printf '%s\n' "$(winpath "$BIN/tavlik.exe")" "$@")
  got=$(control argv "$value")
  [ "$got" = "$want" ] && [[ $value == \"* ]] && return 0
  printf 'the Run value %s reads back as\n%s\nnot\n%s\n' "$value" "$got" "$want" >&2
  return 1
}

launch
without_file() {
  open_dialog
  [ "$(control enabled Communications $StartAtLogin)" = 0 ] &&
    [ "$(control checked Communications $StartAtLogin)" = 0 ] &&
    control hover Communications $StartAtLogin &&
    control wait-tip "Only with a settings file (tavlik --remember, as the menu entry starts it, or --settings): started at login without one, Tavlik would have none of your settings" >/dev/null
}
check "without a settings file the box is disabled and its tooltip says why" without_file
close_dialog
quit

folder="$SESSION/login start"
rm -rf "$folder"
mkdir -p "$folder"
conf="$folder/my settings.conf"
printf '%s\n' '[Communications]' 'Com1 = COM1' >"$conf"
launch --settings "$(winpath "$conf")"
open_dialog

ticked() {
  [ "$(control enabled Communications $StartAtLogin)" = 1 ] && wait_checked 0 || return 1
  control click Communications $StartAtLogin
  wait_checked 1 && parses_as --settings "$(winpath "$conf")" --start
}
check "ticking writes the Run value: the program, the settings file (with spaces), --start" ticked

unticked() {
  control click Communications $StartAtLogin
  wait_checked 0 && ! run_value >/dev/null
}
check "clearing the box removes the Run value" unticked
close_dialog

by_hand() {
  wine reg add "$run" /v Tavlik /d '"C:\Tools\tavlik.exe" --remember' /f >/dev/null 2>&1
  open_dialog
  wait_checked 1 && close_dialog
}
check "a Run value put there by hand shows ticked at the next opening" by_hand

switched_off() {
  wine reg add "$approved" /v Tavlik /t REG_BINARY /d 030000000000000000000000 /f >/dev/null 2>&1
  open_dialog
  wait_checked 0 || return 1
  # Ticked again, it is Tavlik's own command line, and switched on.
  control click Communications $StartAtLogin
  wait_checked 1 && parses_as --settings "$(winpath "$conf")" --start &&
    ! wine reg query "$approved" /v Tavlik >/dev/null 2>&1
}
check "switched off in Task Manager's list it shows cleared; ticking switches it on" switched_off
close_dialog
quit
forget

remember() {
  launch --remember
  open_dialog
  control click Communications $StartAtLogin
  wait_checked 1 && parses_as --remember --start
}
check "with --remember the Run value runs tavlik.exe --remember --start" remember
close_dialog
quit

summary
