#!/bin/sh
# Prints the logins, logouts, starts and shut-downs that wtmp records around two days, one line
# each (from the journal when there is no wtmp: logind's session starts and ends, its shut-downs,
# and the first entry of each boot):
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

root=${CORVANE_ROOT:-}
wtmp="$root/var/log/wtmp"

# A source that fails has said nothing about the days: that is no empty list of events. Its own
# message is already on standard error.
source_failed() {
    echo "SystemLoginLogoutInfo.sh: $1 failed: no events were read" >&2
    exit 1
}

# logind's messages of a session's start and end, and of the machine going down.
session_started=8d45620c1a4348dbb17410da57c60c66
session_ended=3354939424b4456d9802ca8333ed424a
going_down=98268866d1d54a499c4e98921d93bc40

journal_events() {
    if [ -n "$root" ]; then
        # Under a root folder only its own journal is read, never this machine's.
        [ -d "$root/var/log/journal" ] || [ -d "$root/run/log/journal" ] || return 0
        set -- "--root=$root"
    fi
    # Entries in export form, reduced to text fields: one "NAME=value" a line, a blank line after
    # each entry. A value the journal holds as binary has no "=" on its line and is left out.
    entries=$(journalctl "$@" -q --no-pager --since "$since" --until "$until" -o export \
        --output-fields=MESSAGE_ID,USER_ID "MESSAGE_ID=$session_started" \
        "MESSAGE_ID=$session_ended" "MESSAGE_ID=$going_down") || source_failed journalctl
    printf '%s\n' "$entries" | TZ=UTC awk \
        -v started="$session_started" -v ended="$session_ended" -v down="$going_down" '
        function flush() {
            if (time != "") {
                stamp = strftime("%Y-%m-%d %H:%M:%S+0000", int(time / 1000000))
                if (id == down) {
                    printf "[Time %s] [Sender shutdown]\n", stamp
                } else if (user != "" && id == started) {
                    printf "[Time %s] [Sender loginwindow] [ut_user %s]\n", stamp, user
                } else if (user != "" && id == ended) {
                    printf "[Time %s] [Sender sessionlogoutd] [ut_user %s]\n", stamp, user
                }
            }
            time = ""; id = ""; user = ""
        }
        /^$/ { flush(); next }
        /^__REALTIME_TIMESTAMP=[0-9]+$/ { time = substr($0, 22) }
        /^MESSAGE_ID=/ { id = substr($0, 12) }
        /^USER_ID=[^][[:space:]]+$/ { user = substr($0, 9) }
        END { flush() }
    '
    # A boot begins with its first entry.
    from=$(date -d "$since" +%s)
    to=$(date -d "$until" +%s)
    boots=$(journalctl "$@" -q --no-pager --list-boots -o json) || source_failed journalctl
    printf '%s\n' "$boots" | TZ=UTC awk -v from="$from" -v to="$to" '
        {
            text = $0
            while (match(text, /"first_entry":[0-9]+/)) {
                seconds = int(substr(text, RSTART + 14, RLENGTH - 14) / 1000000)
                if (seconds >= from && seconds < to) {
                    printf "[Time %s] [Sender bootlog]\n", strftime("%Y-%m-%d %H:%M:%S+0000", seconds)
                }
                text = substr(text, RSTART + RLENGTH)
            }
        }
    '
}

if [ ! -e "$wtmp" ]; then
    journal_events
    exit 0
fi

sessions=$(last -f "$wtmp" -x -w --time-format iso -s "$since" -t "$until") || source_failed last
printf '%s\n' "$sessions" | awk '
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
