#!/bin/sh
# Creates the agent's hidden administrator, or gives the existing one a new password:
#   CreateServiceAccount.sh NAME PASSWORD true|false [ADMINISTRATOR] [ADMINISTRATOR_PASSWORD]
# A password given as "-" is a line on standard input (the account's first). The account is
# "_" + NAME: a system account (below UID_MIN, so login screens leave it out, and marked
# "SystemAccount=true" for AccountsService too) that is a member of the administrators' group.
# With "true" and an administrator's name and password, that administrator's password must open
# their account, else "Invalid credentials" is printed and nothing is created. Linux has no secure
# token to grant beyond that check.
set -u
# shellcheck source=AccountCommon.sh
. "$(dirname -- "$0")/AccountCommon.sh"

usage="usage: $script_name NAME PASSWORD true|false [ADMINISTRATOR] [ADMINISTRATOR_PASSWORD]"
if [ $# -lt 3 ] || [ $# -gt 5 ]; then
    fail 2 "$usage"
fi
given=$1
take_secret "$2"
password=$secret
with_administrator=$3
administrator=
administrator_password=
# Either of the last two may be missing: a lone fourth value is the password when it is "-", the
# helper's stand-in for a secret (a name cannot look like an option).
if [ $# -eq 5 ]; then
    administrator=$4
    take_secret "$5"
    administrator_password=$secret
elif [ $# -eq 4 ] && [ "$4" = - ]; then
    take_secret "$4"
    administrator_password=$secret
elif [ $# -eq 4 ]; then
    administrator=$4
fi
hold_account_lock

problem=$(name_problem "$given")
[ -z "$problem" ] || fail 2 "refusing: $problem"
case "$given" in
    _*) name=$given ;;
    *) name=_$given ;;
esac
[ -n "$password" ] || fail 2 "the service account needs a password"
require_admin_group

if [ "$with_administrator" = true ] && [ -n "$administrator" ] &&
    [ -n "$administrator_password" ]; then
    problem=$(name_problem "$administrator")
    if [ -n "$problem" ] || ! is_member "$administrator" "$group" ||
        ! password_matches "$administrator" "$administrator_password"; then
        fail 1 "Invalid credentials: $administrator is no administrator with that password"
    fi
fi

# Every step is undone when a later one fails: a new account goes again (a home folder that was
# there before stays), a membership added here
# is taken back, the login record is put back as it was, and an existing account's password (which
# the agent keeps only after a success) is set last. What cannot be undone is named.
stuck=
if [ -z "$(account_field "$name" 1)" ]; then
    note_home_before_creation "$name"
    if ! user_tool useradd --system -m -d "$home" -c "$service_account_comment" -s /bin/bash \
        -G "$group" "$name"; then
        # useradd may fail after making the account (exit 12: no home folder).
        if [ -n "$(account_field "$name" 1)" ]; then
            remove_created_account "$name"
            fail 1 "could not create the service account $name; $undone"
        fi
        fail 1 "could not create the service account $name"
    fi
    if ! set_password "$name" "$password"; then
        remove_created_account "$name"
        fail 1 "could not set the password of the service account $name; $undone"
    fi
    if ! set_login_hidden "$name" true; then
        remove_created_account "$name"
        fail 1 "could not hide $name from the login screen; $undone"
    fi
    echo "$script_name: created the service account $name"
else
    is_service_account "$name" || fail 2 "refusing: $name exists and is not the service account"
    save_login_record "$name" || fail 1 "could not keep a copy of the login record of $name"
    if ! set_login_hidden "$name" true; then
        [ -z "$saved_record" ] || rm -f "$saved_record"
        fail 1 "could not hide $name from the login screen"
    fi
    added=
    if ! is_member "$name" "$group"; then
        if ! add_to_group "$name" "$group"; then
            restore_login_record "$name"
            [ -z "$stuck" ] ||
                fail 1 "could not add $name to the group $group, nor take it out again: it stays a member"
            fail 1 "could not add $name to the group $group; its login record is as it was"
        fi
        added=yes
    fi
    if ! set_password "$name" "$password"; then
        left=
        if [ -n "$added" ] && ! group_tool -d "$name" "$group" >/dev/null; then
            left="; it could not be taken out of the group $group again"
        fi
        restore_login_record "$name"
        fail 1 "could not set the password of the service account $name$left"
    fi
    [ -z "$saved_record" ] || rm -f "$saved_record"
    echo "$script_name: gave the service account $name a new password"
fi
