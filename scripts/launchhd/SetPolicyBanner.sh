#!/bin/sh
# Sets the banner of the login screen, or removes it when the text is empty:
#   SetPolicyBanner.sh BASE64-TEXT
# The graphical login screen shows it through a dconf keyfile of its "gdm" database; remote logins
# show /etc/issue.net, whose earlier content is kept aside and put back on removal.
set -u

if [ "$#" -ne 1 ]; then
    echo "usage: SetPolicyBanner.sh BASE64-TEXT" >&2
    exit 2
fi
case "$1" in
    *[!A-Za-z0-9+/=]*)
        echo "SetPolicyBanner.sh: the banner is not Base64 text" >&2
        exit 2
        ;;
esac

root=${CORVANE_ROOT:-}
databases="$root/etc/dconf/db"
keyfile="$databases/gdm.d/01-corvane-banner"
issue="$root/etc/issue.net"
saved_issue="$root/etc/issue.net.corvane-saved"

# A trailing "x" keeps the text's own trailing line feeds through the command substitution.
text=$(printf '%s' "$1" | base64 -d 2>/dev/null && echo x) || {
    echo "SetPolicyBanner.sh: the banner is not Base64 text" >&2
    exit 2
}
text=${text%x}

if [ -z "$text" ]; then
    rm -f "$keyfile" || exit 1
    if [ -e "$saved_issue" ]; then
        mv -f "$saved_issue" "$issue" || exit 1
    fi
    if [ -d "$databases" ]; then
        dconf update "$databases" || exit 1
    fi
    echo "SetPolicyBanner.sh: banner removed"
    exit 0
fi

umask 022
mkdir -p "$databases/gdm.d" || exit 1
# The text as one GVariant string: backslashes and quotes escaped, line feeds as "\n".
quoted=$(printf '%s' "$text" | sed -e 's/\\/\\\\/g' -e "s/'/\\\\'/g" |
    awk '{ out = (NR == 1) ? $0 : out "\\n" $0 } END { printf "%s", out }')
{
    echo "[org/gnome/login-screen]"
    echo "banner-message-enable=true"
    printf "banner-message-text='%s'\n" "$quoted"
} >"$keyfile.tmp" && mv -f "$keyfile.tmp" "$keyfile" || exit 1

if [ -e "$issue" ] && [ ! -e "$saved_issue" ]; then
    cp -p "$issue" "$saved_issue" || exit 1
fi
printf '%s\n' "$text" >"$issue.tmp" && mv -f "$issue.tmp" "$issue" || exit 1

dconf update "$databases" || exit 1
echo "SetPolicyBanner.sh: banner set"
