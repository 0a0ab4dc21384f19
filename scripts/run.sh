#!/usr/bin/env bash
# Builds the agent and runs its main job under a throw-away root folder, so nothing on this machine
# is touched. Stop it with Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target corvane_agent

root=$(mktemp -d /tmp/corvane-root-XXXXXX)
mkdir -p "$root/Library/Application Support/CorvaneVornMac"
command=(build/release/corvane_agent)
echo "root folder: $root"
echo "command: CORVANE_ROOT=$root ${command[*]}"
CORVANE_ROOT="$root" exec "${command[@]}"
