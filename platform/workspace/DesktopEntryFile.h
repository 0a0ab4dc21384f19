#pragma once

#include <optional>
#include <string>
#include <string_view>

// The two file formats an application scan reads, each in one pass over text that anyone may
// have written: a desktop entry (freedesktop.org "Desktop Entry") and an application's metadata
// (AppStream XML). Only what the list needs is kept, each text made plain (plainText) and cut to
// limits::kDesktopEntryNameMaxBytes.
namespace corvane::workspace {

struct DesktopEntryFacts {
    std::string name;  // "Name", the untranslated one, escapes resolved; "" when there is none
    // Its type is "Application", it can be started (an "Exec" key, or D-Bus activation), and it
    // is neither hidden nor kept out of menus ("Hidden", "NoDisplay").
    bool startable = false;
};

// The keys of the "[Desktop Entry]" group of `text`; translated keys ("Name[de]") and other
// groups are left out, and of a key given twice the first counts.
DesktopEntryFacts readDesktopEntry(std::string_view text);

// The version of the first "<release>" of metadata `text`, the newest by convention; none when
// it has none.
std::optional<std::string> firstReleaseVersion(std::string_view text);

// `text` without blanks, tabs and carriage returns at either end.
std::string_view trimmed(std::string_view text);

// `text` as a name may be shown and stored: valid UTF-8 (a byte that begins no character, as the
// C library's UTF-8 decoding takes it, becomes U+FFFD) without control characters (C0, DEL, C1,
// which are dropped): an entry's author decides its bytes, and a line feed or an escape sequence
// would change a log line or a terminal.
std::string plainText(std::string_view text);

// `text` cut to at most `maxBytes`, never inside a UTF-8 character.
std::string cutToBytes(std::string text, std::size_t maxBytes);

}  // namespace corvane::workspace
