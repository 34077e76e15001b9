#!/usr/bin/env bash
# Inside the virtual machine of tests/qemu-run.sh: runs a command in a desktop session as a
# real one reads its keyboards. udevd tags input devices, seatd hands them out, and sway reads
# them through libinput (layout $SWAY_LAYOUT, default de) and runs foot with cat writing every
# byte it receives into the file $TAVLIK_CAT_FILE. The command runs as root with
# WAYLAND_DISPLAY and TAVLIK_CAT_FILE set, once foot has the focus.
#
#   tests/vm-sway-run.sh COMMAND [ARG]...
set -euo pipefail
layout=${SWAY_LAYOUT:-de}
user=nobody
group=$(id -gn "$user")

work=$(mktemp -d /tmp/tavlik-sway.XXXXXX)
chmod 0755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# udev gives input devices the properties (ID_INPUT_KEYBOARD) that libinput goes by.
/lib/systemd/systemd-udevd >"$work/udevd.log" 2>&1 &
pids+=($!)
udevadm trigger --action=add >/dev/null 2>&1 || true
udevadm settle --timeout=60

SEATD_VTBOUND=0 seatd -u "$user" -g "$group" >"$work/seatd.log" 2>&1 &
pids+=($!)
for _ in $(seq 600); do [ -S /run/seatd.sock ] && break; sleep 0.05; done
[ -S /run/seatd.sock ] || { echo "seatd did not start:" >&2; cat "$work/seatd.log" >&2; exit 1; }

runtime=$work/runtime
mkdir -m 0700 "$runtime" "$work/home" "$work/cat"
chown "$user:$group" "$runtime" "$work/home" "$work/cat"
chmod 0755 "$work/cat"
export TAVLIK_CAT_FILE=$work/cat/typed
cat >"$work/config" <<CONFIG
input * xkb_layout $layout
output HEADLESS-1 resolution 640x480
exec foot --app-id tavlik-cat sh -c 'stty raw -echo && : > "\$1" && exec cat > "\$2"' sh $work/cat/ready $TAVLIK_CAT_FILE
CONFIG
setpriv --reuid="$user" --regid="$group" --clear-groups env -i PATH="$PATH" LANG=C.UTF-8 \
  HOME="$work/home" XDG_RUNTIME_DIR="$runtime" LIBSEAT_BACKEND=seatd \
  WLR_BACKENDS=headless,libinput WLR_RENDERER=pixman sway -c "$work/config" >"$work/sway.log" 2>&1 &
pids+=($!)
# Whether sway's focused window is foot's.
foot_focused() {
  SWAYSOCK=$ipc swaymsg -t get_tree 2>/dev/null | python3 -c '
import json, sys
def focused(node):
    if node.get("focused"):
        return node
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        found = focused(child)
        if found:
            return found
found = focused(json.load(sys.stdin))
sys.exit(0 if found and found.get("app_id") == "tavlik-cat" else 1)'
}

socket=""
ipc=""
deadline=$((SECONDS + 120))
while [ "$SECONDS" -lt "$deadline" ]; do
  socket=$(find "$runtime" -maxdepth 1 -type s -name 'wayland-[0-9]*' | head -n1)
  ipc=$(find "$runtime" -maxdepth 1 -type s -name 'sway-ipc.*.sock' | head -n1)
  if [ -n "$socket" ] && [ -n "$ipc" ] && [ -e "$work/cat/ready" ] && foot_focused; then
    break
  fi
  socket=""
  sleep 0.05
done
if [ -z "$socket" ]; then
  echo "sway and foot did not come up:" >&2
  cat "$work/sway.log" "$work/seatd.log" >&2
  exit 1
fi
export WAYLAND_DISPLAY=$socket SWAYSOCK=$ipc
"$@"
