#!/usr/bin/env bash
# tavlik-sendkeys.exe types into a Wine window on the US layout: letters, digits, punctuation,
# named keys, a Ctrl chord, latches across arguments, characters outside the layout (typed as
# Unicode), and a key string that stops with an error after typing what came before it.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

start_target

# typed NAME EXPECTED-TEXT EXPECTED-STATUS ARGUMENTS...
typed() {
  local name=$1 want=$2 status=$3 rc=0
  shift 3
  clear_target
  control focus "Key Target"
  wine "$BIN/tavlik-sendkeys.exe" "$@" >/dev/null 2>&1 || rc=$?
  if [ "$rc" -ne "$status" ]; then
    not_ok "$name: exit status $rc, expected $status"
  elif control wait-text "Key Target" 100 "$want"; then
    ok "$name"
  else
    not_ok "$name"
  fi
}

typed "letters"              'Hello World'        0 'Hello World'
typed "digits"               '0123456789'         0 '0123456789'
typed "punctuation"          '!"#$%&'"'"'()*+,-./:;<=>?[\\]_`|' 0 '!"#$%&'"'"'()*+,-./:;<=>?[\]_`|'
typed "notation as text"     '@^~'                0 --tokens-only '@^~'
typed "lone braces"          '{}'                 0 '{' '}'
typed "named keys"           'ac\r\nd'            0 'ab{BKSP}c{ENTER}d'
typed "arrow keys"           'abc'                0 'ac{LEFT}b'
typed "latch across strings" 'A'                  0 '~' 'a'
typed "outside the layout"   'é'                  0 'é'
typed "outside, mixed"       'Grüße £5'           0 'Grüße £5'
typed "outside, latched"     'éa'                 0 '~é' 'a'
typed "error after keys"     'ab'                 1 'ab{FOO}'

# A Ctrl chord reaches the window as Ctrl down, A down (WM_CHAR 1), A up, Ctrl up.
clear_target
control focus "Key Target"
wine "$BIN/tavlik-sendkeys.exe" '^a' >/dev/null
if wait_log "WM_KEYDOWN 0x0011;WM_KEYDOWN 0x0041;WM_CHAR 0x0001;WM_KEYUP 0x0041;WM_KEYUP 0x0011"
then ok "Ctrl chord"; else not_ok "Ctrl chord"; fi

summary
