#!/bin/sh
# Sets the banner of the login screen from Base64 text on standard input (one line), or removes
# it when that text is empty (or holds nothing but line ends) or with --remove:
#   SetPolicyBanner.sh -
#   SetPolicyBanner.sh --remove
# The text comes on standard input so that no argument length limit bounds the banner; the script
# bounds it (max_text_bytes) and takes time in proportion to it.
# Debian's gdm3 reads the greeter's settings from a database that its generate-config compiles,
# at each start of the display manager, from the keyfiles of /usr/share/gdm/dconf: the banner is a
# keyfile there, sorted after Debian's own settings so that it wins. Remote logins show
# /etc/issue.net, without control characters (which a terminal would obey), ending in one line
# feed; what was there before is kept aside as it was (a link as a link), or the fact that there
# was none, and it is put back, or removed, on removal. The
# keyfile that earlier versions wrote to /etc/dconf/db/gdm.d is taken away at any run.
# All or nothing: a text that is not UTF-8, a keyfile that does not compile or a missing tool or
# greeter configuration fail before anything is changed, and a later failing step undoes the
# earlier ones. Nothing is written into the compiled folder but the finished keyfile, by a rename,
# so that a run killed half-way leaves no banner behind that removal would not find; a run ended
# by a signal takes its temporary folder with it.
set -u

# 1 MiB of text, and its Base64 form.
max_text_bytes=1048576
# shellcheck disable=SC2017 # whole groups of three bytes, rounded up
max_encoded_bytes=$(((max_text_bytes + 2) / 3 * 4))

usage() {
    echo "usage: SetPolicyBanner.sh - (Base64 text on standard input) | --remove" >&2
    exit 2
}
not_base64() {
    echo "SetPolicyBanner.sh: the banner is not Base64 text" >&2
    exit 2
}
too_large() {
    echo "SetPolicyBanner.sh: the banner is larger than $max_text_bytes bytes: nothing was changed" >&2
    exit 2
}
[ "$#" -eq 1 ] || usage
case "$1" in
    -) ;;
    --remove) ;;
    *) usage ;;
esac

root=${CORVANE_ROOT:-}
[ "$root" = "/" ] && root=
greeter="$root/usr/share/gdm/dconf"
keyfile="$greeter/95-corvane-banner"
new_keyfile="$root/usr/share/gdm/.95-corvane-banner.new"
issue="$root/etc/issue.net"
saved_issue="$root/etc/issue.net.corvane-saved"
made_issue="$root/etc/issue.net.corvane-made"
legacy_databases="$root/etc/dconf/db"
legacy_keyfile="$legacy_databases/gdm.d/01-corvane-banner"

fail() {
    echo "SetPolicyBanner.sh: $*" >&2
    exit 1
}

for tool in base64 mktemp head wc tr; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing: nothing was changed"
done
work=$(mktemp -d) || fail "no temporary folder: nothing was changed"
trap 'rm -rf "$work"' EXIT
# A signal ends the run through its exit, so that the folder goes too.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

encoded=
if [ "$1" = - ]; then
    # At most the longest line allowed, its line feed and one byte more, which tells a longer one.
    head -c "$((max_encoded_bytes + 2))" >"$work/input" || not_base64
    [ -s "$work/input" ] || not_base64
    encoded=$(head -n 1 "$work/input")
    [ "${#encoded}" -le "$max_encoded_bytes" ] || too_large
fi
case "$encoded" in
    *[!A-Za-z0-9+/=]*) not_base64 ;;
esac
rm -f "$new_keyfile"

printf '%s' "$encoded" | base64 -d >"$work/text" 2>/dev/null || not_base64
[ "$(wc -c <"$work/text")" -le "$max_text_bytes" ] || too_large

# Debian's greeter database is compiled now the way the display manager compiles it at its start,
# when this is the machine itself; under a root folder the next start does it.
recompile_greeter() {
    if [ -z "$root" ] && [ -x /usr/share/gdm/generate-config ]; then
        /usr/share/gdm/generate-config
    fi
}

# The earlier versions' keyfile, and the database and folder they made for it when nothing else
# is in them.
forget_legacy_banner() {
    [ -e "$legacy_keyfile" ] || return 0
    rm -f "$legacy_keyfile" || fail "$legacy_keyfile could not be removed"
    if rmdir "$legacy_databases/gdm.d" 2>/dev/null; then
        rm -f "$legacy_databases/gdm" || fail "$legacy_databases/gdm could not be removed"
    elif command -v dconf >/dev/null 2>&1; then
        dconf update "$legacy_databases" || fail "$legacy_databases did not compile"
    fi
}

# Whether a path names anything, a dangling link included.
present() {
    [ -e "$1" ] || [ -L "$1" ]
}

