# Sourced by the typing-speed benchmarks. race WHERE TAVLIK-SENDKEYS NAME COMMAND... types the
# same 255-character key string $runs times with each program, alternately, into a terminal
# (WHERE) that writes what it receives to $out; checks that every run's characters arrived in
# order, and prints the median wall time of each whole process and their ratio.

# Letters, digits and punctuation, none of them notation (@ ^ ~ { }): 255 characters.
unit='The quick brown fox jumps over the lazy dog; 0123456789 PACK MY BOX WITH FIVE DOZEN LIQUOR JUGS! (a+b)*c=d-e/f, [x]<y>z? "q" $5 & 10% #1 _a|b\c` '"'"
text=""
while [ ${#text} -lt 255 ]; do text+="$unit"; done
text=${text:0:255}

size() { stat -c %s "$out"; }

# Waits for the run's 255 characters after offset $1 and compares them with the key string.
check() {
  local offset=$1 want=$((offset + ${#text})) i
  for i in $(seq 400); do
    [ "$(size)" -ge "$want" ] && break
    sleep 0.025
  done
  local got
  got=$(tail -c +$((offset + 1)) "$out")
  if [ "$got" != "$text" ]; then
    echo "$2 run $3: the characters did not arrive as typed" >&2
    echo "  sent: $text" >&2
    echo "  got:  $got" >&2
    exit 1
  fi
}

# Whole-process wall time in microseconds.
timed() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null
  local end=$EPOCHREALTIME
  echo $(((${end/./} - ${start/./})))
}

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

race() {
  local where=$1 sendkeys=$2 name=$3
  shift 3
  local ours=() theirs=() run offset
  for run in $(seq "$runs"); do
    offset=$(size)
    ours+=("$(timed "$sendkeys" -- "$text")")
    check "$offset" tavlik-sendkeys "$run"
    offset=$(size)
    theirs+=("$(timed "$@" -- "$text")")
    check "$offset" "$name" "$run"
  done
  echo "Typing ${#text} characters into $where, $runs runs each, all arrived in order"
  awk -v t="$(median "${ours[@]}")" -v o="$(median "${theirs[@]}")" -v name="$name" 'BEGIN {
    printf "%-24s median %8.2f ms\n", "tavlik-sendkeys", t / 1000
    printf "%-24s median %8.2f ms\n", name, o / 1000
    printf "%s / tavlik-sendkeys: %.2f x\n", name, o / t
  }'
}
