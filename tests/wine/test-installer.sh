#!/usr/bin/env bash
# The installer as a user or an administrator runs it, silently (/S): made by CPack from this
# build, it puts the two programs, the README and the licence in Program Files\Tavlik, a
# Start-menu entry that starts tavlik.exe --remember (so that the settings last), and an
# uninstaller registered with the version; the silent uninstall removes all of that and leaves
# the user's settings file. Neither replaces or removes a running program: a running Tavlik is
# asked to quit, anything else holding a program stops them with exit code 3. A reinstall goes
# into the registered installation's folder, or removes that installation; one whose folder was
# deleted by hand is skipped. Interactively, the uninstaller asks the user to quit Tavlik, and
# says whether the uninstall completed.
#   test-installer.sh BUILD/CPackConfig.cmake
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
CommunicationsButton=103 CommunicationsOK=220 Quit=106

# run_case NAME COMMAND...: one case; whatever program it left running is then ended (and named), so
# that a case that fails half-way cannot make the cases after it fail, nor hold the script past
# its time. The installation each case leaves is the next one's starting point.
run_case() {
  check "$@"
  end_leftovers
}
trap 'cleanup; end_leftovers' EXIT

out=$SESSION/installer
rm -rf "$out"
cpack --config "$1" -G NSIS -B "$out" >"$SESSION/cpack.log" 2>&1 || { cat "$SESSION/cpack.log" >&2; exit 1; }
installer=$(echo "$out"/tavlik-*-setup.exe)
version=$(basename "$installer" | sed 's/^tavlik-\(.*\)-windows-x64-setup\.exe$/\1/')

drive=$WINEPREFIX/drive_c
folder=$drive/Program\ Files/Tavlik
menu=$drive/ProgramData/Microsoft/Windows/Start\ Menu/Programs/Tavlik
uninstallKey='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavlik'
runKey='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
# The files as the installer holds them.
package=$out/_CPack_Packages/win64/NSIS/$(basename "$installer" .exe)
cp "$installer" "$drive/setup.exe"
# cmdline LINE: runs a Windows command line as cmd.exe passes it on, unquoted (/D= and _?= take
# the rest of the line), and returns its exit status; 124 when it has not ended after a minute
# (a box waiting for a click). The batch file is in cmd's code page.
cmdline() {
  printf '%s\r\nexit %%ERRORLEVEL%%\r\n' "$1" | iconv -f UTF-8 -t CP437 >"$drive/run.bat"
  timeout 60 wine cmd /c 'C:\run.bat' >/dev/null 2>&1
}
# login_start COMMAND: the user's "Start Tavlik when I log in" value, as Tavlik writes it.
login_start() {
  wine reg add "$runKey" /v Tavlik /d "$1" /f >/dev/null 2>"$SESSION/reg.err" ||
    { echo "reg add exited with $?: $(tr -d '\r' <"$SESSION/reg.err")" >&2; return 1; }
}
# A registered value; reg prints in the console's code page.
registered() {
  wine reg query "$uninstallKey" /v "$1" 2>/dev/null | iconv -f CP437 -t UTF-8 | tr -d '\r' |
    sed -n "s/^ *$1 *REG_[A-Z]* *//p"
}

# The installation is whole: the programs, the Start-menu entries, the registration.
in_place() {
  local f
  for f in tavlik.exe tavlik-sendkeys.exe README.md LICENSE Uninstall.exe; do
    [ -f "$folder/$f" ] || { echo "missing: $f" >&2; return 1; }
  done
  [ -f "$menu/Tavlik.lnk" ] && [ -f "$menu/Uninstall.lnk" ] || { echo "no Start-menu entries" >&2; return 1; }
  [ "$(registered DisplayVersion)" = "$version" ] || { echo "registered version: $(registered DisplayVersion)" >&2; return 1; }
}

installs() {
  wine "$installer" /S || { echo "the installer exited with $?" >&2; return 1; }
  in_place
}
run_case "a silent install puts the programs, the Start-menu entry and the uninstaller in place" installs

