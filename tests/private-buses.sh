# Sourced by the scripts that run a desktop session for a test (mutter-run.sh, kwin-run.sh):
# a private runtime folder, a private session bus and a private "system" bus, and the end of
# everything started on them.
#
# The buses start on demand only the services named to start_buses (a folder of service files
# made here, never the ones installed on this machine): a machine with desktop packages
# installed gives the tests the same buses as one without.
#
#   source private-buses.sh NAME        # makes $runtime, sets the trap that ends it all
#   started+=(PID)                      # a process the script started, ended at exit
#   start_buses [SERVICE=PROGRAM...]    # exports DBUS_SESSION_BUS_ADDRESS, DBUS_SYSTEM_BUS_ADDRESS
#   fail MESSAGE                        # says why, shows the logs' ends, exits 1
#   wait_until WHAT COMMAND...          # up to 20 s for the command to succeed, else fail
#   has_name NAME                       # whether a name is owned on the session bus
#   program_of NAME                     # the program an installed D-Bus service starts

runtime=$(mktemp -d "/tmp/tavlik-$1.XXXXXX")
chmod 0700 "$runtime"
started=()

# A process and all its descendants, deepest first.
descendants() {
  local child
  for child in $(pgrep -P "$1" 2>/dev/null); do descendants "$child"; done
  echo "$1"
}

# The processes connected to the bus at an address. A bus daemon leaves the services it starts
# to the system's init: they are found by their connections.
bus_clients() {
  local name
  for name in $(dbus-send --bus="$1" --print-reply --dest=org.freedesktop.DBus \
    /org/freedesktop/DBus org.freedesktop.DBus.ListNames 2>/dev/null |
    sed -n 's/^ *string "\(:[^"]*\)"$/\1/p'); do
    dbus-send --bus="$1" --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.GetConnectionUnixProcessID "string:$name" 2>/dev/null |
      sed -n 's/^ *uint32 //p'
  done
}

end_all() {
  set +e
  local roots=("${started[@]}") all=() pid
  if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    # The accessibility bus, with the registry on it, when something asked for it.
    if has_name org.a11y.Bus; then
      roots+=($(bus_clients "$(dbus-send --session --print-reply --dest=org.a11y.Bus \
        /org/a11y/bus org.a11y.Bus.GetAddress | sed -n 's/^ *string "\(.*\)"$/\1/p')"))
    fi
    roots+=($(bus_clients "$DBUS_SESSION_BUS_ADDRESS"))
  fi
  for pid in "${roots[@]}"; do
    [ "$pid" != $$ ] && all+=($(descendants "$pid"))
  done
  for pid in "${all[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null; done
  # Whatever did not go at once.
  for _ in $(seq 40); do
    local left=0
    for pid in "${all[@]}"; do kill -0 "$pid" 2>/dev/null && left=1; done
    [ "$left" = 0 ] && break
    sleep 0.05
  done
  for pid in "${all[@]}"; do kill -9 "$pid" 2>/dev/null; done
  rm -rf "$runtime"
}
trap end_all EXIT

fail() {
  echo "$(basename "$0"): $1" >&2
  local log
  for log in "$runtime"/*.log; do
    [ -s "$log" ] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }
  done
  exit 1
}

wait_until() {
  local what=$1
  shift
  for _ in $(seq 400); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  fail "$what did not come up"
}

has_name() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}

program_of() {
  sed -n 's/^Exec=//p' "/usr/share/dbus-1/services/$1.service"
}

# Started here, not in a command substitution's subshell, so that end_all knows the daemons.
start_buses() {
  mkdir -p "$runtime/services"
  local service
  for service in "$@"; do
    printf '[D-BUS Service]\nName=%s\nExec=%s\n' "${service%%=*}" "${service#*=}" \
      >"$runtime/services/${service%%=*}.service"
  done
  local bus
  for bus in system session; do
    local dirs=
    [ "$bus" = session ] && dirs="<servicedir>$runtime/services</servicedir>"
    cat >"$runtime/$bus-bus.conf" <<END
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$runtime/$bus-bus</listen>
  $dirs
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
END
    dbus-daemon --config-file="$runtime/$bus-bus.conf" --nofork --print-address \
      >"$runtime/$bus.address" 2>"$runtime/$bus-bus.log" &
    started+=($!)
  done
  wait_until "the buses" test -s "$runtime/system.address" -a -s "$runtime/session.address"
  DBUS_SYSTEM_BUS_ADDRESS=$(head -n1 "$runtime/system.address")
  DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$runtime/session.address")
  export DBUS_SYSTEM_BUS_ADDRESS DBUS_SESSION_BUS_ADDRESS
}
