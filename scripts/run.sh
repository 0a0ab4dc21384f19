#!/usr/bin/env bash
# Builds the agent and runs its main job under a throw-away root folder, so nothing on this machine
# is touched: first the privileged helper, installed into the root folder and started the way the
# agent installs it, then the agent. Stop it with Ctrl-C; the helper is stopped with it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target corvane_agent corvane_agent_helper_files

root=$(mktemp -d /tmp/corvane-root-XXXXXX)
mkdir -p "$root/Library/Application Support/CorvaneVornMac"
# The agent's bundle as installed: the settings mirror's template and the folder it is copied to.
bundle="$root/Applications/Corvane Agent.app/Contents"
mkdir -p "$bundle/MacOS" "$bundle/Resources"
cat > "$bundle/Resources/com.brimlow.Corvane-Vorn.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict/>
</plist>
PLIST
helper_pid=$(CORVANE_ROOT="$root" build/release/corvane_agent --install-helper)
trap 'kill "$helper_pid" 2>/dev/null || true' EXIT
echo "helper started, pid $helper_pid, log $root/tmp/CorvaneAgent.CommandLineHelperError.log"

command=(build/release/corvane_agent)
echo "root folder: $root"
echo "command: CORVANE_ROOT=$root ${command[*]}"
CORVANE_ROOT="$root" "${command[@]}"
