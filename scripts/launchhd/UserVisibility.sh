#!/bin/sh
# Hides a local account from the login screen, or shows it again:
#   UserVisibility.sh hide|unhide NAME
# Login screens leave out the accounts that AccountsService marks "SystemAccount=true"; the mark
# is set or removed in the account's record, whose other settings stay.
set -u
# shellcheck source=AccountCommon.sh
. "$(dirname -- "$0")/AccountCommon.sh"

usage="usage: $script_name hide|unhide NAME"
[ $# -eq 2 ] || fail 2 "$usage"
case "$1" in
    hide) hidden=true ;;
    unhide) hidden=false ;;
    *) fail 2 "$usage" ;;
esac
name=$2
problem=$(account_problem "$name")
[ -z "$problem" ] || fail 2 "refusing: $problem"
[ -n "$(account_field "$name" 1)" ] || fail 1 "User $name does not exist."

set_login_hidden "$name" "$hidden" ||
    fail 1 "could not change whether $name shows on the login screen"
if [ "$hidden" = true ]; then
    echo "$script_name: $name no longer shows on the login screen"
else
    echo "$script_name: $name shows on the login screen"
fi
