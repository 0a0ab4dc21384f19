# Sourced by the account scripts, never run: the root folder they act under, the checks every
# account name passes before an account tool sees it, the administrators' group and the hand-over
# of passwords on standard input.
#
# Names come from the management server. One that starts with "-" would reach a tool as an option,
# one with "/" or ".." would name a path, ":" or a line break would split a record of the passwd,
# shadow or group files, and "|" one of the users list the agent reads; the accounts outside
# UID_MIN..UID_MAX belong to the system and are changed only when one is the agent's own service
# account.
# shellcheck shell=sh disable=SC2034  # the variables set here are the sourcing script's

root=${CORVANE_ROOT:-}
if [ "$root" = / ]; then
    root=
fi
passwd_file="$root/etc/passwd"
shadow_file="$root/etc/shadow"
group_file="$root/etc/group"
# The attributes Linux accounts lack, one file per account, which the agent and its helper keep.
attributes_folder="$root/Library/Application Support/CorvaneVornMac/DirectoryAttributes"
# The home folders that were there before the account creation that handed them to a new account
# (Debian's useradd takes an existing folder as it is): one file per account, holding the folder's
# path. Whatever deletes the account keeps such a folder, which the account's creation did not make.
found_homes_folder="$root/Library/Application Support/CorvaneVornMac/FoundHomes"
script_name=${0##*/}
service_account_name=_corvaneserviceaccount
service_account_comment="Corvane Service Account"

# Ends the script with the status and the message on standard error, which the helper hands the
# agent together with standard output.
fail() {
    status=$1
    shift
    echo "$script_name: $*" >&2
    exit "$status"
}

# The number a login.defs key holds under the root folder (its last line with a number), or the
# default. The agent reads the file the same way.
login_setting() {
    value=$(awk -v key="$1" '$1 == key && $2 ~ /^[0-9]+$/ { found = $2 } END { print found }' \
        "$root/etc/login.defs" 2>/dev/null)
    echo "${value:-$2}"
}
# The ordinary accounts' user IDs; a range that ends before it starts is taken as unset.
uid_min=$(login_setting UID_MIN 1000)
uid_max=$(login_setting UID_MAX 60000)
if [ "$uid_min" -gt "$uid_max" ]; then
    uid_min=1000
    uid_max=60000
fi

# Why the text cannot be an account name; nothing when it can.
name_problem() {
    case "$1" in
        "") echo "an empty account name" ;;
        -*) echo "the account name \"$1\" looks like an option" ;;
        . | ..) echo "the account name \"$1\" is not a name" ;;
        */*) echo "the account name \"$1\" holds a \"/\"" ;;
        *:*) echo "the account name \"$1\" holds a \":\"" ;;
        *"|"*) echo "the account name \"$1\" holds a \"|\", which separates the users list's fields" ;;
        *"
"*) echo "the account name holds a line break" ;;
    esac
}

# The names of a comma-separated list, one a line: blanks around a name and empty entries (a list
# may end with a comma) are dropped. Names are split at commas only: a line break would hand over
# a name nobody listed, so such a list is refused.
list_names() {
    case "$1" in
        *"
"*) fail 2 "refusing: a list of names holds a line break" ;;
    esac
    printf '%s\n' "$1" | tr ',' '\n' | sed 's/^[[:blank:]]*//; s/[[:blank:]]*$//; /^$/d'
}

# A field (1-based) of the account's passwd record; nothing when there is no such account.
account_field() {
    NAME=$1 awk -F: -v field="$2" '$1 == ENVIRON["NAME"] { print $field; exit }' "$passwd_file"
}

# True when the account is the agent's hidden service account: that name, made by its script.
is_service_account() {
    [ "$1" = "$service_account_name" ] && [ "$(account_field "$1" 5)" = "$service_account_comment" ]
}

# Why the script may not change the account; nothing when it may. Missing accounts are the
# caller's to report, in the words the agent looks for.
account_problem() {
    problem=$(name_problem "$1")
    if [ -n "$problem" ]; then
        echo "$problem"
        return
    fi
    uid=$(account_field "$1" 3)
    case "$uid" in
        "") ;;
        *[!0-9]*) echo "the account $1 has no numeric user ID" ;;
        *)
            if { [ "$uid" -lt "$uid_min" ] || [ "$uid" -gt "$uid_max" ]; } &&
                ! is_service_account "$1"; then
                echo "$1 is a system account (user ID $uid, outside $uid_min-$uid_max)"
            fi
            ;;
    esac
}

