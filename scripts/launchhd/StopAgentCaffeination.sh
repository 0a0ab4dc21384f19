#!/bin/sh
# Releases the keep-awake that the agent holds while application installs run: ends every logind
# inhibitor process that this installation started for it, recognised by its "--who" and by the
# root folder (CORVANE_ROOT) in its environment. Its child, which waits for the agent to end, goes
# with it, and logind drops the inhibitor.
set -u

who="--who=Corvane Agent"
root="CORVANE_ROOT=${CORVANE_ROOT:-}"
stopped=0
for process in /proc/[0-9]*; do
    # Read by the shell itself: a machine runs hundreds of processes.
    name=""
    read -r name 2>/dev/null <"$process/comm" || continue
    [ "$name" = "systemd-inhibit" ] || continue
    tr '\0' '\n' <"$process/cmdline" 2>/dev/null | grep -qxF -e "$who" || continue
    theirs=$(tr '\0' '\n' <"$process/environ" 2>/dev/null | grep -m 1 '^CORVANE_ROOT=')
    [ "${theirs:-CORVANE_ROOT=}" = "$root" ] || continue
    if kill "${process##*/}" 2>/dev/null; then
        stopped=$((stopped + 1))
    fi
done
echo "StopAgentCaffeination.sh: released $stopped keep-awake inhibitor(s)"
