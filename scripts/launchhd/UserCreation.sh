#!/bin/sh
# Creates a local account:
#   UserCreation.sh -f FULL_NAME -u NAME -p PASSWORD -i UID -t Administrator|Standard [-h HINT]
#                   [-s true -a ACCOUNT -w PASSWORD]
# A password given as "-" is a line on standard input. The account gets a home folder from the
# skeleton, bash, and the primary group useradd's settings give it; an administrator is also a
# member of the administrators' group. An empty UID lets useradd choose one of the ordinary range.
# Without a password the account stays locked. When the password is refused the new account is
# removed again and "eDSAuthPasswordQualityCheckFailed" is printed. A home folder that was there
# before stays whenever the account goes again, here or later through DeleteUser.sh. A Linux account has no place
# for the "-h" hint, which the helper keeps with the account's other attributes once the account
# is made, and Linux has no secure token: "-h", "-s", "-a" and "-w" are accepted and left.
set -u
# shellcheck source=AccountCommon.sh
. "$(dirname -- "$0")/AccountCommon.sh"

usage="usage: $script_name -f FULL_NAME -u NAME -p PASSWORD -i UID -t TYPE [-h HINT]"
full_name=
name=
password=
uid=
account_type=Standard
while getopts "f:u:p:i:t:h:s:a:w:" flag; do
    case "$flag" in
        f) full_name=$OPTARG ;;
        u) name=$OPTARG ;;
        p)
            take_secret "$OPTARG"
            password=$secret
            ;;
        i) uid=$OPTARG ;;
        t) account_type=$OPTARG ;;
        h | s | a) ;;
        # Read all the same, so that every password line is taken in its turn.
        w) take_secret "$OPTARG" ;;
        *) fail 2 "$usage" ;;
    esac
done
shift $((OPTIND - 1))
[ $# -eq 0 ] || fail 2 "$usage"
hold_account_lock

problem=$(name_problem "$name")
[ -z "$problem" ] || fail 2 "refusing: $problem"
[ -z "$(account_field "$name" 1)" ] || fail 1 "User '$name' already exists."
case "$full_name" in
    *:* | *"
"*) fail 2 "the full name of $name may not hold a \":\" or a line break" ;;
esac
case "$uid" in
    "") ;;
    *[!0-9]*) fail 2 "the user ID \"$uid\" is not a number" ;;
    *)
        if [ "$uid" -lt "$uid_min" ] || [ "$uid" -gt "$uid_max" ]; then
            fail 2 "the user ID $uid is outside the ordinary accounts' range $uid_min-$uid_max"
        fi
        ;;
esac

note_home_before_creation "$name"
set -- -m -d "$home" -c "$full_name" -s /bin/bash
if [ -n "$uid" ]; then
    set -- "$@" -u "$uid"
fi
if [ "$account_type" = Administrator ]; then
    require_admin_group
    set -- "$@" -G "$group"
fi
# useradd can fail after making the account (exit 12: the home folder could not be made, with the
# account already in its groups): whatever it made goes again.
if ! user_tool useradd "$@" "$name"; then
    if [ -n "$(account_field "$name" 1)" ]; then
        remove_created_account "$name"
        fail 1 "could not create the account $name; $undone"
    fi
    fail 1 "could not create the account $name"
fi

if [ -z "$password" ]; then
    echo "$script_name: no password was given: $name stays locked until one is set"
elif ! set_password "$name" "$password"; then
    remove_created_account "$name"
    fail 1 "eDSAuthPasswordQualityCheckFailed: the password of $name was refused; $undone"
fi
echo "$script_name: created $account_type account $name (user ID $(account_field "$name" 3))"
