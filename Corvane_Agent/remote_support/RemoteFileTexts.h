#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Text pieces of the file commands: zero-padded numbers and lengths counted in characters (the
// code points of UTF-8 text). Pure; any thread.
namespace corvane::remote_support::file_texts {

// Decimal, zero-padded to at least `width` digits ("%05d"); a negative number keeps its sign.
inline std::string padded(std::int64_t number, std::size_t width) {
    std::string digits = std::to_string(number < 0 ? -number : number);
    if (digits.size() < width) {
        digits.insert(0, width - digits.size(), '0');
    }
    return number < 0 ? "-" + digits : digits;
}

// Code points; a byte that continues no character counts as one.
inline std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

// The byte offset of character `index` (the text's size when it has fewer characters).
inline std::size_t byteOffset(std::string_view text, std::size_t index) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == index) {
                return i;
            }
            ++seen;
        }
    }
    return text.size();
}

// Characters [from, from + count) of the text, as far as it reaches.
inline std::string characters(std::string_view text, std::size_t from, std::size_t count) {
    const std::size_t start = byteOffset(text, from);
    const std::size_t end = byteOffset(text, from + count);
    return std::string(text.substr(start, end - start));
}

inline std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

}  // namespace corvane::remote_support::file_texts
