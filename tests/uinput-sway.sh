#!/usr/bin/env bash
# End to end through uinput, in the virtual machine of tests/qemu-run.sh: sway reads Tavlik's
# keyboard through libinput like any other (tests/vm-sway-run.sh, German layout) and foot
# writes what arrives into a file. tavlik-sendkeys must follow the seat's layout, and every
# character must arrive, the first ones too: sway opens a new device only after udev has seen
# it, and throws away what was waiting when it does.
#
#   tests/uinput-sway.sh path/to/tavlik-sendkeys     (inside tests/vm-sway-run.sh)
set -euo pipefail
sendkeys=$1
failures=0

size() { stat -c %s "$TAVLIK_CAT_FILE"; }
offset=0

# Waits for the text to arrive after what earlier checks read, then compares.
expect() {
  local name=$1 want=$2 got=""
  for _ in $(seq 400); do
    got=$(tail -c +$((offset + 1)) "$TAVLIK_CAT_FILE")
    [ "${#got}" -ge "${#want}" ] && break
    sleep 0.05
  done
  offset=$(size)
  if [ "$got" = "$want" ]; then
    echo "PASS   : $name"
  else
    echo "FAIL!  : $name"
    echo "   typed:   $(printf '%s' "$got" | od -An -c | tr -s ' ')"
    echo "   wanted:  $(printf '%s' "$want" | od -An -c | tr -s ' ')"
    failures=$((failures + 1))
  fi
}

run() {
  local status=0
  LC_ALL=C.UTF-8 "$sendkeys" "$@" || status=$?
  [ "$status" -eq 0 ] || echo "tavlik-sendkeys $* ended with status $status" >&2
}

# The route on the seat's layout; the first keys of a new device arrive.
err=$(run --route uinput --verbose --tokens-only -- 'zy Grüße @\|[]~ <>ZY' 2>&1)
expect "characters on the seat's layout" 'zy Grüße @\|[]~ <>ZY'
want="tavlik-sendkeys: typing through route uinput: a keyboard of the kernel's (uinput), for the seat's keymap (German)"
if [ "$err" = "$want" ]; then
  echo "PASS   : the route says where the layout came from"
else
  echo "FAIL!  : the route says where the layout came from: $err"
  failures=$((failures + 1))
fi

# Ctrl chords and named keys, in several key strings of one run.
run --route uinput '^z' 'a{ENTER}' '~x{TAB}'
expect "ctrl chords and named keys" $'\x1aa\rX\t'

# One run after another: each makes its device anew.
for i in 1 2 3; do
  run --route uinput "run$i"
  expect "run $i of 3" "run$i"
done

echo "Totals: $((6 - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
