#!/bin/sh
# Ends what is left of the root rights of accounts that have just been made standard:
#   KillElevatedShells.sh -u NAME,NAME,...
# For each account its cached sudo credentials are removed, so the next sudo asks again (and is
# refused), and every process that runs as root but was started from the account's login (its
# login UID is the account's) is killed: the sudo sessions and the root shells opened from them.
# A listed account that does not exist has nothing to end. Refuses system accounts, whose login
# sessions may be the machine's own.
set -u
set -f
# shellcheck source=AccountCommon.sh
. "$(dirname -- "$0")/AccountCommon.sh"

usage="usage: $script_name -u NAME,..."
list=
while getopts "u:" flag; do
    case "$flag" in
        u) list=$OPTARG ;;
        *) fail 2 "$usage" ;;
    esac
done
shift $((OPTIND - 1))
[ $# -eq 0 ] || fail 2 "$usage"
names=$(list_names "$list") || exit
[ -n "$names" ] || fail 2 "no account was named"

IFS='
'
refused=
for name in $names; do
    problem=$(account_problem "$name")
    if [ -n "$problem" ]; then
        echo "$script_name: refusing: $problem" >&2
        refused=yes
    fi
done
[ -z "$refused" ] || fail 1 "nothing was ended"

# Processes whose login UID is `1` and whose effective UID is root.
elevated_processes() {
    set +f
    for status_file in /proc/[0-9]*/status; do
        folder=${status_file%/status}
        login_uid=
        # The file ends without a line feed: read fails at its end but has the number.
        read -r login_uid <"$folder/loginuid" 2>/dev/null
        [ "$login_uid" = "$1" ] || continue
        awk -v pid="${folder#/proc/}" '$1 == "Uid:" && $3 == 0 { print pid }' "$status_file" \
            2>/dev/null
    done
    set -f
}

ended=0
for name in $names; do
    uid=$(account_field "$name" 3)
    if [ -z "$uid" ]; then
        echo "$script_name: $name does not exist: nothing to end"
        continue
    fi
    rm -f "$root/run/sudo/ts/$name"
    for pid in $(elevated_processes "$uid"); do
        if [ "$pid" != $$ ] && kill -s KILL "$pid" 2>/dev/null; then
            ended=$((ended + 1))
        fi
    done
done
echo "$script_name: ended $ended elevated processes"