# The administrators' group: the one the agent names, else the first of "sudo", "wheel" and
# "admin" in the group file; nothing when there is none.
admin_group() {
    if [ -n "${CORVANE_ADMIN_GROUP:-}" ]; then
        echo "$CORVANE_ADMIN_GROUP"
        return
    fi
    awk -F: '
        { present[$1] = 1 }
        END {
            split("sudo wheel admin", candidates, " ")
            for (i = 1; i <= 3; i++) {
                if (candidates[i] in present) {
                    print candidates[i]
                    exit
                }
            }
        }' "$group_file" 2>/dev/null
}

# Sets `group` to the administrators' group, or ends the script when there is none.
require_admin_group() {
    group=$(admin_group)
    if [ -z "$group" ]; then
        fail 1 "the administrators' group (sudo, wheel or admin) does not exist in $group_file"
    fi
}

# True when the account is a listed member of the group.
is_member() {
    NAME=$1 GROUP=$2 awk -F: '
        $1 == ENVIRON["GROUP"] {
            n = split($4, members, ",")
            for (i = 1; i <= n; i++) {
                if (members[i] == ENVIRON["NAME"]) {
                    found = 1
                }
            }
        }
        END { exit !found }' "$group_file"
}

# The value of a password flag: "-" means its line on standard input, where the helper puts
# every password so that none shows in an argument vector. Sets `secret`.
take_secret() {
    if [ "$1" = - ]; then
        secret=
        IFS= read -r secret || true
    else
        secret=$1
    fi
}

# True when the password opens the account: crypt(3) of it with the salt of the account's shadow
# hash gives that hash. Both reach Perl on standard input; a locked or empty hash opens nothing.
password_matches() {
    hash=$(NAME=$1 awk -F: '$1 == ENVIRON["NAME"] { print $2; exit }' "$shadow_file" 2>/dev/null)
    case "$hash" in
        "" | "!"* | "*"*) return 1 ;;
    esac
    printf '%s\n%s\n' "$hash" "$2" | perl -e '
        my $hash = <STDIN>;
        my $password = <STDIN>;
        chomp($hash, $password);
        my $computed = crypt($password, $hash);
        exit(defined($computed) && $computed eq $hash ? 0 : 1);'
}

# Sets the account's password from standard input's "name:password" line. A root folder other
# than "/" has no PAM set-up of its own, so the hash is made directly there.
set_password() {
    if [ -n "$root" ]; then
        printf '%s:%s\n' "$1" "$2" | chpasswd --root "$root" -c SHA512
    else
        printf '%s:%s\n' "$1" "$2" | chpasswd
    fi
}

# Account changes go one at a time. The account tools do not wait for one another's locks, and two
# run at once can lose a change (two gpasswd runs that add members can keep only one of them), so
# the scripts that change accounts, and the agent's own password changes, hold a lock on the
# folder of the account files while they work. No lock file is made or left behind.
account_lock_wait=60

# Holds the account lock until the script ends, or ends the script when it stays taken.
hold_account_lock() {
    exec 9<"$root/etc"
    flock -w "$account_lock_wait" 9 ||
        fail 1 "the account files in $root/etc stayed locked for $account_lock_wait seconds"
}

# The account tools, acting on the files under the root folder.
user_tool() {
    tool=$1
    shift
    if [ -n "$root" ]; then
        "$tool" --prefix "$root" "$@"
    else
        "$tool" "$@"
    fi
}
group_tool() {
    if [ -n "$root" ]; then
        gpasswd --root "$root" "$@"
    else
        gpasswd "$@"
    fi
}

# The home folder useradd gives a new account: the folder of HOME in useradd's defaults under the
# root folder ("/home" when none is set), then the name.
new_home_of() {
    base=$(awk -F= '$1 == "HOME" { found = $2 } END { print found }' \
        "$root/etc/default/useradd" 2>/dev/null)
    echo "${base:-/home}/$1"
}

