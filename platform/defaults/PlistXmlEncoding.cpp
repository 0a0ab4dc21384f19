#include "platform/defaults/PlistXmlEncoding.h"

#include <array>
#include <cstdint>
#include <variant>

#include "platform/defaults/PlistReaders.h"

namespace corvane::detail {

namespace {

enum class Encoding { utf8, usAscii, latin1, utf16le, utf16be };

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string hexByte(unsigned value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {kDigits[(value >> 4) & 0xF], kDigits[value & 0xF]};
}

std::string codePointName(char32_t point) {
    std::string name = "U+";
    const int digits = point > 0xFFFF ? 6 : 4;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        name += "0123456789ABCDEF"[(point >> shift) & 0xF];
    }
    return name;
}

// The refusal of a character XML does not allow, or nothing.
std::optional<PlistRefusal> refusedCharacter(char32_t point) {
    if (isXmlCharacter(point)) {
        return std::nullopt;
    }
    if (point == 0) {
        return PlistRefusal{std::string(kNulInsideText)};
    }
    return malformedPlist("it holds the character " + codePointName(point) +
                          ", which XML does not allow");
}

// The value of the XML declaration's "encoding" at the start of `text`: nothing when there is no
// declaration or it names none.
std::variant<std::optional<std::string>, PlistRefusal> declaredEncoding(std::string_view text) {
    if (!text.starts_with("<?xml") || text.size() < 6 || !isSpace(text[5])) {
        return std::optional<std::string>();
    }
    const auto end = text.find("?>");
    if (end == std::string_view::npos) {
        return malformedPlist("its XML declaration is not closed");
    }
    std::string_view body = text.substr(5, end - 5);
    const auto skipSpace = [&body] {
        while (!body.empty() && isSpace(body.front())) {
            body.remove_prefix(1);
        }
    };
    std::optional<std::string> encoding;
    for (skipSpace(); !body.empty(); skipSpace()) {
        std::size_t nameLength = 0;
        while (nameLength < body.size() && ((body[nameLength] >= 'a' && body[nameLength] <= 'z') ||
                                            (body[nameLength] >= 'A' && body[nameLength] <= 'Z'))) {
            ++nameLength;
        }
        const std::string_view name = body.substr(0, nameLength);
        body.remove_prefix(nameLength);
        skipSpace();
        if (name.empty() || body.empty() || body.front() != '=') {
            return malformedPlist("its XML declaration is malformed");
        }
        body.remove_prefix(1);
        skipSpace();
        const auto close = body.empty() || (body.front() != '"' && body.front() != '\'')
                               ? std::string_view::npos
                               : body.find(body.front(), 1);
        if (close == std::string_view::npos) {
            return malformedPlist("its XML declaration is malformed");
        }
        if (name == "encoding") {
            encoding = std::string(body.substr(1, close - 1));
        }
        body.remove_prefix(close + 1);
    }
    return encoding;
}

}  // namespace

std::optional<PlistRefusal> checkXmlUtf8(std::string_view bytes) {
    const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = at + bytes.size();
    const auto* const start = at;
    while (at < end) {
        const unsigned lead = *at;
        if (lead >= 0x20 && lead < 0x80) {
            ++at;
            continue;
        }
        // Continuation bytes and the range of the first one, by lead byte.
        std::size_t tail = 0;
        unsigned low = 0x80;
        unsigned high = 0xBF;
        char32_t point = lead;
        if (lead < 0x80) {
            tail = 0;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            tail = 1;
            point = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            tail = 2;
            point = lead & 0x0F;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            tail = 3;
            point = lead & 0x07;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            tail = 4;  // no lead byte
        }
        bool valid = tail < 4 && static_cast<std::size_t>(end - at) > tail;
        for (std::size_t i = 1; valid && i <= tail; ++i) {
            const unsigned byte = at[i];
            valid = byte >= (i == 1 ? low : 0x80) && byte <= (i == 1 ? high : 0xBF);
            point = (point << 6) | (byte & 0x3F);
        }
        if (!valid) {
            return malformedPlist("it is not valid UTF-8 at byte " + std::to_string(at - start) +
                                  " (0x" + hexByte(lead) + ")");
        }
        if (auto refusal = refusedCharacter(point)) {
            return refusal;
        }
        at += 1 + tail;
    }
    return std::nullopt;
}

namespace {

// `bytes` of a one-byte encoding, each byte its code point, into `out` as UTF-8.
std::optional<PlistRefusal> decodeBytes(std::string_view bytes, Encoding encoding,
                                        std::string& out) {
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if (encoding == Encoding::usAscii && byte >= 0x80) {
            return malformedPlist("it declares US-ASCII but holds the byte 0x" + hexByte(byte) +
                                  " at byte " + std::to_string(at));
        }
        if (auto refusal = refusedCharacter(byte)) {
            return refusal;
        }
        appendUtf8(out, byte);
    }
    return std::nullopt;
}

