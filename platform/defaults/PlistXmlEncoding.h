#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/defaults/PlistBounds.h"
#include "platform/defaults/PlistReadBudget.h"

// The text of an XML document as the XML specification has a processor find it: UTF-16 by its
// byte-order mark (or by "<?" in two-byte units), otherwise the encoding its declaration names,
// UTF-8 when it names none. UTF-8, UTF-16 (LE, BE), ISO-8859-1 and US-ASCII are read; a declared
// encoding that is none of these, or that the bytes contradict, is refused with its name. Every
// character must be one that XML allows (U+0000 is refused as a NUL inside a text), and every
// byte sequence valid in its encoding.
namespace corvane::detail {

struct XmlText {
    std::string decoded;    // the text, when it had to be decoded from another encoding
    std::string_view utf8;  // the UTF-8 text without byte-order mark: in the bytes or in `decoded`
};

// `bytes` as UTF-8 into `text`, the decoded copy taken from `share`; the refusal otherwise.
std::optional<PlistRefusal> decodeXmlText(std::string_view bytes, ReadBudget::Share& share,
                                          XmlText& text);

// Whether `point` is a character that XML allows.
bool isXmlCharacter(char32_t point);

// Checks that `text` is UTF-8 of characters that XML allows; the refusal otherwise.
std::optional<PlistRefusal> checkXmlUtf8(std::string_view text);

}  // namespace corvane::detail
