#!/bin/sh
# Removes Corvane Agent: its services, its processes, the helper tool's files, the agent's job,
# its desktop entry, its setting in sudo.conf, its application bundle and its data folder. Run as root. Every path lies under
# the root folder: "--root DIR" when given (the administrator prompt starts this script with a
# clean environment), else ${CORVANE_ROOT:-} ("/" on a machine). The script acts only for the agent
# whose bundle holds it: run from a bundle under another root it refuses and removes nothing.
# Prints "Corvane Agent removed" on success; a failed step exits non-zero with its message on
# standard error.
set -u

fail() {
    echo "$1" >&2
    exit 1
}

root="${CORVANE_ROOT:-}"
if [ $# -gt 0 ]; then
    if [ $# -ne 2 ] || [ "$1" != "--root" ]; then
        fail "usage: uninstall.sh [--root DIR]"
    fi
    root="$2"
fi
case "$root" in
"" | /*) ;;
*) fail "The root folder must be an absolute path: $root" ;;
esac
# "/" and "" both mean the machine's own files; paths below are "$root/...".
while [ "${root%/}" != "$root" ]; do root="${root%/}"; done
here=$(cd "$(dirname "$0")" && pwd -P) || fail "Cannot find where the uninstaller lies"
installed=$(cd "$root/Applications/Corvane Agent.app" 2>/dev/null && pwd -P)
case "$here/" in
"$installed"/*) belongs=${installed:+yes} ;;
*) belongs="" ;;
esac
if [ -z "$belongs" ]; then
    fail "Nothing was removed: this uninstaller ($here) is not part of the agent under ${root:-/}"
fi
# The tools run below act under the same root.
if [ -n "$root" ]; then
    export CORVANE_ROOT="$root"
fi

agent_label="com.brimlow.Corvane-Vorn"
helper_label="com.brimlow.Corvane-Vorn.CommandLineHelper"
units="$root/etc/systemd/system"
helper_program="$root/Library/PrivilegedHelperTools/$helper_label"
bundle="$root/Applications/Corvane Agent.app"
agent_program="$bundle/Contents/MacOS/Corvane Agent"

installed_units=""
for label in "$helper_label" "$agent_label"; do
    if [ -f "$units/$label.service" ]; then
        installed_units="$installed_units $label.service"
    fi
done
if [ -n "$installed_units" ]; then
    # shellcheck disable=SC2086 # one argument per unit
    systemctl disable --now $installed_units || fail "Could not stop the services:$installed_units"
    for unit in $installed_units; do
        rm -f "$units/$unit" || fail "Could not remove $units/$unit"
    done
    systemctl daemon-reload || fail "Could not reload the service manager"
fi

# What still runs of the agent or the helper (started without the service manager).
# (-ef compares the files the links lead to, without a program per process.)
for exe in /proc/[0-9]*/exe; do
    if [ "$exe" -ef "$agent_program" ] || [ "$exe" -ef "$helper_program" ]; then
        pid=${exe#/proc/}
        kill -TERM "${pid%/exe}" 2>/dev/null
    fi
done

for file in "$helper_program" "$helper_program-Info.plist" \
    "$root/Library/LaunchDaemons/$helper_label.plist" \
    "$root/Library/LaunchDaemons/$agent_label.plist"; do
    rm -f "$file" || fail "Could not remove $file"
done
rm -f "$root/usr/share/applications/corvane-agent.desktop" || fail "Could not remove the desktop entry"
rm -f "$root/etc/geoclue/conf.d/90-corvane-agent.conf" || fail "Could not remove the location permission"

# sudo.conf as it was before the agent set sudo to follow the group database: its marker line and
# the setting after it go, the group_source lines it kept come back; a file that holds nothing
# then was the agent's own.
sudo_conf="$root/etc/sudo.conf"
if [ -f "$sudo_conf" ] && grep -q '^# corvane-agent: ' "$sudo_conf"; then
    restored=$(mktemp "$sudo_conf.XXXXXX") || fail "Could not restore $sudo_conf"
    if ! awk '
        skip { skip = 0; next }
        /^# corvane-agent: / { skip = 1; next }
        sub(/^#corvane-agent-saved# /, "") { print; next }
        { print }' "$sudo_conf" >"$restored"; then
        rm -f "$restored"
        fail "Could not restore $sudo_conf"
    fi
    if [ -s "$restored" ]; then
        if ! chmod 0644 "$restored" || ! mv -f "$restored" "$sudo_conf"; then
            rm -f "$restored"
            fail "Could not restore $sudo_conf"
        fi
    else
        rm -f "$restored" "$sudo_conf" || fail "Could not restore $sudo_conf"
    fi
fi
rm -rf "$bundle" || fail "Could not remove $bundle"
rm -rf "$root/Library/Application Support/CorvaneVornMac" || fail "Could not remove the data folder"
echo "Corvane Agent removed"
