#!/usr/bin/env bash
# The real tavlik.exe's four windows, read back while it runs: geometry, captions, borders and
# tab order against their designed tables; start-up state; the dialogs opened and closed by their
# buttons; Define Keys fields that take Latin-1 only and at most 255 characters; closing the main
# window ends the program; the command line's own answers.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
Communications=103 Keys=104 About=105
CommunicationsOK=220 DefineKeysOK=401 Button1=506

if [ "$(win "$BIN/tavlik.exe" --version)" = "tavlik 1.0" ]; then ok "--version"; else not_ok "--version"; fi
# refused STATUS MESSAGE ARGUMENTS...: tavlik.exe ends at once with this status and message.
refused() {
  local status=$1 message=$2 rc=0 said
  shift 2
  said=$(win "$BIN/tavlik.exe" "$@" 2>&1 >/dev/null) || rc=$?
  [ "$rc" -eq "$status" ] && [ "$said" = "$message" ] || { echo "status $rc: $said" >&2; return 1; }
}
if refused 2 "tavlik: unknown option or missing value: --com5 (see --help)" --com5 COM1 &&
  refused 1 "tavlik: --settings and --remember cannot be used together" --settings a.conf --remember &&
  refused 1 "tavlik: --settings needs the name of a file" --settings= &&
  refused 1 "tavlik: --timeout is for --find" --timeout 5; then
  ok "unknown and conflicting options are refused"
else
  not_ok "options"
fi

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

# A key string is 8-bit text: a Define Keys field takes Latin-1 characters and refuses others,
# typed or pasted, saying why in a balloon below it.
B11=311 B12=312 DefineKeysOK=401
why=" is not a Latin-1 character: a key string holds only Latin-1 characters, such as é or ß"
latin1_only() {
  control click Tavlik $Keys
  control wait-window "Define Keys"
  control set-text "Define Keys" $B11 ""
  control type "Define Keys" $B11 "é€"
  control wait-tip "€ (U+20AC)$why" >/dev/null && control wait-text "Define Keys" $B11 "é" &&
    control paste "Define Keys" $B12 "qж" &&
    control wait-tip "ж (U+0436)$why" >/dev/null && control wait-text "Define Keys" $B12 B
  local rc=$?
  control click "Define Keys" $DefineKeysOK
  return $rc
}
if latin1_only; then ok "Define Keys fields refuse characters beyond Latin-1, saying why"; else not_ok "Latin-1 only"; fi

# A key string is at most 255 characters: typing or a paste that would pass them is refused as a
# whole, not cut unseen, saying how long the text would have been. (The caret is at the start
# after set-text.)
B13=313 B14=314
too_long() { echo "A key string holds at most 255 characters; this would make $1, so the field was left as it was"; }
x() { printf "%${1}s" "" | tr ' ' "${2:-x}"; }
at_most_255() {
  control click Tavlik $Keys
  control wait-window "Define Keys"
  control set-text "Define Keys" $B11 ""
  control set-text "Define Keys" $B12 "$(x 200)"
  control set-text "Define Keys" $B13 "$(x 255)"
  control set-text "Define Keys" $B14 "$(x 200)"
  control paste "Define Keys" $B11 "$(x 300 a)" &&
    control wait-tip "$(too_long 300)" >/dev/null && control wait-text "Define Keys" $B11 "" &&
    control paste "Define Keys" $B12 "$(x 100 b)" &&
    control wait-tip "$(too_long 300)" >/dev/null && control wait-text "Define Keys" $B12 "$(x 200)" &&
    control type "Define Keys" $B13 "y" &&
    control wait-tip "$(too_long 256)" >/dev/null && control wait-text "Define Keys" $B13 "$(x 255)" &&
    control paste "Define Keys" $B14 "$(x 55 b)" &&
    control wait-text "Define Keys" $B14 "$(x 55 b)$(x 200)"
  local rc=$?
  control click "Define Keys" $DefineKeysOK
  return $rc
}
if at_most_255; then ok "Define Keys fields refuse text beyond 255 characters as a whole, saying why"; else not_ok "at most 255"; fi

# Closing the main window while stopped ends the program, with status 0.
control close Tavlik
rc=0
ends "$tavlik" || rc=$?
if [ "$rc" -eq 0 ]; then ok "closing the main window ends the program"; else not_ok "close: status $rc"; fi

summary
