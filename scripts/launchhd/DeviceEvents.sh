#!/bin/sh
# Puts this machine to sleep, shuts it down or restarts it through logind, after a delay.
#   DeviceEvents.sh -a sleep|shutdown|reboot -t MINUTES
# Exits 0 once logind has taken the request, 2 for arguments it does not know, 1 when logind
# refused or could not be reached. logind is asked over D-Bus rather than through systemctl,
# which refuses to act where systemd is not process 1.
set -u

usage() {
    echo "usage: DeviceEvents.sh -a sleep|shutdown|reboot -t MINUTES" >&2
    exit 2
}

# A week: longer delays are not something the management server asks for.
max_minutes=10080

action=""
minutes=""
while getopts "a:t:" option; do
    case "$option" in
        a) action=$OPTARG ;;
        t) minutes=$OPTARG ;;
        *) usage ;;
    esac
done
shift $((OPTIND - 1))
[ "$#" -eq 0 ] || usage

case "$action" in
    sleep) method=Suspend ;;
    shutdown) method=PowerOff ;;
    reboot) method=Reboot ;;
    *)
        echo "DeviceEvents.sh: unknown action \"$action\"; expected sleep, shutdown or reboot" >&2
        exit 2
        ;;
esac
case "$minutes" in
    "" | *[!0-9]* | ??????*)
        echo "DeviceEvents.sh: the delay \"$minutes\" is not a number of minutes" >&2
        exit 2
        ;;
esac
# Leading zeros would make the shell read an octal number.
minutes=$(printf '%s' "$minutes" | sed 's/^0*//')
minutes=${minutes:-0}
if [ "$minutes" -gt "$max_minutes" ]; then
    echo "DeviceEvents.sh: the delay $minutes is longer than $max_minutes minutes" >&2
    exit 2
fi

# Under a throw-away root folder (tests, trial runs) only a logind named by
# DBUS_SYSTEM_BUS_ADDRESS is asked, never this machine's own.
if [ -n "${CORVANE_ROOT:-}" ] && [ -z "${DBUS_SYSTEM_BUS_ADDRESS:-}" ]; then
    echo "DeviceEvents.sh: not acting on this machine from the root folder $CORVANE_ROOT" >&2
    exit 1
fi

if [ "$minutes" -gt 0 ]; then
    sleep "$((minutes * 60))"
fi
if ! busctl call org.freedesktop.login1 /org/freedesktop/login1 \
    org.freedesktop.login1.Manager "$method" b false; then
    echo "DeviceEvents.sh: logind did not accept $action" >&2
    exit 1
fi
echo "DeviceEvents.sh: $action requested"
