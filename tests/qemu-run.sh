#!/usr/bin/env bash
# Runs a command inside a small virtual machine under qemu (software emulation: no KVM needed),
# for tests that need a kernel of their own, such as one with uinput. The machine boots
# Debian's own kernel, unpacked from its package (not installed), with an initramfs made here;
# it sees this machine's /usr and /etc and the folders given with --share, read-only and at the
# same paths, and has a fresh /tmp, /run and /dev of its own. The command runs as root; its
# output and exit status become this script's.
#
#   tests/qemu-run.sh --cache DIR [--share DIR]... [--env NAME]... [--memory MB] [--cpus N]
#                     [--timeout SECONDS] [--serial] -- COMMAND [ARG]...
#
# --cache:  where the kernel and the initramfs are kept between runs (the build folder's vm/).
# --env:    an environment variable of the caller to hand to the command (when set).
# --serial: serial hardware the command can have this side drive (tests/serial-host.py): three
#           FTDI USB serial adapters on a qemu-xhci controller, usb-a (root port 1, serial number
#           TAV0001A, its far end "a"), usb-b (port 2, TAV0002B, "b") and usb-n (port 3, no serial
#           number, "n"); a 16550A UART, the machine's ttyS1 ("uart"); and a virtio-serial port
#           named tavlik.ctl over which the command asks for bytes on a line and for adapters
#           to be unplugged and plugged in (through QMP). SERIAL_CTL names its device.
set -euo pipefail

cache=""
shares=()
envs=(ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS)
memory=1024
cpus=1
limit=600
serial=false
while [ $# -gt 0 ]; do
  case $1 in
  --cache) cache=$2; shift 2 ;;
  --share) shares+=("$(realpath "$2")"); shift 2 ;;
  --env) envs+=("$2"); shift 2 ;;
  --memory) memory=$2; shift 2 ;;
  --cpus) cpus=$2; shift 2 ;;
  --timeout) limit=$2; shift 2 ;;
  --serial) serial=true; shift ;;
  --) shift; break ;;
  *) echo "qemu-run.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[ -n "$cache" ] && [ $# -gt 0 ] || { echo "usage: qemu-run.sh --cache DIR [--share DIR]... -- COMMAND..." >&2; exit 2; }
for tool in qemu-system-x86_64 busybox cpio depmod modprobe; do
  command -v "$tool" >/dev/null || { echo "qemu-run.sh: $tool is missing (scripts/install-deps)" >&2; exit 2; }
done
mkdir -p "$cache"
cache=$(realpath "$cache")

# The modules the machine loads: its disk is 9p over virtio, the input ones for the tests, the
# USB host and serial drivers and the virtio-serial channel for --serial (the 8250 UART driver is
# built in).
modules=(virtio_pci 9pnet_virtio 9p evdev uinput xhci_pci usbserial ftdi_sio virtio_console)