# Notes, before the account is made, whether its home folder `home` is already there: then it is
# recorded as found, so that neither a rollback nor a later deletion takes it; otherwise a record
# left from an earlier account of that name goes. Ends the script when the record cannot be kept.
note_home_before_creation() {
    home=$(new_home_of "$1")
    if [ ! -e "$root$home" ] && [ ! -L "$root$home" ]; then
        rm -f "$found_homes_folder/$1" ||
            fail 1 "could not remove the old record of the home folder of $1"
        return
    fi
    if ! { mkdir -p "$found_homes_folder" && chmod 0700 "$found_homes_folder" &&
        printf '%s\n' "$home" >"$found_homes_folder/$1"; }; then
        fail 1 "could not record that the home folder $home of $1 was there before the account"
    fi
}

# Deletes the account with its home folder and mail, or, when its home folder is the one recorded
# as found at its creation, without them. Sets `kept_home` to the folder kept ("" when none was).
delete_account() {
    kept_home=
    found=$(head -n 1 "$found_homes_folder/$1" 2>/dev/null)
    if [ -n "$found" ] && [ "$found" = "$(account_field "$1" 6)" ]; then
        kept_home=$found
        user_tool userdel "$1"
    else
        user_tool userdel -r "$1"
    fi
    deleted=$?
    if [ -z "$(account_field "$1" 1)" ]; then
        rm -f "$found_homes_folder/$1"
    fi
    return "$deleted"
}

# What a message adds when the account's home folder was kept.
kept_home_note() {
    if [ -n "$kept_home" ]; then
        echo "; its home folder $kept_home was there before the account and is kept"
    fi
}

# Takes back an account this run created (with its memberships, and its home folder unless that
# was there before). Sets `undone` to what the failure message says of it: that it was removed, or
# that it is still there.
remove_created_account() {
    delete_account "$1" >/dev/null 2>&1
    if [ -n "$(account_field "$1" 1)" ]; then
        undone="the account $1 could not be removed again and is still there"
        if [ -n "${group:-}" ] && is_member "$1" "$group"; then
            undone="$undone, a member of $group"
        fi
    else
        undone="the account was removed$(kept_home_note)"
    fi
}

# Adds the account to the group. A gpasswd that fails after changing the group file leaves the
# account a member: that membership is taken back before the failure is reported, and `stuck`
# names the account when even that fails.
add_to_group() {
    if group_tool -a "$1" "$2" >/dev/null; then
        return 0
    fi
    if is_member "$1" "$2" && ! group_tool -d "$1" "$2" >/dev/null; then
        stuck="$stuck$1
"
    fi
    return 1
}

# Keeps a copy of the account's AccountsService record (or notes that it has none), so that
# restore_login_record can put it back as it was.
save_login_record() {
    saved_record=
    if [ -f "$root/var/lib/AccountsService/users/$1" ] &&
        [ ! -L "$root/var/lib/AccountsService/users/$1" ]; then
        saved_record=$(mktemp) || return 1
        cp -p "$root/var/lib/AccountsService/users/$1" "$saved_record" || return 1
    fi
}
restore_login_record() {
    records="$root/var/lib/AccountsService/users"
    if [ -z "$saved_record" ]; then
        rm -f "$records/$1"
        return
    fi
    mv -f "$saved_record" "$records/$1"
}

# Hides the account from login screens ("true") or shows it again ("false") through its
# AccountsService record, whose "SystemAccount=true" login screens honour; the record's other
# settings stay. The record is replaced, never written through a link someone left in its place,
# and a link there is not read either.
set_login_hidden() {
    records="$root/var/lib/AccountsService/users"
    mkdir -p "$records" || return 1
    current="$records/$1"
    if [ ! -f "$current" ] || [ -L "$current" ]; then
        current=/dev/null
    fi
    record=$(mktemp "$records/.$1.XXXXXX") || return 1
    if ! awk -v hidden="$2" '
        /^\[/ { section = $0 }
        section == "[User]" && /^SystemAccount=/ { next }
        { print }
        $0 == "[User]" && hidden == "true" && !marked {
            print "SystemAccount=true"
            marked = 1
        }
        END {
            if (hidden == "true" && !marked) {
                printf "[User]\nSystemAccount=true\n"
            }
        }' "$current" >"$record" || ! mv -f "$record" "$records/$1"; then
        rm -f "$record"
        return 1
    fi
}
