#!/bin/sh
# Makes local accounts standard accounts or administrators:
#   UserTypeChange.sh [-s NAME,NAME,...] [-a NAME,NAME,...]
# An administrator is a member of the administrators' group; "-s" takes the accounts out of it,
# "-a" puts them in. Every name is checked before anything changes: with one missing account, or
# one that may not be changed, nothing is, and a missing one is reported as "User NAME does not
# exist.".
set -u
set -f
# shellcheck source=AccountCommon.sh
. "$(dirname -- "$0")/AccountCommon.sh"

usage="usage: $script_name [-s NAME,...] [-a NAME,...]"
standard=
administrators=
while getopts "s:a:" flag; do
    case "$flag" in
        s) standard=$OPTARG ;;
        a) administrators=$OPTARG ;;
        *) fail 2 "$usage" ;;
    esac
done
shift $((OPTIND - 1))
[ $# -eq 0 ] || fail 2 "$usage"
standard_names=$(list_names "$standard") || exit
admin_names=$(list_names "$administrators") || exit
[ -n "$standard_names$admin_names" ] || fail 2 "no account was named"
hold_account_lock

IFS='
'
refused=
for name in $standard_names $admin_names; do
    problem=$(account_problem "$name")
    if [ -n "$problem" ]; then
        echo "$script_name: refusing: $problem" >&2
        refused=yes
    elif [ -z "$(account_field "$name" 1)" ]; then
        echo "User $name does not exist." >&2
        refused=yes
    fi
done
[ -z "$refused" ] || fail 1 "nothing was changed"

require_admin_group

failed=
for name in $standard_names; do
    if is_member "$name" "$group" && ! group_tool -d "$name" "$group" >/dev/null; then
        echo "$script_name: could not take $name out of the group $group" >&2
        failed=yes
    fi
done
for name in $admin_names; do
    if ! is_member "$name" "$group" && ! group_tool -a "$name" "$group" >/dev/null; then
        echo "$script_name: could not add $name to the group $group" >&2
        failed=yes
    fi
done
[ -z "$failed" ] || exit 1
