#!/usr/bin/env bash
# The CI command. With no arguments it runs everything CI runs:
#   1. a Debug build with AddressSanitizer and UndefinedBehaviorSanitizer, compiler warnings as
#      errors, and every test (build folder build-test/);
#   2. a ThreadSanitizer build of the threaded parts and the tests labelled `threads` (build-tsan/);
# with CXX=clang++ the folders are build-test-clang/ and build-tsan-clang/.
# ./test.sh --tsan runs only the second part; ./test.sh <ctest arguments> only the first, with
# those arguments (e.g. ./test.sh -R Gerber, ./test.sh -LE e2e).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/setup.sh"
export CCACHE_BASEDIR="$here"
export CCACHE_NOHASHDIR=1
export QT_QPA_PLATFORM=offscreen
jobs="$(nproc)"
# A build folder keeps its first compiler, so a clang build (CXX=clang++) has folders of its own.
suffix=""
case "${CXX:-}" in *clang*) suffix="-clang" ;; esac

# ctest in the current folder, under a virtual display when there is none; `launcher` (an array)
# runs in front of it.
launcher=()
run_ctest() {
  local display=()
  if [ -z "${DISPLAY:-}" ]; then display=(xvfb-run -a); fi
  # A test that hangs fails after five minutes, not at ctest's own default of 25.
  "${display[@]}" "${launcher[@]}" ctest --output-on-failure --timeout 300 -j"$jobs" "$@"
}

asan_suite() {
  local build="$here/build-test$suffix"
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUENDAL_SANITIZE=ON -DQUENDAL_TSAN=OFF \
    -DQUENDAL_WERROR=ON -DQUENDAL_TESTS=ON >/dev/null
  cmake --build "$build" -j"$jobs"
  # The sanitizers' settings come with the tests (cmake/TestEnvironment.cmake), as for a bare ctest.
  (cd "$build" && run_ctest "$@")
}

tsan_run() {
  local build="$here/build-tsan$suffix"
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUENDAL_SANITIZE=OFF -DQUENDAL_TSAN=ON \
    -DQUENDAL_WERROR=ON -DQUENDAL_TESTS=ON >/dev/null
  # Only what the threaded tests need.
  cmake --build "$build" -j"$jobs" --target thread_tests
  (
    cd "$build"
    # Without address-space randomisation: the sanitizer's fixed memory layout does not fit every
    # kernel's randomised one.
    if setarch "$(uname -m)" -R true 2>/dev/null; then launcher=(setarch "$(uname -m)" -R); fi
    run_ctest -L threads
  )
}

case "${1:-}" in
  --tsan) tsan_run ;;
  "")
    asan_suite
    tsan_run
    ;;
  *) asan_suite "$@" ;;
esac
