#!/bin/sh
# Lists the ordinary local accounts (UID_MIN to UID_MAX of login.defs) as records
#   name|Administrator or Standard|RealName: full name|uid|DISABLED
# each followed by a line "---". An administrator is a member of the administrators' group, or an
# account whose own group it is. Linux has no secure tokens: every account reports DISABLED.
set -u
# shellcheck source=AccountCommon.sh
. "$(dirname -- "$0")/AccountCommon.sh"

if [ ! -r "$passwd_file" ]; then
    echo "UserDetails.sh: cannot read $passwd_file" >&2
    exit 1
fi

# The group file may be missing on a stripped-down root: then nobody is an administrator.
if [ -r "$group_file" ]; then
    groups_file=$group_file
else
    groups_file=/dev/null
fi

awk -F: -v uid_min="$uid_min" -v uid_max="$uid_max" -v admins="$(admin_group)" '
    FILENAME == ARGV[1] {
        gid[$1] = $3
        members[$1] = $4
        next
    }
    !ready {
        ready = 1
        if (admins in gid) {
            n = split(members[admins], names, ",")
            for (i = 1; i <= n; i++) {
                admin[names[i]] = 1
            }
        }
    }
    $3 ~ /^[0-9]+$/ && $3 + 0 >= uid_min + 0 && $3 + 0 <= uid_max + 0 {
        type = "Standard"
        if (($1 in admin) || ((admins in gid) && $4 == gid[admins])) {
            type = "Administrator"
        }
        # The full name is the first comma-separated part of the comment field; a "|" would
        # split the record, so it becomes a blank.
        split($5, comment, ",")
        name = comment[1]
        gsub(/\|/, " ", name)
        printf "%s|%s|RealName: %s|%s|DISABLED\n---\n", $1, type, name, $3
    }
' "$groups_file" "$passwd_file"
