#!/bin/sh
# Removes Corvane Agent: its services, its processes, the helper tool's files, the agent's job,
# its desktop entry, its application bundle and its data folder. Run as root. Every path lies under
# ${CORVANE_ROOT:-} ("/" on a machine). Prints "Corvane Agent removed" on success; a failed step
# exits non-zero with its message on standard error.
set -u
root="${CORVANE_ROOT:-}"
agent_label="com.brimlow.Corvane-Vorn"
helper_label="com.brimlow.Corvane-Vorn.CommandLineHelper"
units="$root/etc/systemd/system"
helper_program="$root/Library/PrivilegedHelperTools/$helper_label"
bundle="$root/Applications/Corvane Agent.app"
agent_program="$bundle/Contents/MacOS/Corvane Agent"

fail() {
    echo "$1" >&2
    exit 1
}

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
rm -rf "$bundle" || fail "Could not remove $bundle"
rm -rf "$root/Library/Application Support/CorvaneVornMac" || fail "Could not remove the data folder"
echo "Corvane Agent removed"