if [ "$(LC_ALL=C tr -d '\r\n' <"$work/text" | head -c 1 | wc -c)" -eq 0 ]; then
    if [ -e "$keyfile" ]; then
        mv -f "$keyfile" "$work/previous" || fail "the banner could not be removed"
        if ! recompile_greeter; then
            mv -f "$work/previous" "$keyfile"
            fail "the login screen's settings did not compile: the banner stays"
        fi
    fi
    if present "$saved_issue"; then
        mv -f "$saved_issue" "$issue" || fail "$issue could not be put back"
    elif [ -e "$made_issue" ]; then
        rm -f "$issue" || fail "$issue could not be removed"
    fi
    rm -f "$made_issue" || fail "$made_issue could not be removed"
    forget_legacy_banner
    echo "SetPolicyBanner.sh: banner removed"
    exit 0
fi

for tool in cat iconv od tail dconf; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing: nothing was changed"
done
[ -d "$greeter" ] || fail "the login screen's configuration ($greeter, of gdm3) is missing: nothing was changed"

# UTF-8 of characters only: no NUL, surrogate, non-character or code point past U+10FFFF, any of
# which dconf cannot hold. Each code point is compared as 8 hexadecimal digits.
if ! iconv -f UTF-8 -t UTF-32LE "$work/text" >"$work/text.utf32" 2>/dev/null ||
    ! od -An -v -tx4 --endian=little "$work/text.utf32" | tr -s ' ' '\n' | awk '
        $1 == "" { next }
        { c = "x" $1 }
        c == "x00000000" || c > "x0010ffff" || (c >= "x0000d800" && c <= "x0000dfff") ||
            (c >= "x0000fdd0" && c <= "x0000fdef") || c ~ /ff(fe|ff)$/ { bad = 1; exit }
        END { exit bad }'; then
    echo "SetPolicyBanner.sh: the banner is not UTF-8 text: nothing was changed" >&2
    exit 2
fi

umask 022
mkdir "$work/check" || fail "no temporary folder: nothing was changed"
# The text as one GVariant string on one keyfile line: backslashes and quotes escaped, carriage
# returns as "\r" and line feeds as "\n". Each line is written as it is read (a final "x" keeps a
# last line feed a line of its own), so the time grows with the text's length only.
{
    echo "[org/gnome/login-screen]"
    echo "banner-message-enable=true"
    printf "banner-message-text='"
    { cat "$work/text" && printf x; } |
        LC_ALL=C sed -e 's/\\/\\\\/g' -e "s/'/\\\\'/g" -e 's/\r/\\r/g' |
        LC_ALL=C awk '
            NR > 1 { printf "%s\\n", line }
            { line = $0 }
            END { printf "%s", substr(line, 1, length(line) - 1) }'
    printf "'\n"
} >"$work/check/95-corvane-banner" || fail "the banner could not be written: nothing was changed"
# A keyfile that dconf cannot compile would break every later compile of the greeter's settings.
dconf compile "$work/check.db" "$work/check" >/dev/null 2>&1 ||
    fail "the banner does not compile as a dconf keyfile: nothing was changed"
# Remote logins get the text without control characters other than the tab and the line feed:
# C0 and DEL are single bytes, C1 the two bytes of U+0080 to U+009F.
# One line feed ends it, the text's own or one added.
{ LC_ALL=C tr -d '\001-\010\013-\037\177' <"$work/text" | LC_ALL=C sed 's/\xc2[\x80-\x9f]//g' &&
    if [ "$(tail -c 1 "$work/text" | od -An -tx1)" != " 0a" ]; then echo; fi; } >"$work/issue.net" ||
    fail "the banner could not be written: nothing was changed"

forget_legacy_banner
if ! { cp "$work/check/95-corvane-banner" "$new_keyfile" && chmod 0644 "$new_keyfile"; }; then
    rm -f "$new_keyfile"
    fail "$keyfile could not be written: nothing was changed"
fi
had_keyfile=false
if [ -e "$keyfile" ]; then
    cp -p "$keyfile" "$work/previous" || {
        rm -f "$new_keyfile"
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
mv -f "$new_keyfile" "$keyfile" || {
    rm -f "$new_keyfile"
    fail "$keyfile could not be written: nothing was changed"
}

# Copies keep a link a link, and a file's mode, owner and times.
had_issue=false
if present "$issue"; then
    cp -P -p "$issue" "$work/issue.previous" || {
        undo_keyfile
        fail "$issue could not be kept aside: nothing was changed"
    }
    had_issue=true
fi
# What was there before the first banner is kept once: its content, or the fact that there was
# none.
kept_now=
if ! present "$saved_issue" && [ ! -e "$made_issue" ]; then
    if $had_issue; then
        kept_now=$saved_issue
        cp -P -p "$issue" "$saved_issue"
    else
        kept_now=$made_issue
        : >"$made_issue"
    fi || {
        rm -f "$kept_now"
        undo_keyfile
        fail "$issue could not be kept aside: nothing was changed"
    }
fi
undo_issue() {
    if $had_issue; then
        mv -f "$work/issue.previous" "$issue"
    else
        rm -f "$issue"
    fi
    if [ -n "$kept_now" ]; then
        rm -f "$kept_now"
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
