#!/usr/bin/env bash
# Builds the Release programs and runs the operator program against the simulated controller.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/setup.sh"
build="$here/build"
export CCACHE_BASEDIR="$here"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENDAL_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
bin="$build/bin"
# The operator program creates the project-loader control by its class id; register it, as an
# installer does (the program never registers it itself).
if [ -x "$bin/regsvr" ] && [ -f "$bin/libKestrelway.so" ]; then
  "$bin/regsvr" -s "$bin/libKestrelway.so"
fi
# The simulated controller listens on the controller's loopback address. Port 23 (command port)
# needs privileges; without them it moves to 2323 and the operator program follows the same setting.
if [ -x "$bin/controller-sim" ] && [ -z "${QUENDAL_CONTROLLER:-}" ] && [ "$(id -u)" -ne 0 ] &&
   [ "$(cat /proc/sys/net/ipv4/ip_unprivileged_port_start 2>/dev/null || echo 1024)" -gt 23 ]; then
  export QUENDAL_CONTROLLER="127.0.50.20,cmd=2323"
fi
if [ -x "$bin/Vantorelle6" ]; then
  sim_pid=""
  if [ -x "$bin/controller-sim" ]; then
    "$bin/controller-sim" & sim_pid=$!
    trap '[ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null' EXIT
  fi
  "$bin/Vantorelle6" "$@"
else
  echo "Built:"
  ls -1 "$bin"
  if [ -x "$bin/controller-sim" ]; then
    # No operator program yet: leave the simulated controller running for manual use.
    pidfile="$build/controller-sim.pid"
    if [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; then
      echo "controller-sim already runs (pid $(cat "$pidfile"))"
    else
      nohup "$bin/controller-sim" >"$build/controller-sim.log" 2>&1 & echo $! >"$pidfile"
      echo "controller-sim runs in the background (pid $(cat "$pidfile"), ${QUENDAL_CONTROLLER:-127.0.50.20}); stop it with: kill $(cat "$pidfile")"
    fi
  fi
fi
