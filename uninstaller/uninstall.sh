#!/bin/sh
# Removes Corvane Agent: its services, its processes, the helper tool's files, the agent's job,
# its desktop entry, its setting in sudo.conf, the login banner, its application bundle and its
# data folder. Run as root. Every path lies under the root folder: "--root DIR" when given (the
# administrator prompt starts this script with a clean environment), else ${CORVANE_ROOT:-} ("/"
# on a machine). The script acts only for the agent whose bundle holds it: run from a bundle under
# another root it refuses and removes nothing. Prints "Corvane Agent removed" on success; a failed
# step exits non-zero with its message on standard error.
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

# sudo.conf as it was before the agent set sudo to follow the group database, byte for byte (see
# Corvane_Agent/core/SudoGroupSource.h): the agent's marker line and the setting right after it
# go, and each line kept behind the prefix comes back; a file that the agent made goes when
# nothing else is in it. A link is followed, each absolute target under the root folder, and the
# file it leads to is rewritten in place with its mode and owner.
marker='# corvane-agent: sudo asks the group database, so granted rights hold in open terminals'
made_marker='# corvane-agent: sudo asks the group database; this file was made for it'
sudo_conf="$root/etc/sudo.conf"
links=0
while [ -L "$sudo_conf" ] && [ "$links" -lt 40 ]; do
    target=$(readlink "$sudo_conf") || fail "Could not follow $sudo_conf"
    case "$target" in
        /*) sudo_conf="$root$target" ;;
        *) sudo_conf="$(dirname "$sudo_conf")/$target" ;;
    esac
    links=$((links + 1))
done
if [ -f "$sudo_conf" ] && grep -qxF -e "$marker" -e "$made_marker" "$sudo_conf"; then
    restored=$(mktemp "$sudo_conf.XXXXXX") || fail "Could not restore $sudo_conf"
    # GNU sed keeps a last line without a line feed as it is.
    # shellcheck disable=SC2016 # "$" ends sed's patterns
    if ! sed -e '/^# corvane-agent: sudo asks the group database\(, so granted rights hold in open terminals\|; this file was made for it\)$/{
$b
N
/\nSet group_source dynamic$/d
P
D
}' -e 's/^#corvane-agent-saved# //' "$sudo_conf" >"$restored"; then
        rm -f "$restored"
        fail "Could not restore $sudo_conf"
    fi
    if [ ! -s "$restored" ] && grep -qxF "$made_marker" "$sudo_conf"; then
        rm -f "$restored" "$sudo_conf" || fail "Could not restore $sudo_conf"
    elif ! chown --reference="$sudo_conf" "$restored" || ! chmod --reference="$sudo_conf" "$restored" ||
        ! mv -f "$restored" "$sudo_conf"; then
        rm -f "$restored"
        fail "Could not restore $sudo_conf"
    fi
fi

# The login banner, while the script that set it is there to take it away.
banner_script="$root/Library/Application Support/CorvaneVornMac/components/launchhd/SetPolicyBanner.sh"
if [ -x "$banner_script" ]; then
    CORVANE_ROOT="$root" "$banner_script" --remove >/dev/null || fail "Could not remove the login banner"
fi
rm -rf "$bundle" || fail "Could not remove $bundle"
rm -rf "$root/Library/Application Support/CorvaneVornMac" || fail "Could not remove the data folder"
echo "Corvane Agent removed"
