#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane_Agent/core/SecretRedaction.h"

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

// The frame that ends an upload from the viewer that cannot go on: "FS:UE" + %05d(characters of
// the cause) + the cause. It stands where the progress frame would, so that the viewer is told
// rather than shown a percentage that never moves.
inline std::vector<std::uint8_t> uploadFailure(std::string_view cause) {
    return bytes("FS:UE" + padded(static_cast<std::int64_t>(characterCount(cause)), 5) +
                 std::string(cause));
}

// `text` with each of `paths` (and so every path inside them) written as "****": the paths of a
// viewer's or the server's request stay out of the log, while the rest of a failure's text (what
// went wrong) is kept.
inline std::string hidingPaths(std::string text, std::vector<std::filesystem::path> paths) {
    std::sort(paths.begin(), paths.end(),
              [](const auto& a, const auto& b) { return a.native().size() > b.native().size(); });
    for (const auto& path : paths) {
        const std::string& hidden = path.native();
        if (hidden.empty()) {
            continue;
        }
        for (auto at = text.find(hidden); at != std::string::npos;
             at = text.find(hidden, at + kRedactedSecret.size())) {
            text.replace(at, hidden.size(), kRedactedSecret);
        }
    }
    return text;
}

}  // namespace corvane::remote_support::file_texts
