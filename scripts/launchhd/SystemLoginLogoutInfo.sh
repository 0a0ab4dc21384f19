#!/bin/sh
# Prints the logins, logouts, starts and shut-downs that wtmp records around two days, one line
# each:
#   [Time 2024-03-05 08:12:40+0000] [Sender loginwindow] [ut_user alice]
# with the senders loginwindow (login), sessionlogoutd (logout), bootlog (start) and shutdown.
#   SystemLoginLogoutInfo.sh -f DAY -s DAY      (days as YYYY-MM-DD; -f may be empty)
# The events of both days and of the day after the later one are printed; the reader keeps those
# of the day it asked for, in its own time zone.
set -u

usage() {
    echo "usage: SystemLoginLogoutInfo.sh -f YYYY-MM-DD -s YYYY-MM-DD" >&2
    exit 2
}

first=""
second=""
while getopts "f:s:" option; do
    case "$option" in
        f) first=$OPTARG ;;
        s) second=$OPTARG ;;
        *) usage ;;
    esac
done
shift $((OPTIND - 1))
[ "$#" -eq 0 ] || usage

is_day() {
    case "$1" in
        [0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9]) date -d "$1" +%F >/dev/null 2>&1 ;;
        *) return 1 ;;
    esac
}
is_day "$second" || {
    echo "SystemLoginLogoutInfo.sh: \"$second\" is not a day (YYYY-MM-DD)" >&2
    exit 2
}
if [ -n "$first" ] && ! is_day "$first"; then
    echo "SystemLoginLogoutInfo.sh: \"$first\" is not a day (YYYY-MM-DD)" >&2
    exit 2
fi

since=$second
until=$second
if [ -n "$first" ]; then
    # Days in this form sort as texts.
    if expr "$first" \< "$second" >/dev/null; then since=$first; else until=$first; fi
fi
until=$(date -d "$until + 2 days" +%F)

wtmp="${CORVANE_ROOT:-}/var/log/wtmp"
if [ ! -e "$wtmp" ]; then
    exit 0
fi

last -f "$wtmp" -x -w --time-format iso -s "$since" -t "$until" | awk '
    function stamp(text) {
        # 2024-03-05T08:12:40+00:00 -> 2024-03-05 08:12:40+0000
        return substr(text, 1, 10) " " substr(text, 12, 8) substr(text, 20, 3) substr(text, 24, 2)
    }
    function event(time, sender, user) {
        if (user == "") {
            printf "[Time %s] [Sender %s]\n", stamp(time), sender
        } else {
            printf "[Time %s] [Sender %s] [ut_user %s]\n", stamp(time), sender, user
        }
    }
    {
        count = 0
        for (i = 2; i <= NF; i++) {
            if ($i ~ /^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9][+-][0-9][0-9]:[0-9][0-9]$/) {
                times[++count] = $i
            }
        }
        if (count == 0 || $2 == "begins") {
            next
        }
        if ($1 == "reboot") {
            event(times[1], "bootlog", "")
        } else if ($1 == "shutdown") {
            event(times[1], "shutdown", "")
        } else if ($1 != "runlevel") {
            event(times[1], "loginwindow", $1)
            if (count > 1) {
                event(times[2], "sessionlogoutd", $1)
            }
        }
    }
'
