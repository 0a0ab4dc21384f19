#!/bin/sh
# Lists the ordinary local accounts (UID_MIN to UID_MAX of login.defs) as records
#   name|Administrator or Standard|RealName: full name|uid|DISABLED
# each followed by a line "---". An administrator is a member of the first of the groups "sudo",
# "wheel" and "admin" that exists. Linux has no secure tokens: every account reports DISABLED.
set -u

root=${CORVANE_ROOT:-}
defs="$root/etc/login.defs"
passwd="$root/etc/passwd"
group="$root/etc/group"

setting() {
    value=$(awk -v key="$1" '$1 == key { found = $2 } END { print found }' "$defs" 2>/dev/null)
    case "$value" in
        "" | *[!0-9]*) echo "$2" ;;
        *) echo "$value" ;;
    esac
}
uid_min=$(setting UID_MIN 1000)
uid_max=$(setting UID_MAX 60000)

if [ ! -r "$passwd" ]; then
    echo "UserDetails.sh: cannot read $passwd" >&2
    exit 1
fi

# The group file may be missing on a stripped-down root: then nobody is an administrator.
if [ -r "$group" ]; then
    groups_file=$group
else
    groups_file=/dev/null
fi

awk -F: -v uid_min="$uid_min" -v uid_max="$uid_max" '
    FILENAME == ARGV[1] {
        gid[$1] = $3
        members[$1] = $4
        next
    }
    !ready {
        ready = 1
        split("sudo wheel admin", candidates, " ")
        for (i = 1; i <= 3; i++) {
            if (candidates[i] in gid) {
                admins = candidates[i]
                break
            }
        }
        if (admins != "") {
            n = split(members[admins], names, ",")
            for (i = 1; i <= n; i++) {
                admin[names[i]] = 1
            }
        }
    }
    $3 ~ /^[0-9]+$/ && $3 + 0 >= uid_min + 0 && $3 + 0 <= uid_max + 0 {
        type = "Standard"
        if (($1 in admin) || (admins != "" && $4 == gid[admins])) {
            type = "Administrator"
        }
        # The full name is the first comma-separated part of the comment field; a "|" would
        # split the record, so it becomes a blank.
        split($5, comment, ",")
        name = comment[1]
        gsub(/\|/, " ", name)
        printf "%s|%s|RealName: %s|%s|DISABLED\n---\n", $1, type, name, $3
    }
' "$groups_file" "$passwd"
