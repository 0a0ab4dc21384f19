#include "Corvane_Agent/core/Encoding.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace corvane {
namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBase32HexAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
constexpr char kPad = '=';
constexpr signed char kNotInAlphabet = -1;

constexpr std::array<signed char, 256> makeBase64Table() {
    std::array<signed char, 256> table{};
    table.fill(kNotInAlphabet);
    for (std::size_t i = 0; i < kBase64Alphabet.size(); ++i) {
        table[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<signed char>(i);
    }
    return table;
}

constexpr std::array<signed char, 256> kBase64Values = makeBase64Table();

// Number of "=" at the end of a text that passes the strict checks, or nullopt.
std::optional<std::size_t> strictPadding(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::size_t padding = 0;
    while (padding < text.size() && text[text.size() - 1 - padding] == kPad) {
        ++padding;
    }
    if (padding > 2) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        if (kBase64Values[static_cast<unsigned char>(text[i])] == kNotInAlphabet) {
            return std::nullopt;
        }
    }
    return padding;
}

}  // namespace

std::string base64Encode(std::span<const unsigned char> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kBase64Alphabet[(group >> 18) & 0x3f];
        out += kBase64Alphabet[(group >> 12) & 0x3f];
        out += kBase64Alphabet[(group >> 6) & 0x3f];
        out += kBase64Alphabet[group & 0x3f];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t group = bytes[i] << 16;
        if (rest == 2) {
            group |= bytes[i + 1] << 8;
        }
        out += kBase64Alphabet[(group >> 18) & 0x3f];
        out += kBase64Alphabet[(group >> 12) & 0x3f];
        out += rest == 2 ? kBase64Alphabet[(group >> 6) & 0x3f] : kPad;
        out += kPad;
    }
    return out;
}

std::string base64Encode(std::string_view bytes) {
    return base64Encode(
        std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<unsigned char>> base64Decode(std::string_view text) {
    const std::optional<std::size_t> padding = strictPadding(text);
    if (!padding) {
        return std::nullopt;
    }
    std::vector<unsigned char> out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int bitCount = 0;
    for (const char c : text.substr(0, text.size() - *padding)) {
        bits =
            (bits << 6) | static_cast<std::uint32_t>(kBase64Values[static_cast<unsigned char>(c)]);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            out.push_back(static_cast<unsigned char>(bits >> bitCount));
        }
    }
    return out;
}

bool isStrictBase64(std::string_view text) {
    return strictPadding(text).has_value();
}

std::string base32HexEncode(std::span<const unsigned char> bytes) {
    std::string out;
    out.reserve((bytes.size() + 4) / 5 * 8);
    for (std::size_t i = 0; i < bytes.size(); i += 5) {
        const std::size_t count = std::min<std::size_t>(5, bytes.size() - i);
        std::uint64_t group = 0;
        for (std::size_t j = 0; j < 5; ++j) {
            group = (group << 8) | (j < count ? bytes[i + j] : 0);
        }
        // Characters that carry at least one input bit; the rest of the 8 are padding.
        const std::size_t used = (count * 8 + 4) / 5;
        for (std::size_t k = 0; k < 8; ++k) {
            out += k < used ? kBase32HexAlphabet[(group >> (35 - 5 * k)) & 0x1f] : kPad;
        }
    }
    return out;
}

namespace {

bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

}  // namespace

bool isValidUtf8(std::span<const unsigned char> bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Text is mostly ASCII and may be large (a command's whole output): eight bytes at a time
        // up to the next byte above 0x7F.
        for (std::uint64_t word = 0; bytes.size() - i >= sizeof word; i += sizeof word) {
            std::memcpy(&word, bytes.data() + i, sizeof word);
            if ((word & 0x8080808080808080ULL) != 0) {
                break;
            }
        }
        if (i == bytes.size()) {
            break;
        }
        const unsigned char lead = bytes[i];
        std::size_t length = 0;
        char32_t codePoint = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            codePoint = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            codePoint = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            codePoint = lead & 0x07;
        } else {
            return false;
        }
        if (bytes.size() - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if (!isContinuation(bytes[i + k])) {
                return false;
            }
            codePoint = (codePoint << 6) | (bytes[i + k] & 0x3F);
        }
        constexpr char32_t kSmallestOfLength[] = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < kSmallestOfLength[length] || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

bool isValidUtf8(std::string_view text) {
    return isValidUtf8(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

}  // namespace corvane
