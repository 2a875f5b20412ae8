#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) in
# their own build folder and runs them.
#   fuzz/run.sh TARGET [SECONDS]   one target, SECONDS long (default 600)
#   fuzz/run.sh all [SECONDS]      every target, three at a time (the machine is shared)
#   fuzz/run.sh list               the names of the targets
# A run starts from the seed corpus fuzz/corpus/TARGET and keeps the inputs it finds in
# build-fuzz/corpus/TARGET. An input that crashes, hangs past 10 s (30 s for the Gerber targets) or
# needs more than 2 GB lands in build-fuzz/artifacts/TARGET/; once its fault is fixed, copy it into
# fuzz/corpus/TARGET, where the normal test build replays it (FuzzReplay.TARGET). Logs go to
# build-fuzz/logs/TARGET.log.
# QUENDAL_FUZZ_BUILD moves the build folder; QUENDAL_FUZZ_JOBS sets the parallel runs (3).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="${QUENDAL_FUZZ_BUILD:-$root/build-fuzz}"
jobs="${QUENDAL_FUZZ_JOBS:-3}"
# The sanitizers' settings of the tests, added to the user's own.
# shellcheck source=../scripts/sanitizer-env.sh
source "$root/scripts/sanitizer-env.sh"
quendal_sanitizer_env "$root"

targets() {
  sed -n 's/^quendal_fuzz_target(\([a-z0-9_]*\) .*/\1/p' "$here/CMakeLists.txt"
}

usage() {
  echo "usage: $0 TARGET|all|list [SECONDS]" >&2
  echo "targets: $(targets | tr '\n' ' ')" >&2
  exit 2
}

build_targets() {
  CXX=clang++ "$root/scripts/setup.sh"
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
    -DQUENDAL_SANITIZE=ON -DQUENDAL_FUZZ=ON -DQUENDAL_TESTS=OFF >/dev/null
  local names=()
  for t in "$@"; do names+=("fuzz_$t"); done
  cmake --build "$build" -j3 --target "${names[@]}"
}

# Runs one built target and prints one line: executions, coverage and what it found.
run_one() {
  local t="$1" seconds="$2"
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t/earlier" "$build/logs"
  # What earlier runs found is kept aside, so the summary names only this run's findings.
  find "$build/artifacts/$t" -maxdepth 1 -type f -exec mv -t "$build/artifacts/$t/earlier" {} +
  local log="$build/logs/$t.log"
  export QT_QPA_PLATFORM=offscreen
  set +e
  # The seconds an input may take are the replay's (INPUT_SECONDS in CMakeLists.txt, else 10): a
  # Gerber board's outline may take some seconds with the sanitizers on a loaded machine (under a
  # second in a release build); a hang is still far beyond that.
  local timeout
  timeout=$(sed -n "s/^quendal_fuzz_target($t .*INPUT_SECONDS \([0-9]*\).*/\1/p" "$here/CMakeLists.txt")
  timeout="${timeout:-10}"
  "$build/bin/fuzz_$t" -rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout="$timeout" -max_total_time="$seconds" \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$t/" \
    "$build/corpus/$t" "$here/corpus/$t" >"$log" 2>&1
  local rc=$?
  set -e
  local runs cov found
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1)
  found=$(find "$build/artifacts/$t" -maxdepth 1 -type f -printf '%f ')
  printf '%-22s exit %-3s executions %-10s %-20s findings: %s\n' "$t" "$rc" "${runs:-?}" "${cov:-cov: ?}" "${found:-none}"
}

[ $# -ge 1 ] || usage
case "$1" in
  list) targets; exit 0 ;;
  --run-one) run_one "$2" "$3"; exit 0 ;; # internal: the parallel runs of "all"
esac
seconds="${2:-600}"
if [ "$1" = all ]; then
  mapfile -t all < <(targets)
  build_targets "${all[@]}"
  printf '%s\n' "${all[@]}" | xargs -P "$jobs" -I{} "$0" --run-one {} "$seconds"
else
  targets | grep -qx "$1" || usage
  build_targets "$1"
  run_one "$1" "$seconds"
fi
