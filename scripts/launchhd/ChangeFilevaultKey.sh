#!/bin/sh
# Changes the recovery key of the disk encryption: a new recovery passphrase of the root file
# system's LUKS volume.
#   ChangeFilevaultKey.sh NAME PASSWORD [--device DEVICE] [--pbkdf-iterations COUNT]
# PASSWORD, given as "-" a line on standard input, is a passphrase of the volume: it authorises
# the change. NAME is accepted and left, as a LUKS volume knows no accounts. The new key is made
# here, added in a key slot of its own and printed once ("New recovery key: ..."); the slot of the
# previous recovery key, which a token of type "corvane-recovery" in the LUKS2 header names, is
# then killed. Prints "FileVault recovery key changed successfully." after a change and "User
# could not be authenticated." when the passphrase opens no key slot.
# --device names the LUKS device or image instead of the root file system's. --pbkdf-iterations
# makes the new key slot's derivation pbkdf2 with that count, for throw-away images: otherwise
# cryptsetup's defaults hold.
# Every key reaches cryptsetup through a pipe, never its argument vector or a file.
set -u
# shellcheck source=AccountCommon.sh
. "$(dirname -- "$0")/AccountCommon.sh"

usage="usage: $script_name NAME PASSWORD [--device DEVICE] [--pbkdf-iterations COUNT]"
token_type=corvane-recovery
[ $# -ge 2 ] || fail 2 "$usage"
take_secret "$2"
current=$secret
shift 2
device=
kdf_options=
while [ $# -gt 0 ]; do
    case "$1" in
        --device)
            [ $# -ge 2 ] || fail 2 "$usage"
            device=$2
            shift 2
            ;;
        --pbkdf-iterations)
            case "${2:-}" in
                "" | *[!0-9]*) fail 2 "$usage" ;;
            esac
            kdf_options="--pbkdf pbkdf2 --pbkdf-force-iterations $2"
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

# The number of the key slot that the key on standard input opens; nothing when none.
slot_opened_by_input() {
    cryptsetup open --test-passphrase --verbose --key-file=- -- "$device" 2>/dev/null |
        sed -n 's/^Key slot \([0-9][0-9]*\) unlocked\.$/\1/p'
}

# "TOKEN SLOT" of the recovery key's token; nothing when there is none.
recovery_token() {
    id=$(cryptsetup luksDump -- "$device" 2>/dev/null | awk -v type="$token_type" '
        /^Tokens:/ { tokens = 1; next }
        /^[^ \t]/ { tokens = 0 }
        tokens && $2 == type { sub(":", "", $1); print $1; exit }')
    [ -n "$id" ] || return 0
    slot=$(cryptsetup token export --token-id "$id" -- "$device" 2>/dev/null |
        sed -n 's/.*"keyslots":\["\([0-9][0-9]*\)"\].*/\1/p')
    echo "$id $slot"
}

# 24 characters in groups of four, from letters and digits that cannot be mistaken for another.
new_recovery_key() {
    LC_ALL=C tr -dc 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789' </dev/urandom | head -c 24 |
        sed 's/..../&-/g; s/-$//'
}

if [ -z "$device" ]; then
    device=$(root_luks_device)
    [ -n "$device" ] || fail 1 "the root file system is not on a LUKS volume: no recovery key to change"
fi
cryptsetup isLuks -- "$device" 2>/dev/null || fail 1 "$device is not a LUKS volume: no recovery key to change"

if [ -z "$current" ] || [ -z "$(printf '%s' "$current" | slot_opened_by_input)" ]; then
    echo "User could not be authenticated."
    exit 1
fi

previous=$(recovery_token)
key=$(new_recovery_key)
[ ${#key} -eq 29 ] || fail 1 "could not make a new recovery key"

# The new key comes in on descriptor 4, the passphrase that authorises it on standard input.
# shellcheck disable=SC2086  # the derivation options are words of our own
printf '%s' "$key" | {
    exec 4<&0
    printf '%s' "$current" | cryptsetup luksAddKey --batch-mode $kdf_options --key-file=- \
        -- "$device" /dev/fd/4
} >/dev/null 2>&1 || fail 1 "could not add the new recovery key to $device"
slot=$(printf '%s' "$key" | slot_opened_by_input)
[ -n "$slot" ] || fail 1 "the new recovery key does not open $device"
printf '{"type":"%s","keyslots":["%s"]}' "$token_type" "$slot" |
    cryptsetup token import -- "$device" >/dev/null 2>&1 ||
    fail 1 "could not record the recovery key's slot on $device"

if [ -n "$previous" ]; then
    old_token=${previous% *}
    old_slot=${previous#* }
    # The token goes first: a header whose token names a killed slot is refused.
    cryptsetup token remove --token-id "$old_token" -- "$device" >/dev/null 2>&1 ||
        fail 1 "could not remove the previous recovery key's record from $device"
    if [ -n "$old_slot" ] && [ "$old_slot" != "$slot" ]; then
        printf '%s' "$key" | cryptsetup luksKillSlot --batch-mode --key-file=- \
            -- "$device" "$old_slot" >/dev/null 2>&1 ||
            fail 1 "could not remove the previous recovery key (key slot $old_slot) from $device"
    fi
fi

echo "New recovery key: $key"
echo "FileVault recovery key changed successfully."
