#!/bin/sh
# Runs one harness for a few seconds on a fresh copy of its seed corpus, as a test of the
# sanitizer build: the seeds run first, then the fuzzer mutates them. Fails when an input
# crashes, leaks, hangs or breaks a property; the input is kept under WORK/findings/.
#   run-briefly.sh HARNESS SEEDS WORK SECONDS [DICTIONARY]
set -eu
harness=$1 seeds=$2 work=$3 seconds=$4 dictionary=${5:-}
rm -rf "$work"
mkdir -p "$work/corpus" "$work/findings" "$work/root"
# A hang is an input still running after a minute: the seeds that stop at a bound (half a
# million values) take seconds under the sanitizers, more on a busy machine.
set -- -max_total_time="$seconds" -timeout=60 -print_final_stats=1 \
  -artifact_prefix="$work/findings/"
if [ -n "$dictionary" ]; then
  set -- "$@" -dict="$dictionary"
fi
# New inputs go to the first folder, so the seeds in the tree stay as they are.
CORVANE_ROOT="$work/root" exec "$harness" "$@" "$work/corpus" "$seeds"
