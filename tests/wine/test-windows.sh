#!/usr/bin/env bash
# The real tavlik.exe's four windows, read back while it runs: geometry, captions, borders and
# tab order against their designed tables; start-up state; the dialogs opened and closed by their
# buttons; closing the main window ends the program; the command line's own answers.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
Start=101 Communications=103 Keys=104 About=105 Shape1=100
CommunicationsOK=220 DefineKeysOK=401 Button1=506

if [ "$(win "$BIN/tavlik.exe" --version)" = "tavlik 1.0" ]; then ok "--version"; else not_ok "--version"; fi
rc=0
wine "$BIN/tavlik.exe" --com5 COM1 >/dev/null 2>&1 || rc=$?
if [ "$rc" -eq 2 ]; then ok "an unknown option is refused"; else not_ok "unknown option: status $rc"; fi

wine "$BIN/tavlik.exe" >/dev/null 2>&1 &
tavlik=$!
started+=($tavlik)
control wait-window Tavlik

if control check-windows; then ok "the four windows as designed"; else not_ok "the four windows"; fi

state() { [ "$(control state "$1")" = "$2" ] || { echo "$1 is $(control state "$1"), expected $2" >&2; return 1; }; }
if state Tavlik "shown enabled" && state Communications "hidden enabled" &&
  state "Define Keys" "hidden enabled" && state "About Tavlik" "hidden enabled" &&
  control wait-color Tavlik $Shape1 ff0000; then
  ok "at start-up only the main window shows, with a red circle"
else
  not_ok "start-up state"
fi

# dialog BUTTON TITLE OK-ID: the button shows the dialog and disables the main window; the
# dialog's own button hides it and gives the main window back.
dialog() {
  control click Tavlik "$1"
  control wait-window "$2"
  state Tavlik "shown disabled" || return 1
  control click "$2" "$3"
  for _ in $(seq 200); do
    [ "$(control state "$2")" = "hidden enabled" ] && [ "$(control state Tavlik)" = "shown enabled" ] && return 0
    sleep 0.05
  done
  echo "after OK: $2 is $(control state "$2"), Tavlik is $(control state Tavlik)" >&2
  return 1
}
for d in "$Communications Communications $CommunicationsOK" "$Keys Define-Keys $DefineKeysOK" \
  "$About About-Tavlik $Button1"; do
  read -r button title okId <<<"$d"
  title=${title//-/ }
  if dialog "$button" "$title" "$okId"; then ok "$title opens and closes"; else not_ok "$title"; fi
done

# Closing the main window while stopped ends the program, with status 0.
control close Tavlik
rc=0
wait "$tavlik" || rc=$?
if [ "$rc" -eq 0 ]; then ok "closing the main window ends the program"; else not_ok "close: status $rc"; fi

summary
