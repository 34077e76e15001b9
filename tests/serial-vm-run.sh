#!/usr/bin/env bash
# Inside the virtual machine of tests/qemu-run.sh --serial: runs a command as a desktop user meets
# serial ports. udevd makes the /dev/serial links and gives the ttys to the dialout group (the
# kernel makes a node root's alone, 0600, until udev has been at it), and the command runs as
# nobody in the dialout group, with the control port (SERIAL_CTL) its own.
#
#   tests/serial-vm-run.sh COMMAND [ARG]...
set -euo pipefail
user=nobody
work=$(mktemp -d /tmp/tavlik-serial.XXXXXX)
chmod 0755 "$work"
udevd=""
cleanup() {
  if [ -n "$udevd" ]; then
    kill "$udevd" 2>/dev/null || true
    wait "$udevd" 2>/dev/null || true
  fi
}
trap cleanup EXIT

/lib/systemd/systemd-udevd >"$work/udevd.log" 2>&1 &
udevd=$!
udevadm trigger --action=add >/dev/null 2>&1 || true
udevadm settle --timeout=120

[ -n "${SERIAL_CTL:-}" ] || { echo "serial-vm-run.sh: no control port (qemu-run.sh --serial)" >&2; exit 1; }
chown "$user" "$SERIAL_CTL"
mkdir -m 0700 "$work/home" "$work/runtime"
chown "$user" "$work/home" "$work/runtime"
environment=(PATH="$PATH" LANG=C.UTF-8 HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" TMPDIR=/tmp
  QT_QPA_PLATFORM=offscreen SERIAL_CTL="$SERIAL_CTL")
for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
  [ -n "${!name+set}" ] && environment+=("$name=${!name}")
done
status=0
setpriv --reuid="$user" --regid="$(id -g "$user")" --groups="$(getent group dialout | cut -d: -f3)" \
  env -i "${environment[@]}" "$@" || status=$?
exit "$status"
