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
fi
