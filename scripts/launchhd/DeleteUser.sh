#!/bin/sh
# Deletes a local account together with its home folder and mail:
#   DeleteUser.sh NAME
# The accounts the agent deletes are the ones it made for itself (a managed administrator, its
# hidden service account), whose files go with them; a home folder that was there before the
# account's creation handed it to the account stays. An account still in use is left alone.
set -u
# shellcheck source=AccountCommon.sh
. "$(dirname -- "$0")/AccountCommon.sh"

[ $# -eq 1 ] || fail 2 "usage: $script_name NAME"
name=$1
hold_account_lock
problem=$(account_problem "$name")
[ -z "$problem" ] || fail 2 "refusing: $problem"
[ -n "$(account_field "$name" 1)" ] || fail 1 "User $name does not exist."

delete_account "$name"
status=$?
if [ -n "$(account_field "$name" 1)" ]; then
    fail 1 "could not delete the account $name"
fi
# The login screen's record of a hidden account goes with it, and so do the attributes the agent
# keeps for the account (identity-provider marks, hint), which would otherwise attach to a later
# account of the same name.
rm -f "$root/var/lib/AccountsService/users/$name" "$attributes_folder/$name"
if [ "$status" -ne 0 ]; then
    fail "$status" "deleted the account $name, but not all of its files$(kept_home_note)"
fi
echo "$script_name: deleted the account $name$(kept_home_note)"
