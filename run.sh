#!/usr/bin/env bash
# Builds the Release programs and runs the operator program against the simulated controller.
# Without a display it starts a virtual one and shares it on 127.0.0.1 with a VNC server.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/setup.sh" --run
build="$here/build"
export CCACHE_BASEDIR="$here"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENDAL_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
bin="$build/bin"
# The operator program creates the project-loader control by its class id; register it, as an
# installer does (the program never registers it itself).
"$bin/regsvr" -s "$bin/libKestrelway.so"
# The simulated controller listens on the controller's loopback address. Port 23 (command port)
# needs privileges; without them it moves to 2323 and the operator program follows the same setting.
if [ -z "${QUENDAL_CONTROLLER:-}" ] && [ "$(id -u)" -ne 0 ] &&
   [ "$(cat /proc/sys/net/ipv4/ip_unprivileged_port_start 2>/dev/null || echo 1024)" -gt 23 ]; then
  export QUENDAL_CONTROLLER="127.0.50.20,cmd=2323"
fi

pids=()
simlog="$(mktemp "${TMPDIR:-/tmp}/controller-sim.XXXXXX")"
cleanup() {
  trap - EXIT INT TERM
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -f "$simlog"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The controller starts with the installed controller code running; CONTROLLER_SIM_ARGS replaces
# that (for example "--version 0" to see the code update at start-up).
version="$(tr -dc '0-9' <"$here/vorncode/version.txt")"
# shellcheck disable=SC2086
"$bin/controller-sim" ${CONTROLLER_SIM_ARGS:---version "$version" --main-running} >"$simlog" 2>&1 &
sim=$!
pids+=("$sim")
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
  # A virtual display of our own, and a VNC server on it that only this machine can reach.
  exec 3< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
  pids+=($!)
  read -r -t 10 display <&3 || { echo "run.sh: the virtual display did not start"; exit 1; }
  export DISPLAY=":$display"
  port=5900
  while (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done
  x11vnc -display "$DISPLAY" -localhost -rfbport "$port" -forever -shared -nopw -quiet >"$build/x11vnc.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
  cat <<TEXT
The operator program runs on the virtual display $DISPLAY, shared read-write on 127.0.0.1 port $port.
Look at it from this machine:     vncviewer localhost:$port
From another machine, tunnel it:  ssh -L $port:localhost:$port $(id -un)@$(hostname)   then   vncviewer localhost:$port
Stop everything with Ctrl-C.
TEXT
fi

# The program's file name picks the controller: Vantorelle6 drives the Vorn controller,
# Vantorelle6-nextmove the NextMove controller.
"$bin/${VANTORELLE_PROGRAM:-Vantorelle6}" "$@" &
program=$!
pids+=("$program")
wait "$program"
