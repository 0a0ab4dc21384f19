#!/bin/sh
# Makes local accounts standard accounts or administrators:
#   UserTypeChange.sh [-s NAME,NAME,...] [-a NAME,NAME,...]
# An administrator is a member of the administrators' group, or an account whose primary group it
# is; "-s" takes the accounts out of it, "-a" puts them in.
# Raising is all or nothing: every name of "-a" is checked before anything changes (with one
# missing account, or one that may not be changed, nothing is, and a missing one is reported as
# "User NAME does not exist."), and when adding one fails, those this run added are taken out
# again. Lowering goes account by account, so that one account cannot keep the others
# administrators: a missing account is named and skipped (it holds no rights), one that may not be
# changed, or whose primary group is the administrators' group (that would take a new primary
# group, which the script does not choose), is named and the script ends in failure after the
# others were lowered.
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
for name in $admin_names; do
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
admin_gid=$(NAME=$group awk -F: '$1 == ENVIRON["NAME"] { print $3; exit }' "$group_file")

failed=
for name in $standard_names; do
    problem=$(account_problem "$name")
    if [ -n "$problem" ]; then
        echo "$script_name: not lowered: $problem" >&2
        failed=yes
    elif [ -z "$(account_field "$name" 1)" ]; then
        echo "$script_name: skipped $name: there is no such account" >&2
    else
        if is_member "$name" "$group" && ! group_tool -d "$name" "$group" >/dev/null; then
            echo "$script_name: could not take $name out of the group $group" >&2
            failed=yes
        fi
        if [ -n "$admin_gid" ] && [ "$(account_field "$name" 4)" = "$admin_gid" ]; then
            echo "$script_name: $name stays an administrator: its primary group is $group" >&2
            failed=yes
        fi
    fi
done

added=
stuck=
for name in $admin_names; do
    is_member "$name" "$group" && continue
    if ! add_to_group "$name" "$group"; then
        echo "$script_name: could not add $name to the group $group" >&2
        for raised in $added; do
            if ! group_tool -d "$raised" "$group" >/dev/null; then
                stuck="$stuck$raised
"
            fi
        done
        if [ -n "$stuck" ]; then
            fail 1 "the raising failed, and these accounts could not be taken out of the group $group again and stay administrators: $(printf '%s' "$stuck" | paste -sd, -)"
        fi
        fail 1 "no account was made an administrator"
    fi
    added="$added$name
"
done
[ -z "$failed" ] || exit 1
