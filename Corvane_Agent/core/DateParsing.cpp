#include "Corvane_Agent/core/DateParsing.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdint>

#include "platform/datetime/DateFormatter.h"

namespace corvane::DateParsing {

namespace {

// The internet date-time form comes first: "XXX" reads "Z" as well as "+01:00".
constexpr std::array<const char*, 12> kDatePatterns = {
    "yyyy-MM-dd'T'HH:mm:ssXXX",
    "yyyy-MM-dd'T'HH:mm:ss.SSSZ",
    "yyyy-MM-dd'T'HH:mm:ssZ",
    "yyyy-MM-dd'T'HH:mm:ss",
    "MM/dd/yyyy HH:mm:ss",
    "yyyy-MM-dd HH:mm:ss",
    "yyyy-MM-dd",
    "MM/dd/yyyy",
    "dd/MM/yyyy",
    "yyyy/MM/dd",
    "EEE, dd MMM yyyy HH:mm:ss Z",
    "EEE, dd MMM yyyy HH:mm:ss",
};

icu::UnicodeString trimmedOfWhiteSpace(const icu::UnicodeString& text) {
    int32_t start = 0;
    int32_t end = text.length();
    while (start < end && u_isUWhiteSpace(text.char32At(start))) {
        start = text.moveIndex32(start, 1);
    }
    while (end > start) {
        const int32_t previous = text.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(text.char32At(previous))) {
            break;
        }
        end = previous;
    }
    return icu::UnicodeString(text, start, end - start);
}

int base64Value(char16_t c) {
    if (c >= u'A' && c <= u'Z') {
        return c - u'A';
    }
    if (c >= u'a' && c <= u'z') {
        return c - u'a' + 26;
    }
    if (c >= u'0' && c <= u'9') {
        return c - u'0' + 52;
    }
    if (c == u'+') {
        return 62;
    }
    if (c == u'/') {
        return 63;
    }
    return -1;
}

// Characters outside the alphabet are skipped; "=" may only end the text (at most two of them),
// and alphabet characters plus padding must come in groups of four.
std::optional<std::string> decodeBase64IgnoringUnknown(const icu::UnicodeString& text) {
    std::string bytes;
    uint32_t accumulator = 0;
    int bits = 0;
    std::size_t validCount = 0;
    std::size_t paddingCount = 0;
    for (int32_t i = 0; i < text.length(); ++i) {
        const char16_t c = text.charAt(i);
        if (c == u'=') {
            ++paddingCount;
            continue;
        }
        const int value = base64Value(c);
        if (value < 0) {
            continue;
        }
        if (paddingCount > 0) {
            return std::nullopt;
        }
        ++validCount;
        accumulator = (accumulator << 6) | static_cast<uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((accumulator >> bits) & 0xFF);
        }
    }
    if (paddingCount > 2 || (validCount + paddingCount) % 4 != 0) {
        return std::nullopt;
    }
    return bytes;
}

bool isValidUTF8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        uint32_t codePoint = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            codePoint = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            codePoint = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            codePoint = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > bytes.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto continuation = static_cast<unsigned char>(bytes[i + k]);
            if ((continuation & 0xC0) != 0x80) {
                return false;
            }
            codePoint = (codePoint << 6) | (continuation & 0x3F);
        }
        const bool overlong =
            (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
        const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
        if (overlong || surrogate || codePoint > 0x10FFFF) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string latin1ToUTF8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        if (value < 0x80) {
            text += byte;
        } else {
            text += static_cast<char>(0xC0 | (value >> 6));
            text += static_cast<char>(0x80 | (value & 0x3F));
        }
    }
    return text;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> parseLenientDate(std::string_view text) {
    for (const char* pattern : kDatePatterns) {
        const DateFormatter formatter(pattern, "en_US_POSIX", "GMT");
        if (const auto date = formatter.parse(text)) {
            return date;
        }
    }
    return std::nullopt;
}

std::optional<std::string> decodeBase64URLBytes(std::string_view text) {
    auto base64 = trimmedOfWhiteSpace(icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))));
    base64.findAndReplace(u"-", u"+");
    base64.findAndReplace(u"_", u"/");
    while (base64.countChar32() % 4 != 0) {
        base64.append(u'=');
    }
    return decodeBase64IgnoringUnknown(base64);
}

std::optional<std::string> decodeBase64URLString(std::string_view text) {
    auto bytes = decodeBase64URLBytes(text);
    if (!bytes) {
        return std::nullopt;
    }
    if (isValidUTF8(*bytes)) {
        return bytes;
    }
    return latin1ToUTF8(*bytes);
}

}  // namespace corvane::DateParsing
