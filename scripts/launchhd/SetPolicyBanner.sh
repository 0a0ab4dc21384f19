#!/bin/sh
# Sets the banner of the login screen, or removes it when the text is empty:
#   SetPolicyBanner.sh BASE64-TEXT
# Debian's gdm3 reads the greeter's settings from a database that its generate-config compiles,
# at each start of the display manager, from the keyfiles of /usr/share/gdm/dconf: the banner is a
# keyfile there, sorted after Debian's own settings so that it wins. Remote logins show
# /etc/issue.net, whose earlier content is kept aside and put back on removal.
# All or nothing: a text that is not UTF-8, a keyfile that does not compile or a missing tool or
# greeter configuration fail before anything is changed, and a later failing step undoes the
# earlier ones.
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
[ "$root" = "/" ] && root=
greeter="$root/usr/share/gdm/dconf"
keyfile="$greeter/95-corvane-banner"
issue="$root/etc/issue.net"
saved_issue="$root/etc/issue.net.corvane-saved"

fail() {
    echo "SetPolicyBanner.sh: $*" >&2
    exit 1
}

for tool in base64 iconv dconf mktemp; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing: nothing was changed"
done
[ -d "$greeter" ] || fail "the login screen's configuration ($greeter, of gdm3) is missing: nothing was changed"

# A trailing "x" keeps the text's own trailing line feeds through the command substitution.
text=$(printf '%s' "$1" | base64 -d 2>/dev/null && echo x) || {
    echo "SetPolicyBanner.sh: the banner is not Base64 text" >&2
    exit 2
}
text=${text%x}
if ! printf '%s' "$text" | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1; then
    echo "SetPolicyBanner.sh: the banner is not UTF-8 text: nothing was changed" >&2
    exit 2
fi

# Debian's greeter database is compiled now the way the display manager compiles it at its start,
# when this is the machine itself; under a root folder the next start does it.
recompile_greeter() {
    if [ -z "$root" ] && [ -x /usr/share/gdm/generate-config ]; then
        /usr/share/gdm/generate-config
    fi
}

work=$(mktemp -d) || fail "no temporary folder: nothing was changed"
trap 'rm -rf "$work"' EXIT

if [ -z "$text" ]; then
    if [ -e "$keyfile" ]; then
        mv -f "$keyfile" "$work/previous" || fail "the banner could not be removed"
        if ! recompile_greeter; then
            mv -f "$work/previous" "$keyfile"
            fail "the login screen's settings did not compile: the banner stays"
        fi
    fi
    if [ -e "$saved_issue" ]; then
        mv -f "$saved_issue" "$issue" || fail "$issue could not be put back"
    fi
    echo "SetPolicyBanner.sh: banner removed"
    exit 0
fi

umask 022
# The text as one GVariant string: backslashes and quotes escaped, line feeds as "\n".
quoted=$(printf '%s' "$text" | sed -e 's/\\/\\\\/g' -e "s/'/\\\\'/g" |
    awk '{ out = (NR == 1) ? $0 : out "\\n" $0 } END { printf "%s", out }')
mkdir "$work/check" || fail "no temporary folder: nothing was changed"
{
    echo "[org/gnome/login-screen]"
    echo "banner-message-enable=true"
    printf "banner-message-text='%s'\n" "$quoted"
} >"$work/check/95-corvane-banner" || fail "the banner could not be written: nothing was changed"
# A keyfile that dconf cannot compile would break every later compile of the greeter's settings.
dconf compile "$work/check.db" "$work/check" >/dev/null 2>&1 ||
    fail "the banner does not compile as a dconf keyfile: nothing was changed"
printf '%s\n' "$text" >"$work/issue.net" || fail "the banner could not be written: nothing was changed"

if ! { cp "$work/check/95-corvane-banner" "$keyfile.tmp" && chmod 0644 "$keyfile.tmp"; }; then
    rm -f "$keyfile.tmp"
    fail "$keyfile could not be written: nothing was changed"
fi
had_keyfile=false
if [ -e "$keyfile" ]; then
    cp -p "$keyfile" "$work/previous" || {
        rm -f "$keyfile.tmp"
        fail "$keyfile could not be kept aside: nothing was changed"
    }
    had_keyfile=true
fi
undo_keyfile() {
    if $had_keyfile; then
        mv -f "$work/previous" "$keyfile"
    else
        rm -f "$keyfile"
    fi
}
mv -f "$keyfile.tmp" "$keyfile" || {
    rm -f "$keyfile.tmp"
    fail "$keyfile could not be written: nothing was changed"
}

had_issue=false
if [ -e "$issue" ]; then
    cp -p "$issue" "$work/issue.previous" || {
        undo_keyfile
        fail "$issue could not be kept aside: nothing was changed"
    }
    had_issue=true
fi
saved_now=false
if $had_issue && [ ! -e "$saved_issue" ]; then
    cp -p "$issue" "$saved_issue" || {
        undo_keyfile
        fail "$issue could not be kept aside: nothing was changed"
    }
    saved_now=true
fi
undo_issue() {
    if $had_issue; then
        mv -f "$work/issue.previous" "$issue"
    else
        rm -f "$issue"
    fi
    if $saved_now; then
        rm -f "$saved_issue"
    fi
}
if ! { cp "$work/issue.net" "$issue.tmp" && chmod 0644 "$issue.tmp" && mv -f "$issue.tmp" "$issue"; }; then
    rm -f "$issue.tmp"
    undo_issue
    undo_keyfile
    fail "$issue could not be written: nothing was changed"
fi

if ! recompile_greeter; then
    undo_issue
    undo_keyfile
    recompile_greeter
    fail "the login screen's settings did not compile: nothing was changed"
fi
echo "SetPolicyBanner.sh: banner set"
