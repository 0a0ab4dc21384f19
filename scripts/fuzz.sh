#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang in build/fuzz and runs each for the given
# number of seconds (default 60) on a copy of its seed corpus. Fails when any harness crashes,
# leaks, times out or finds a property broken; the input that did it is kept under
# build/fuzz/findings/<harness>/. Not part of CI.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/fuzz.sh [seconds per harness]" >&2
  exit 2
fi
# One input may take this long before it counts as a hang.
input_timeout=10

# Installs clang and its sanitizer and libFuzzer runtimes with the rest.
scripts/deps.sh

build=build/fuzz
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCORVANE_FUZZ=ON -DCORVANE_BENCH=OFF "${launcher[@]}"
cmake --build "$build" -j "$(nproc)" --target corvane_fuzzers

rm -rf "$build/corpus" "$build/findings"
# What the harnesses write (preferences, keychain files) goes to throw-away root folders, in
# memory where possible: the preferences are synced to disk at every write.
roots=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$roots"' EXIT
failed=()
summary=()
for source in fuzz/*_fuzz.cpp; do
  name=$(basename "$source" _fuzz.cpp)
  corpus="$build/corpus/$name"
  findings="$build/findings/$name"
  root="$roots/$name"
  mkdir -p "$corpus" "$findings" "$root"
  cp -R "fuzz/corpus/$name/." "$corpus/"
  log="$build/$name.log"
  echo "== $name: $seconds s"
  options=(-max_total_time="$seconds" -timeout="$input_timeout" -print_final_stats=1
    -artifact_prefix="$findings/")
  [ -f "fuzz/dictionaries/$name.dict" ] && options+=(-dict="fuzz/dictionaries/$name.dict")
  status=0
  CORVANE_ROOT="$root" "$build/fuzz/corvane_fuzz_$name" "${options[@]}" "$corpus" >"$log" 2>&1 ||
    status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [ "$status" -ne 0 ]; then
    failed+=("$name")
    summary+=("$name: FAILED after ${runs:-?} runs (exit $status), see $log and $findings/")
    grep -E '^(==[0-9]+==ERROR|SUMMARY|Property does not hold|artifact_prefix|Test unit written)' \
      "$log" | head -n 8 || true
  else
    summary+=("$name: ${runs:-?} runs, no crash")
  fi
done

echo
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -ne 0 ]; then
  echo "Crashed: ${failed[*]}" >&2
  exit 1
fi