std::optional<PlistRefusal> decodeUtf16(std::string_view bytes, bool littleEndian,
                                        std::string& out) {
    if (bytes.size() % 2 != 0) {
        return malformedPlist("it ends inside a UTF-16 unit");
    }
    const auto unit = [&](std::size_t i) -> char32_t {
        const auto first = static_cast<unsigned char>(bytes[2 * i]);
        const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
        return littleEndian ? (second << 8) | first : (first << 8) | second;
    };
    const std::size_t units = bytes.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        char32_t point = unit(i);
        if (point >= 0xD800 && point <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 &&
            unit(i + 1) <= 0xDFFF) {
            point = 0x10000 + ((point - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
            ++i;
        } else if (point >= 0xD800 && point <= 0xDFFF) {
            return malformedPlist("it is not valid UTF-16 at byte " + std::to_string(2 * i));
        }
        if (auto refusal = refusedCharacter(point)) {
            return refusal;
        }
        appendUtf8(out, point);
    }
    return std::nullopt;
}

std::optional<PlistRefusal> decodeUtf16Text(std::string_view bytes, bool littleEndian, bool mark,
                                            ReadBudget::Share& share, XmlText& text) {
    // Each two bytes make up to three.
    const std::size_t most = bytes.size() / 2 * 3;
    if (!share.take(most)) {
        return PlistRefusal{plistReadTooLargeText(share.budgetBytes())};
    }
    text.decoded.reserve(most);
    if (auto refusal = decodeUtf16(bytes, littleEndian, text.decoded)) {
        return refusal;
    }
    auto declared = declaredEncoding(text.decoded);
    if (auto* refusal = std::get_if<PlistRefusal>(&declared)) {
        return std::move(*refusal);
    }
    const auto& name = std::get<std::optional<std::string>>(declared);
    const std::string lower = name ? lowered(*name) : "";
    const bool agrees =
        name ? lower == "utf-16" || lower == (littleEndian ? "utf-16le" : "utf-16be") : mark;
    if (!agrees) {
        return malformedPlist(name ? "it declares the encoding \"" + *name +
                                         "\" but is written in UTF-16"
                                   : "it is written in UTF-16 without a byte-order mark");
    }
    text.utf8 = text.decoded;
    return std::nullopt;
}

}  // namespace

bool isXmlCharacter(char32_t point) {
    return point == 0x9 || point == 0xA || point == 0xD || (point >= 0x20 && point <= 0xD7FF) ||
           (point >= 0xE000 && point <= 0xFFFD) || (point >= 0x10000 && point <= 0x10FFFF);
}

std::optional<PlistRefusal> decodeXmlText(std::string_view bytes, ReadBudget::Share& share,
                                          XmlText& text) {
    if (bytes.starts_with("\xFE\xFF") || bytes.starts_with("\xFF\xFE")) {
        return decodeUtf16Text(bytes.substr(2), bytes.front() == '\xFF', true, share, text);
    }
    using namespace std::string_view_literals;
    if (bytes.starts_with("\0<\0?"sv) || bytes.starts_with("<\0?\0"sv)) {
        return decodeUtf16Text(bytes, bytes.front() == '<', false, share, text);
    }
    const bool utf8Mark = bytes.starts_with("\xEF\xBB\xBF");
    if (utf8Mark) {
        bytes.remove_prefix(3);
    }
    auto declared = declaredEncoding(bytes);
    if (auto* refusal = std::get_if<PlistRefusal>(&declared)) {
        return std::move(*refusal);
    }
    const auto& name = std::get<std::optional<std::string>>(declared);
    const std::string lower = name ? lowered(*name) : "utf-8";
    if (lower == "utf-8") {
        text.utf8 = bytes;
        return checkXmlUtf8(bytes);
    }
    Encoding encoding = Encoding::utf8;
    if (lower == "us-ascii" || lower == "ascii") {
        encoding = Encoding::usAscii;
    } else if (lower == "iso-8859-1" || lower == "iso_8859-1" || lower == "latin1") {
        encoding = Encoding::latin1;
    } else if (lower.starts_with("utf-16")) {
        return malformedPlist("it declares the encoding \"" + *name +
                              "\" but is not written in it");
    } else {
        return malformedPlist("it declares the encoding \"" + *name +
                              "\", which is not read (UTF-8, UTF-16, ISO-8859-1 and US-ASCII "
                              "are)");
    }
    if (utf8Mark) {
        return malformedPlist("it declares the encoding \"" + *name +
                              "\" but begins with a UTF-8 byte-order mark");
    }
    // Each byte makes up to two.
    if (!share.take(2 * bytes.size())) {
        return PlistRefusal{plistReadTooLargeText(share.budgetBytes())};
    }
    text.decoded.reserve(2 * bytes.size());
    if (auto refusal = decodeBytes(bytes, encoding, text.decoded)) {
        return refusal;
    }
    text.utf8 = text.decoded;
    return std::nullopt;
}

}  // namespace corvane::detail
