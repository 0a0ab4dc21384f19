#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Byte-to-text codecs of RFC 4648. All functions are pure and safe to call from any thread.
namespace corvane {

// Standard alphabet, "=" padding, no line breaks.
std::string base64Encode(std::span<const unsigned char> bytes);
std::string base64Encode(std::string_view bytes);

// Strict decoding: the text must consist of the standard alphabet only, have a length that is a
// multiple of 4 and carry "=" only as one or two final characters. Blanks, line breaks and the
// URL-safe alphabet are refused. The empty text decodes to zero bytes.
std::optional<std::vector<unsigned char>> base64Decode(std::string_view text);

// Whether base64Decode would accept the text.
bool isStrictBase64(std::string_view text);

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::span<const unsigned char> bytes);
bool isValidUtf8(std::string_view text);

// Extended-hex alphabet ("0"-"9", "A"-"V"), most significant bits first, the last group padded
// with "=" to 8 characters. No bytes give the empty text.
std::string base32HexEncode(std::span<const unsigned char> bytes);

}  // namespace corvane