# Debian's kernel and the initramfs, made once per cache; a lock keeps tests started together
# from making them twice.
prepare() {
  local kernel=$cache/kernel
  # A kernel unpacked before the USB drivers were needed is unpacked again.
  if [ ! -e "$kernel/ready" ] || ! compgen -G "$kernel/lib/modules/*/kernel/drivers/usb/serial" >/dev/null; then
    local package
    package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ { print $2; exit }')
    if [ -z "$package" ]; then
      apt-get update -q >/dev/null
      package=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-[0-9]/ { print $2; exit }')
    fi
    echo "qemu-run.sh: fetching $package into $cache" >&2
    local download=$cache/download
    rm -rf "$download" "$kernel"
    mkdir -p "$download"
    # apt's download user must be able to write there.
    chmod 0777 "$download"
    (cd "$download" && apt-get download -q "$package" >/dev/null)
    mkdir -p "$kernel.tmp"
    # Only what the machine needs: the kernel and the modules below.
    dpkg-deb --fsys-tarfile "$download"/linux-image-*.deb |
      tar -x -C "$kernel.tmp" --wildcards './boot/vmlinuz-*' './lib/modules/*/modules.order' \
        './lib/modules/*/modules.builtin*' './lib/modules/*/kernel/drivers/virtio/*' \
        './lib/modules/*/kernel/net/9p/*' './lib/modules/*/kernel/fs/9p/*' \
        './lib/modules/*/kernel/fs/netfs/*' './lib/modules/*/kernel/fs/fscache/*' \
        './lib/modules/*/kernel/drivers/input/*' './lib/modules/*/kernel/drivers/usb/common/*' \
        './lib/modules/*/kernel/drivers/usb/core/*' './lib/modules/*/kernel/drivers/usb/host/*' \
        './lib/modules/*/kernel/drivers/usb/serial/*' \
        './lib/modules/*/kernel/drivers/char/virtio_console.ko*'
    local version
    version=$(ls "$kernel.tmp/lib/modules")
    depmod -b "$kernel.tmp" "$version"
    echo "$version" >"$kernel.tmp/ready"
    rm -rf "$download"
    mv "$kernel.tmp" "$kernel"
  fi
  version=$(cat "$kernel/ready")
  vmlinuz=$kernel/boot/vmlinuz-$version

  initramfs=$cache/initramfs.cpio.gz
  [ -e "$initramfs" ] && [ "$initramfs" -nt "$0" ] && return
  local root
  root=$(mktemp -d "$cache/initramfs.XXXXXX")
  mkdir -p "$root"/{bin,dev,proc,sys,newroot,modules}
  cp "$(command -v busybox)" "$root/bin/busybox"
  local module file load=()
  for module in "${modules[@]}"; do
    for file in $(modprobe -d "$kernel" -S "$version" --show-depends "$module" | awk '/^insmod/ { print $2 }'); do
      local name
      name=$(basename "$file")
      name=${name%.xz}
      if [ ! -e "$root/modules/$name" ]; then
        case $file in
        *.xz) xz -dc "$file" >"$root/modules/$name" ;;
        *) cp "$file" "$root/modules/$name" ;;
        esac
        load+=("$name")
      fi
    done
  done
  {
    echo '#!/bin/busybox sh'
    echo "modules='${load[*]}'"
    cat <<'INIT'
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in $modules; do insmod /modules/$m || echo "qemu-run: insmod $m failed"; done
# The command's root: this machine's /usr and /etc, the shared folders, the rest its own.
mount -t tmpfs -o mode=0755 root /newroot
cd /newroot
mkdir -p usr etc proc sys dev tmp run var/tmp var/lib var/cache root home job
for l in bin sbin lib lib32 lib64 libx32; do ln -s usr/$l $l; done
cd /
opts=trans=virtio,version=9p2000.L,cache=loose,msize=512000,ro
mount -t 9p -o $opts usr /newroot/usr
mount -t 9p -o $opts etc /newroot/etc
mount -t 9p -o $opts job /newroot/job
mount -t proc proc /newroot/proc
mount -t sysfs sys /newroot/sys
mount -t devtmpfs dev /newroot/dev
mkdir -p /newroot/dev/pts /newroot/dev/shm
mount -t devpts -o ptmxmode=0666 devpts /newroot/dev/pts
mount -t tmpfs shm /newroot/dev/shm
mount -t tmpfs -o mode=1777 tmp /newroot/tmp
mount -t tmpfs -o mode=0755 run /newroot/run
# The shares after the fresh /tmp and /run, so that folders there (a clone in /tmp) stay seen.
i=0
while read -r path; do
  mkdir -p "/newroot$path" && mount -t 9p -o $opts share$i "/newroot$path"
  i=$((i + 1))
done < /newroot/job/shares
chmod 1777 /newroot/var/tmp
# The command's root becomes the machine's (not a chroot, which udev's tools refuse to serve).
mkdir /newroot/.qemu-run
cp /bin/busybox /newroot/.qemu-run/busybox
cat > /newroot/.qemu-run/init <<'STAGE2'
#!/.qemu-run/busybox sh
/bin/sh /job/run.sh
echo "qemu-run-status: $?"
/.qemu-run/busybox poweroff -f
STAGE2
chmod 0755 /newroot/.qemu-run/init
exec switch_root /newroot /.qemu-run/init
INIT
  } >"$root/init"
  chmod 0755 "$root/init"
  (cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$initramfs.tmp"
  mv "$initramfs.tmp" "$initramfs"
  rm -rf "$root"
}

exec 9>"$cache/lock"
flock 9
prepare
flock -u 9

