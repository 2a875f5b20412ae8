#!/usr/bin/env bash
# Builds the Release programs and runs the operator program against the simulated controller.
# Without a display it starts a virtual one and shares it on 127.0.0.1 with a VNC server, behind a
# password made for this run.
# QUENDAL_PROGRAMS=FOLDER runs the programs already built in FOLDER instead: nothing is installed
# or built.
#
# Ctrl-C (or SIGINT/SIGTERM to this script) ends the operator program first, as File > Exit does:
# it saves its parameters as it closes, for which it needs its display and its controller. Only
# once it has ended are the VNC server, the display and the simulated controller ended. They run in
# sessions of their own, so the terminal's Ctrl-C does not reach them before that.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
if [ -n "${QUENDAL_PROGRAMS:-}" ]; then
  bin="$(cd "$QUENDAL_PROGRAMS" && pwd)"
else
  "$here/scripts/setup.sh"
  build="$here/build"
  export CCACHE_BASEDIR="$here"
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENDAL_TESTS=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)"
  bin="$build/bin"
fi
# Programs of a sanitizer build (QUENDAL_PROGRAMS=build-test/bin) run with the tests' settings and
# suppressions, added to the user's own; other programs ignore them.
# shellcheck source=scripts/sanitizer-env.sh
source "$here/scripts/sanitizer-env.sh"
quendal_sanitizer_env "$here"
# The operator program creates the project-loader control by its class id; register it, as an
# installer does (the program never registers it itself).
"$bin/regsvr" -s "$bin/libKestrelway.so"
# The simulated controller listens on the controller's loopback address. Port 23 (command port)
# needs privileges; without them it moves to 2323 and the operator program follows the same setting.
if [ -z "${QUENDAL_CONTROLLER:-}" ] && [ "$(id -u)" -ne 0 ] &&
   [ "$(cat /proc/sys/net/ipv4/ip_unprivileged_port_start 2>/dev/null || echo 1024)" -gt 23 ]; then
  export QUENDAL_CONTROLLER="127.0.50.20,cmd=2323"
fi

# The logs and the VNC password of this run, readable by this user only; removed at the end.
work="$(mktemp -d "${TMPDIR:-/tmp}/quendal-run.XXXXXX")"
# Without a session's runtime folder (a login over ssh, a container) Qt warns at every start and
# falls back to a shared one: this run gets a private one, removed with the rest.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR="$work/runtime"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
fi
helpers=()  # the simulated controller, the display, the VNC server, in the order started
program=""  # the operator program while it runs
status=0    # its exit status once it has ended
signalled=0
launching=0

