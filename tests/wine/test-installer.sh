#!/usr/bin/env bash
# The installer as a user runs it, silently (/S): made by CPack from this build, it puts the two
# programs, the README and the licence in Program Files\Tavlik, a Start-menu entry that starts
# tavlik.exe --remember (so that the settings last), and an uninstaller registered with the
# version; the silent uninstall removes all of that and leaves the user's settings file.
#   test-installer.sh BUILD/CPackConfig.cmake
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
CommunicationsButton=103 CommunicationsOK=220 Quit=106

out=$SESSION/installer
rm -rf "$out"
cpack --config "$1" -G NSIS -B "$out" >"$SESSION/cpack.log" 2>&1 || { cat "$SESSION/cpack.log" >&2; exit 1; }
installer=$(echo "$out"/tavlik-*-setup.exe)
version=$(basename "$installer" | sed 's/^tavlik-\(.*\)-windows-x64-setup\.exe$/\1/')

drive=$WINEPREFIX/drive_c
folder=$drive/Program\ Files/Tavlik
menu=$drive/ProgramData/Microsoft/Windows/Start\ Menu/Programs/Tavlik
uninstallKey='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavlik'
registered() { wine reg query "$uninstallKey" /v "$1" 2>/dev/null | tr -d '\r' | awk -v v="$1" '$1 == v { print $3 }'; }

installs() {
  wine "$installer" /S || return 1
  local f
  for f in tavlik.exe tavlik-sendkeys.exe README.md LICENSE Uninstall.exe; do
    [ -f "$folder/$f" ] || { echo "missing: $f" >&2; return 1; }
  done
  [ -f "$menu/Tavlik.lnk" ] && [ -f "$menu/Uninstall.lnk" ] || { echo "no Start-menu entries" >&2; return 1; }
  [ "$(registered DisplayVersion)" = "$version" ] || { echo "version: $(registered DisplayVersion)" >&2; return 1; }
}
check "a silent install puts the programs, the Start-menu entry and the uninstaller in place" installs

shortcut() {
  local target
  target=$(control shortcut 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Tavlik\Tavlik.lnk')
  [ "$target" = 'C:\Program Files\Tavlik\tavlik.exe --remember' ] || { echo "the entry starts $target" >&2; return 1; }
}
check "the Start-menu entry starts tavlik.exe --remember" shortcut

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
check "Tavlik started from the Start menu keeps its settings" remembers

uninstalls() {
  # The uninstaller runs on from a copy of itself: wait for it to finish.
  wine "$folder/Uninstall.exe" /S || return 1
  local _
  for _ in $(seq 600); do
    [ ! -e "$folder" ] && [ ! -e "$menu" ] && break
    sleep 0.05
  done
  [ ! -e "$folder" ] || { echo "left behind: $(ls "$folder")" >&2; return 1; }
  [ ! -e "$menu" ] || { echo "left in the Start menu: $(ls "$menu")" >&2; return 1; }
  ! wine reg query "$uninstallKey" >/dev/null 2>&1 || { echo "still registered" >&2; return 1; }
  [ -n "$(settings)" ] || { echo "the settings file was removed" >&2; return 1; }
}
check "the silent uninstall removes what was installed and leaves the settings" uninstalls

summary
