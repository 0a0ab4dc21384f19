#!/bin/bash
# Copies the system's side of the agent's logs into the data folder's "Logs/System", which the
# agent packs with its own logs: this boot's journal and its kernel messages, the newest part of
# each when they are larger than the limits below.
set -u -o pipefail

journal_bytes=8388608
kernel_bytes=2097152

root=${CORVANE_ROOT:-}
folder="$root/Library/Application Support/CorvaneVornMac/Logs/System"

# The journal is for root's eyes: its folder and files are root's alone.
if ! mkdir -p "$folder" || ! chmod 700 "$folder"; then
    echo "CollectDebugLogs.sh: cannot create $folder" >&2
    exit 1
fi

journal=()
if [ -n "$root" ]; then
    journal=("--root=$root")
fi

umask 077
status=0
# The journal of this boot, then its kernel messages alone.
collect() {
    target=$1
    limit=$2
    shift 2
    if journalctl "$@" -b -o short-iso --no-pager -q | tail -c "$limit" >"$folder/$target.tmp"; then
        mv -f "$folder/$target.tmp" "$folder/$target"
        echo "CollectDebugLogs.sh: wrote $target ($(wc -c <"$folder/$target") bytes)"
    else
        rm -f "$folder/$target.tmp"
        echo "CollectDebugLogs.sh: could not collect $target" >&2
        status=1
    fi
}
collect journal.log "$journal_bytes" "${journal[@]}"
collect kernel.log "$kernel_bytes" "${journal[@]}" -k
exit "$status"