# Waits until the operator program has ended, however often a signal breaks the wait.
wait_for_program() {
  while [ -n "$program" ]; do
    if wait "$program" 2>/dev/null; then status=0; else status=$?; fi
    # A wait broken by a signal returns while the program still runs (or is yet to be reaped).
    if ! kill -0 "$program" 2>/dev/null; then program=""; fi
  done
}
# Every signal is passed on to the program as SIGTERM: the first ends it as File > Exit does, a
# second one ends a close that hangs. The terminal's Ctrl-C reaches the program directly too, as
# SIGINT; it serves that and the SIGTERM passed on as one close.
pass_on() {
  signalled=1
  if [ -n "$program" ]; then kill -TERM "$program" 2>/dev/null || true; fi
}
on_signal() {
  pass_on
  # Before the program is started there is nothing to save: end at once (the EXIT trap cleans up).
  if [ "$launching" -eq 0 ]; then exit 130; fi
}
end_all() {
  trap pass_on INT TERM HUP
  trap - EXIT
  # The program first (still running only when this script failed or was signalled).
  if [ -n "$program" ]; then
    kill -TERM "$program" 2>/dev/null || true
    wait_for_program
  fi
  for ((i = ${#helpers[@]} - 1; i >= 0; i--)); do kill -TERM "${helpers[$i]}" 2>/dev/null || true; done
  for pid in "${helpers[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap end_all EXIT
trap on_signal INT TERM HUP

# The controller starts with the installed controller code running; CONTROLLER_SIM_ARGS replaces
# that (for example "--version 0" to see the code update at start-up).
version="$(tr -dc '0-9' <"$bin/vorncode/version.txt")"
simlog="$work/controller-sim.log"
# shellcheck disable=SC2086
setsid "$bin/controller-sim" ${CONTROLLER_SIM_ARGS:---version "$version" --main-running} >"$simlog" 2>&1 </dev/null &
sim=$!
helpers+=("$sim")
# It prints its address and ports once it listens, and ends at once when it cannot (a second
# ./run.sh finds the address taken): the operator program must not start against nothing, or
# against the other one's controller.
ready='^controller-sim: [0-9.]+ pc=[0-9]+ cmd=-?[0-9]+$'
for _ in $(seq 100); do
  grep -Eq "$ready" "$simlog" && break
  kill -0 "$sim" 2>/dev/null || break
  sleep 0.1
done
if ! grep -Eq "$ready" "$simlog"; then
  {
    if kill -0 "$sim" 2>/dev/null; then
      echo "run.sh: the simulated controller did not report that it listens within 10 seconds. It printed:"
    else
      echo "run.sh: the simulated controller did not start. It printed:"
    fi
    sed 's/^/  /' "$simlog"
    endpoint="${QUENDAL_CONTROLLER:-127.0.50.20}"
    if grep -q "Address already in use" "$simlog"; then
      echo "Its address ($endpoint) is taken, most likely by another ./run.sh or controller-sim on this"
      echo "machine. Stop that one, or give this one ports of its own, for example"
      echo "  QUENDAL_CONTROLLER=127.0.50.20,pc=3250,cmd=2333 ./run.sh"
    elif grep -q "Permission denied" "$simlog"; then
      echo "A port below 1024 needs privileges; choose another, for example"
      echo "  QUENDAL_CONTROLLER=127.0.50.20,cmd=2323 ./run.sh"
    fi
  } >&2
  exit 1
fi
cat "$simlog"

if [ -z "${DISPLAY:-}" ]; then
  # A virtual display of our own, and a VNC server on it that only this machine can reach, and
  # only with the password made here.
  exec 3< <(exec setsid Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null </dev/null)
  helpers+=($!)
  read -r -t 10 display <&3 || { echo "run.sh: the virtual display did not start" >&2; exit 1; }
  export DISPLAY=":$display"
  password="$(head -c 6 /dev/urandom | base64 | tr '+/' 'xy')"
  passwordfile="$work/vnc-password"
  (umask 077 && printf '%s\n' "$password" >"$passwordfile")
  vnclog="$work/x11vnc.log"
  port=5900
  vnc=""
  # The first free port from 5900 on; a port taken between the look and the server's own bind
  # (another ./run.sh) makes the server end at once, and the next port is tried.
  while [ "$port" -lt 6000 ] && [ -z "$vnc" ]; do
    if (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then port=$((port + 1)); continue; fi
    setsid x11vnc -display "$DISPLAY" -localhost -listen 127.0.0.1 -noipv6 -rfbport "$port" -forever -shared \
      -passwdfile "$passwordfile" -quiet >"$vnclog" 2>&1 </dev/null &
    vnc=$!
    # It prints PORT=<port> once it listens.
    for _ in $(seq 100); do
      grep -q "^PORT=$port\$" "$vnclog" && break
      kill -0 "$vnc" 2>/dev/null || break
      sleep 0.1
    done
    if grep -q "^PORT=$port\$" "$vnclog"; then
      helpers+=("$vnc")
    else
      kill -TERM "$vnc" 2>/dev/null || true
      wait "$vnc" 2>/dev/null || true
      vnc=""
      port=$((port + 1))
    fi
  done
  if [ -z "$vnc" ]; then
    echo "run.sh: the VNC server did not start. It printed:" >&2
    sed 's/^/  /' "$vnclog" >&2
    exit 1
  fi
  cat <<TEXT
The operator program runs on the virtual display $DISPLAY, shared read-write on 127.0.0.1 port $port
with the password $password (also in $passwordfile, readable by you only;
it is removed when run.sh ends).
Look at it from this machine:     vncviewer localhost:$port
From another machine, tunnel it:  ssh -L $port:localhost:$port $(id -un)@$(hostname)   then   vncviewer localhost:$port
Stop everything with Ctrl-C.
TEXT
fi

# The program's file name picks the controller: Vantorelle6 drives the Vorn controller,
# Vantorelle6-nextmove the NextMove controller. A program started in the background of a script
# would ignore SIGINT; it gets the default back so that it takes the terminal's Ctrl-C as SIGTERM.
launching=1
env --default-signal=INT "$bin/${VANTORELLE_PROGRAM:-Vantorelle6}" "$@" &
program=$!
# A signal that came while it was being started has not reached it yet.
if [ "$signalled" -eq 1 ]; then kill -TERM "$program" 2>/dev/null || true; fi
wait_for_program
if [ "$signalled" -eq 1 ]; then exit 130; fi
exit "$status"