shortcut() {
  local target
  target=$(control shortcut 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Tavlik\Tavlik.lnk')
  [ "$target" = 'C:\Program Files\Tavlik\tavlik.exe --remember' ] || { echo "the entry starts $target" >&2; return 1; }
}
run_case "the Start-menu entry starts tavlik.exe --remember" shortcut

# Started from the entry, Tavlik keeps its settings in the user's own file, made at the first OK.
settings() { find "$drive/users" -path '*/AppData/Roaming/Tavlik/tavlik.conf' 2>/dev/null; }
remembers() {
  start start 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Tavlik\Tavlik.lnk'
  control wait-window Tavlik || return 1
  control click Tavlik $CommunicationsButton
  control wait-window Communications
  control click Communications $CommunicationsOK
  local _
  for _ in $(seq 200); do
    [ -n "$(settings)" ] && break
    sleep 0.05
  done
  # As a user would, the main window first: a click posted to a button of a window that is not
  # yet the active one, just after the dialog closed, was once lost under load.
  control focus Tavlik
  control click Tavlik $Quit
  control gone Tavlik
  [ -n "$(settings)" ] || { echo "no settings file was made" >&2; return 1; }
}
run_case "Tavlik started from the Start menu keeps its settings" remembers

# Tavlik runs from the installed folder, its relay on; the upgrade asks it to quit and replaces it.
upgrades_running() {
  start "$folder/tavlik.exe"
  control wait-window Tavlik || return 1
  calculator_on || return 1
  start_relay || { calculator_off; return 1; }
  local rc=0
  cmdline 'C:\setup.exe /S' || rc=$?
  calculator_off
  [ "$rc" = 0 ] || { echo "the installer exited with $rc" >&2; return 1; }
  control gone Tavlik || return 1
  cmp -s "$folder/tavlik.exe" "$package/tavlik.exe" || { echo "tavlik.exe was not replaced" >&2; return 1; }
  [ "$(registered DisplayVersion)" = "$version" ] || { echo "not registered" >&2; return 1; }
}
run_case "a silent reinstall over a running Tavlik asks it to quit and replaces it" upgrades_running

# A program in the folder that cannot be asked to quit (tavlik-sendkeys.exe typing, say): the
# silent installer and uninstaller wait 10 s, then exit with 3, and everything stays.

# hold FILE: keeps FILE open as a running program keeps its own, until let_go.
hold() {
  local held=$SESSION/held.txt _
  rm -f "$held"
  wine "$BIN/wincontrol.exe" hold "$1" >"$held" 2>&1 3>&- 4>&- &
  holder=$!
  started+=("$holder")
  for _ in $(seq 200); do
    grep -q held "$held" && return 0
    sleep 0.05
  done
  echo "$1 was not held: $(cat "$held")" >&2
  return 1
}
let_go() {
  kill "$holder" 2>/dev/null || true
  wait "$holder" 2>/dev/null || true
}
held_program() {
  hold 'C:\Program Files\Tavlik\tavlik-sendkeys.exe' || return 1
  local rc=0
  cmdline 'C:\setup.exe /S' || rc=$?
  [ "$rc" = 3 ] || { echo "the installer exited with $rc" >&2; return 1; }
  in_place || return 1
  cmp -s "$folder/tavlik.exe" "$package/tavlik.exe" || { echo "tavlik.exe was changed" >&2; return 1; }
  rc=0
  cmdline '"C:\Program Files\Tavlik\Uninstall.exe" /S _?=C:\Program Files\Tavlik' || rc=$?
  [ "$rc" = 3 ] || { echo "the uninstaller exited with $rc" >&2; return 1; }
  in_place || return 1
  let_go
}
run_case "a program in the folder that does not quit stops the silent install and uninstall with 3" held_program

# Started in place (_?=), the uninstaller returns its result: here Tavlik is asked to quit and all
# but the running uninstaller goes.
uninstalls_running() {
  # Ticked "Start Tavlik when I log in" of the installed Tavlik goes with it.
  login_start '"C:\Program Files\Tavlik\tavlik.exe" --remember --start' || return 1
  start "$folder/tavlik.exe"
  control wait-window Tavlik || return 1
  local rc=0
  cmdline '"C:\Program Files\Tavlik\Uninstall.exe" /S _?=C:\Program Files\Tavlik' || rc=$?
  [ "$rc" = 0 ] || { echo "the uninstaller exited with $rc" >&2; return 1; }
  ! wine reg query "$runKey" /v Tavlik >/dev/null 2>&1 || { echo "the login start was left" >&2; return 1; }
  control gone Tavlik || return 1
  [ "$(ls "$folder")" = Uninstall.exe ] || { echo "left behind: $(ls "$folder")" >&2; return 1; }
  [ ! -e "$menu" ] || { echo "left in the Start menu: $(ls "$menu")" >&2; return 1; }
  ! wine reg query "$uninstallKey" >/dev/null 2>&1 || { echo "still registered" >&2; return 1; }
}
run_case "the silent uninstall, started in place, asks a running Tavlik to quit and removes it, and its login start" uninstalls_running
rm -rf "$folder"

# The folder deleted by hand, uninstaller and all: the installation is skipped, with no box.
skips_lost() {
  wine "$installer" /S || { echo "the first install exited with $?" >&2; return 1; }
  rm -rf "$folder"
  local rc=0
  cmdline 'C:\setup.exe /S' || rc=$?
  [ "$rc" = 0 ] || { echo "the installer exited with $rc" >&2; return 1; }
  cmp -s "$folder/tavlik.exe" "$package/tavlik.exe" && [ -f "$folder/Uninstall.exe" ] ||
    { echo "not installed: $(ls "$folder")" >&2; return 1; }
  [ "$(ls "$menu" | tr '\n' ' ')" = "Tavlik.lnk Uninstall.lnk " ] || { echo "the Start menu holds $(ls "$menu")" >&2; return 1; }
}
run_case "a silent install over an installation whose folder was deleted skips it, with no box" skips_lost

# Only shortcut and registration name the folder.
one_installation() {
  local want=$1 target
  [ "$(registered InstallLocation)" = "$want" ] || { echo "registered in $(registered InstallLocation)" >&2; return 1; }
  [ "$(ls "$menu" | tr '\n' ' ')" = "Tavlik.lnk Uninstall.lnk " ] || { echo "the Start menu holds $(ls "$menu")" >&2; return 1; }
  target=$(control shortcut 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Tavlik\Tavlik.lnk')
  [ "$target" = "$want\\tavlik.exe --remember" ] || { echo "the entry starts $target" >&2; return 1; }
}
other="$drive/Program Files/Tävlik é"
reinstalls_in_place() {
  cmdline 'C:\setup.exe /S /D=C:\Program Files\Tävlik é' ||
    { echo "the install into Tävlik é exited with $?" >&2; return 1; }
  [ ! -e "$folder" ] || { echo "the old folder stays: $(ls "$folder")" >&2; return 1; }
  cmdline 'C:\setup.exe /S' || { echo "the reinstall exited with $?" >&2; return 1; }
  [ ! -e "$folder" ] || { echo "installed into Program Files\\Tavlik" >&2; return 1; }
  cmp -s "$other/tavlik.exe" "$package/tavlik.exe" || { echo "not installed: $(ls "$other")" >&2; return 1; }
  one_installation 'C:\Program Files\Tävlik é'
}
run_case "a reinstall goes into the registered installation's folder" reinstalls_in_place

moves() {
  cmdline 'C:\setup.exe /S /D=C:\Tools\Tavlik' || { echo "the installer exited with $?" >&2; return 1; }
  [ ! -e "$other" ] || { echo "the old folder stays: $(ls "$other")" >&2; return 1; }
  one_installation 'C:\Tools\Tavlik'
}
run_case "an install into another folder removes the earlier installation" moves
folder=$drive/Tools/Tavlik

# A Tavlik still starting when setup looks for windows: its file is in use (here held, as a
# starting program's is) but its window is not up yet. Setup looks again while it waits, and
# asks the Tavlik to quit once its window is up; from then on it has the whole wait to quit in,
# however late in the wait its window came.
asks_starting() {
  hold 'C:\Tools\Tavlik\tavlik.exe' || return 1
  local setup _ rc=0
  cmdline 'C:\setup.exe /S' &
  setup=$!
  # Setup has looked, found no window, and waits: its process is up, and then a second more.
  for _ in $(seq 200); do
    session_programs | grep -qiF 'c:\setup.exe /S' && break
    sleep 0.05
  done
  sleep 1
  start "$folder/tavlik.exe"
  control wait-window Tavlik || return 1
  let_go
  ends "$setup" 60 || rc=$?
  [ "$rc" = 0 ] || { echo "the installer exited with $rc" >&2; return 1; }
  control gone Tavlik || return 1
  cmp -s "$folder/tavlik.exe" "$package/tavlik.exe" || { echo "tavlik.exe was not replaced" >&2; return 1; }
}
run_case "a silent reinstall asks a Tavlik that was still starting when it looked to quit" asks_starting

# A Tavlik started from another folder (the zip) holds none of the installation's files: it is
# left running while the installed one is asked to quit.
leaves_other() {
  mkdir -p "$drive/Zip"
  cp "$package/tavlik.exe" "$drive/Zip/tavlik.exe"
  start "$drive/Zip/tavlik.exe"
  start "$folder/tavlik.exe"
  control wait-count Tavlik 2 || return 1
  local rc=0
  cmdline 'C:\setup.exe /S' || rc=$?
  [ "$rc" = 0 ] || { echo "the installer exited with $rc" >&2; return 1; }
  control wait-count Tavlik 1 || return 1
  pgrep -f "$drive/Zip/tavlik.exe" >/dev/null || { echo "the other Tavlik was closed" >&2; return 1; }
  # As a user would, the window first: the active window has just gone with the installed
  # Tavlik, and a click posted to a window that is not yet the active one can be lost.
  control focus Tavlik || return 1
  control click Tavlik $Quit || return 1
  control gone Tavlik
}
run_case "a Tavlik started from another folder is left running" leaves_other

# Interactively, the uninstaller asks the user to quit a running Tavlik; Cancel leaves everything
# and says that the uninstall did not complete; Retry, once Tavlik has quit, goes on.
# The uninstaller's window, and its message boxes, as NSIS names them.
caption="Tavlik $version Uninstall "
boxcaption="Tavlik $version Uninstall"
asks_to_quit() {
  start "$folder/Uninstall.exe"
  control press "$caption" 1 || return 1 # Uninstall
  local text
  text=$(control message-box "$boxcaption") || return 1
  [ "$text" = $'Tavlik is running (C:\\Tools\\Tavlik\\tavlik.exe).\n\nQuit it (its Quit button), then choose Retry.' ] ||
    { echo "the message reads: $text" >&2; return 1; }
}
cancels_interactive() {
  start "$folder/tavlik.exe"
  control wait-window Tavlik || return 1
  asks_to_quit || return 1
  control press-box "$boxcaption" 2 # Cancel
  control wait-dialog-text "$caption" 1037 "Uninstallation Aborted" || return 1
  control wait-dialog-text "$caption" 1038 "Uninstall was not completed successfully." || return 1
  in_place || return 1
  [ "$(control state Tavlik)" = "shown enabled" ] || { echo "Tavlik was closed" >&2; return 1; }
  control press "$caption" 2 # Cancel, now the way out
  control gone-dialog "$caption" || return 1
  quit
}
run_case "the interactive uninstall asks to quit Tavlik; Cancel leaves all and says so" cancels_interactive

retries_interactive() {
  start "$folder/tavlik.exe"
  control wait-window Tavlik || return 1
  asks_to_quit || return 1
  control focus Tavlik
  control click Tavlik $Quit
  control gone Tavlik || return 1
  control press-box "$boxcaption" 4 # Retry
  control wait-dialog-text "$caption" 1037 "Uninstallation Complete" || return 1
  control wait-dialog-text "$caption" 1038 "Uninstall was completed successfully." || return 1
  control press "$caption" 1 # Close
  control gone-dialog "$caption" || return 1
  [ ! -e "$folder" ] || { echo "left behind: $(ls "$folder")" >&2; return 1; }
  ! wine reg query "$uninstallKey" >/dev/null 2>&1 || { echo "still registered" >&2; return 1; }
}
run_case "the interactive uninstall goes on with Retry once Tavlik has quit" retries_interactive
cmdline 'C:\setup.exe /S /D=C:\Tools\Tavlik' || echo "the install for the last case exited with $?" >&2

uninstalls() {
  # A login start of a Tavlik from another folder (the zip's) is not the uninstaller's.
  login_start '"C:\Tools\Zip\tavlik.exe" --remember --start' || return 1
  # The uninstaller runs on from a copy of itself: wait for it to finish.
  wine "$folder/Uninstall.exe" /S || { echo "the uninstaller exited with $?" >&2; return 1; }
  local _
  for _ in $(seq 600); do
    [ ! -e "$folder" ] && [ ! -e "$menu" ] && break
    sleep 0.05
  done
  [ ! -e "$folder" ] || { echo "left behind: $(ls "$folder")" >&2; return 1; }
  [ ! -e "$menu" ] || { echo "left in the Start menu: $(ls "$menu")" >&2; return 1; }
  ! wine reg query "$uninstallKey" >/dev/null 2>&1 || { echo "still registered" >&2; return 1; }
  [ -n "$(settings)" ] || { echo "the settings file was removed" >&2; return 1; }
  wine reg query "$runKey" /v Tavlik >/dev/null 2>&1 || { echo "another Tavlik's login start was removed" >&2; return 1; }
  wine reg delete "$runKey" /v Tavlik /f >/dev/null 2>&1
}
run_case "the silent uninstall removes what was installed and leaves the settings" uninstalls

summary
