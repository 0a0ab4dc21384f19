#!/bin/sh
# Asked to change the recovery key of the disk encryption (a recovery passphrase of the root file
# system's LUKS volume):
#   ChangeFilevaultKey.sh NAME PASSWORD [--device DEVICE]
#   ChangeFilevaultKey.sh --check [--device DEVICE]
# A new recovery key is only worth a key slot when someone keeps it, and this machine has no escrow
# for it: the agent could only print it once into a reply that nobody stores, and killing the slot
# of the previous key would lock out whoever still holds that one. So the script changes nothing
# on the volume: it names the volume it would have changed and fails saying why. A machine whose
# root file system is not on a LUKS volume (or a DEVICE that is none) fails saying that instead.
# PASSWORD, given as "-" a line on standard input, is read and left; NAME is left as well.
# "--check" makes the same checks without credentials, so that nobody is asked for a password
# that could change nothing: it exits 0 only where a change could be made.
set -u
# shellcheck source=AccountCommon.sh
. "$(dirname -- "$0")/AccountCommon.sh"

usage="usage: $script_name NAME PASSWORD [--device DEVICE] | $script_name --check [--device DEVICE]"
if [ "${1:-}" = --check ]; then
    shift
else
    [ $# -ge 2 ] || fail 2 "$usage"
    take_secret "$2"
    shift 2
fi
device=
while [ $# -gt 0 ]; do
    case "$1" in
        --device)
            [ $# -ge 2 ] || fail 2 "$usage"
            device=$2
            shift 2
            ;;
        *) fail 2 "$usage" ;;
    esac
done

# The device under the dm-crypt mapping that holds the root file system (through LVM or not);
# nothing when it has none. A root folder other than "/" is no running system: it has none.
root_luks_device() {
    [ -z "$root" ] || return 0
    source=$(findmnt -n -o SOURCE --mountpoint / 2>/dev/null) || return 0
    # A btrfs subvolume's source ends in its path in brackets: "/dev/mapper/root[/@]".
    source=${source%%\[*}
    mapping=$(lsblk -n -r -s -o NAME,TYPE -- "$source" 2>/dev/null |
        awk '$2 == "crypt" { print $1; exit }')
    [ -n "$mapping" ] || return 0
    cryptsetup status -- "$mapping" 2>/dev/null | awk '$1 == "device:" { print $2; exit }'
}

if [ -z "$device" ]; then
    device=$(root_luks_device)
    [ -n "$device" ] || fail 1 "the root file system is not on a LUKS volume: no recovery key to change"
fi
cryptsetup isLuks -- "$device" 2>/dev/null || fail 1 "$device is not a LUKS volume: no recovery key to change"
fail 1 "the recovery key of $device was not changed: this machine has no escrow that would keep" \
    "a new recovery key, so no key slot was added or removed"