# The command and its environment, read by the machine from a share of its own.
job=$(mktemp -d /tmp/tavlik-qemu.XXXXXX)
host=""
cleanup() {
  if [ -n "$host" ]; then
    kill "$host" 2>/dev/null || true
    wait "$host" 2>/dev/null || true
  fi
  rm -rf "$job"
}
trap cleanup EXIT
printf '%s\n' "${shares[@]}" | awk 'NF' | awk '{ print length, $0 }' | sort -n | cut -d' ' -f2- >"$job/shares"
{
  echo 'export PATH=/usr/local/bin:/usr/bin:/usr/sbin HOME=/root LANG=C.UTF-8 TMPDIR=/tmp'
  echo 'export XDG_RUNTIME_DIR=/run/user/0 && mkdir -p -m 0700 "$XDG_RUNTIME_DIR"'
  if $serial; then
    # The control port by its name: /dev/virtio-ports/ comes only with udev.
    echo 'for p in /sys/class/virtio-ports/*; do [ "$(cat "$p/name")" = tavlik.ctl ] && export SERIAL_CTL=/dev/${p##*/}; done'
  fi
  for name in "${envs[@]}"; do
    [ -n "${!name+set}" ] && printf 'export %s=%q\n' "$name" "${!name}"
  done
  printf 'cd %q\n' "$(pwd)"
  printf 'exec'
  printf ' %q' "$@"
  printf ' </dev/null 2>&1\n'
} >"$job/run.sh"

virtfs=(-virtfs "local,path=/usr,mount_tag=usr,security_model=none,readonly=on,multidevs=remap"
  -virtfs "local,path=/etc,mount_tag=etc,security_model=none,readonly=on,multidevs=remap"
  -virtfs "local,path=$job,mount_tag=job,security_model=none,readonly=on,multidevs=remap")
i=0
while read -r path; do
  virtfs+=(-virtfs "local,path=$path,mount_tag=share$i,security_model=none,readonly=on,multidevs=remap")
  i=$((i + 1))
done <"$job/shares"

devices=()
if $serial; then
  # Each line's far end is a socket in the job folder (paths must fit 107 bytes), where qemu
  # listens and tests/serial-host.py connects.
  line() { echo "socket,id=line-$1,path=$job/line-$1.sock,server=on,wait=off"; }
  devices+=(-device qemu-xhci,id=xhci)
  for adapter in a:1:TAV0001A b:2:TAV0002B n:3:; do
    IFS=: read -r id port number <<<"$adapter"
    # always-plugged: the adapter stays on its port whatever the host end does.
    devices+=(-chardev "$(line "$id")"
      -device "usb-serial,id=usb-$id,bus=xhci.0,port=$port,chardev=line-$id,serial=$number,always-plugged=on")
  done
  devices+=(-chardev "$(line uart)" -device isa-serial,index=1,chardev=line-uart
    -device virtio-serial-pci,id=vser -chardev "socket,id=ctl,path=$job/ctl.sock,server=on,wait=off"
    -device virtserialport,bus=vser.0,chardev=ctl,name=tavlik.ctl
    -qmp "unix:$job/qmp.sock,server=on,wait=off")
  python3 "$(dirname "$(realpath "$0")")/serial-host.py" "$job" 2>"$job/host.log" &
  host=$!
fi

status=0
timeout "$limit" qemu-system-x86_64 -accel tcg -cpu max -m "$memory" -smp "$cpus" \
  -nodefaults -no-reboot -display none -serial stdio -net none "${virtfs[@]}" "${devices[@]}" \
  -kernel "$vmlinuz" -initrd "$initramfs" \
  -append "console=ttyS0 rdinit=/init panic=-1 quiet loglevel=3" </dev/null >"$job/console" 2>&1 ||
  status=$?
tr -d '\r' <"$job/console" | grep -v '^qemu-run-status: ' || true
if $serial; then
  cat "$job/host.log" 2>/dev/null || true
fi
if [ "$status" -eq 124 ]; then
  echo "qemu-run.sh: the machine did not finish within ${limit}s" >&2
  exit 1
fi
result=$(tr -d '\r' <"$job/console" | sed -n 's/^qemu-run-status: \([0-9]*\)$/\1/p' | tail -n1)
if [ -z "$result" ]; then
  echo "qemu-run.sh: the machine stopped before the command ended (qemu status $status)" >&2
  exit 1
fi
exit "$result"
