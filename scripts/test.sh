#!/usr/bin/env bash
# Installs what is missing, builds everything under AddressSanitizer and UBSan with clang and runs
# every test; meanwhile builds the tests labelled "threads" under ThreadSanitizer with GCC, Debian's
# default compiler, and has GCC check every other file of the tree, then runs them: the code must
# build with both, and each warns where the other does not.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

# The plan's checkable statements (the folders' order, namespaces, facilities, standard streams,
# shared services, limits) hold for the code before anything is built.
if ! scripts/check_plan.py || ! scripts/check_plan_services.py; then
  echo "docs/ARCHITECTURE.md and the code disagree at the places above: the run fails." >&2
  exit 1
fi

# The tests that run programs as another user must pass without reaching the tree, as they do
# from a user's home or a `mktemp -d` folder (.ci/run copies the tree into such a folder).
if [ "$(id -u)" = 0 ] && runuser -u nobody -- sh -c 'cd "$1"' sh "$PWD" 2>/dev/null; then
  echo "Note: the user \"nobody\" can reach $PWD: the tests do not show that they pass from a" \
    "folder only its owner can enter."
fi

# Every test process runs under a guard that ends it after its time limit and ends whatever it
# left running (cmake/TestSuites.cmake). What escapes the guards carries this mark or names a test
# root folder: after the run none may be left.
export CORVANE_TEST_RUN="$$-$(date +%s)"
# The test roots live in a temporary folder of this run's own, so that the check looks only at
# this run's: two runs at once (two checkouts, or a developer's run beside CI's) stay apart. Others
# may enter it, as the programs that tests run as other users reach their test roots through it.
run_tmp=$(mktemp -d "${TMPDIR:-/tmp}/cv.XXXXXX")
chmod 0755 "$run_tmp"
export TMPDIR="$run_tmp"
check_leftovers() {
  local status=$? guard
  for guard in build/asan/tests/corvane_test_guard build/tsan/tests/corvane_test_guard; do
    if [ -x "$guard" ]; then
      if ! "$guard" --leftovers "CORVANE_TEST_RUN=$CORVANE_TEST_RUN" $$; then
        echo "The tests left the processes above running: the run fails." >&2
        status=1
      fi
      break
    fi
  done
  rm -rf "$run_tmp"
  exit "$status"
}
trap check_leftovers EXIT

jobs=$(nproc)
# Most tests wait on loopback servers, child processes and conditions rather than compute, so
# twice as many run at once as there are cores.
tests_at_once=$((jobs * 2))
# Both sanitizer builds are unoptimised: optimising under a sanitizer is most of their compile time,
# while the tests wait on I/O and clocks far more than they compute. clang compiles in some three
# fifths of the time GCC takes, so it builds the whole tree and GCC the smaller threaded part.
clang=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
gcc=(-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++)

# The benchmarks build only in GCC's check below: nothing here runs them.
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON -DCORVANE_BENCH=OFF \
  "${clang[@]}"
cmake --build build/asan -j "$jobs"

# The threaded build and GCC's check of the rest of the tree, benchmarks included, without
# generating code, take what the sanitizer tests leave of the processors, at the lowest priority:
# most of those tests wait on loopback servers, child processes and clocks.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_TSAN=ON \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "${gcc[@]}" >/dev/null
gcc_log=build/tsan/gcc-build.log
nice -n 19 sh -c 'cmake --build build/tsan -j "$1" --target corvane_threaded_tests &&
  scripts/gcc_check.py build/tsan corvane_threaded_tests "$1"' sh "$jobs" >"$gcc_log" 2>&1 &
gcc_build=$!
asan_status=0
(cd build/asan && ctest --output-on-failure -j "$tests_at_once") || asan_status=$?
gcc_status=0
wait "$gcc_build" || gcc_status=$?
if [ "$gcc_status" -ne 0 ]; then
  cat "$gcc_log"
  echo "GCC's build or check of the tree failed." >&2
fi
if [ "$asan_status" -ne 0 ] || [ "$gcc_status" -ne 0 ]; then
  exit 1
fi
tail -n 3 "$gcc_log"

(cd build/tsan && TSAN_OPTIONS="suppressions=$PWD/../../tests/tsan.supp" \
  setarch "$(uname -m)" -R ctest --output-on-failure -j "$tests_at_once" -L threads)
