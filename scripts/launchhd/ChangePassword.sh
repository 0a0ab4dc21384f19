#!/bin/sh
# Changes the password of a local account after checking its current one:
#   ChangePassword.sh -u NAME -o CURRENT_PASSWORD -n NEW_PASSWORD -h HINT
# A password given as "-" is a line on standard input (the current one first). The current
# password is checked against the account's shadow hash under the root folder. Prints
# "eDSAuthFailed" when it is wrong, "eDSUnknownNodeName" when there is no such account and
# "Failed to change the password" when the change is refused or fails. A Linux account has no
# place for the "-h" hint: the helper keeps it with the account's other attributes once the change
# has succeeded.
set -u
# shellcheck source=AccountCommon.sh
. "$(dirname -- "$0")/AccountCommon.sh"

usage="usage: $script_name -u NAME -o CURRENT_PASSWORD -n NEW_PASSWORD -h HINT"
name=
current=
new=
while getopts "u:o:n:h:" flag; do
    case "$flag" in
        u) name=$OPTARG ;;
        o)
            take_secret "$OPTARG"
            current=$secret
            ;;
        n)
            take_secret "$OPTARG"
            new=$secret
            ;;
        h) ;;
        *) fail 2 "$usage" ;;
    esac
done
shift $((OPTIND - 1))
[ $# -eq 0 ] || fail 2 "$usage"
hold_account_lock

problem=$(account_problem "$name")
[ -z "$problem" ] || fail 2 "Failed to change the password: refusing: $problem"
[ -n "$(account_field "$name" 1)" ] || fail 1 "eDSUnknownNodeName: User $name does not exist."
# An empty password would let anyone in wherever empty passwords are accepted.
[ -n "$new" ] || fail 2 "Failed to change the password of $name: the new password is empty"
password_matches "$name" "$current" ||
    fail 1 "eDSAuthFailed: the current password of $name is wrong"
set_password "$name" "$new" || fail 1 "Failed to change the password of $name"
echo "$script_name: changed the password of $name"
