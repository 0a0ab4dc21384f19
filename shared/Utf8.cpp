#include "shared/Utf8.h"

namespace corvane::utf8 {

namespace {

constexpr int kInvalid = 0;
constexpr int kCutOff = -1;

// What a lead byte asks of the bytes after it: the character's length (0 for a byte that cannot
// begin one) and the range of the first continuation byte.
struct Lead {
    int length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
};

Lead leadOf(unsigned char lead) {
    if (lead < 0x80) {
        return {1};
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return {2};
    }
    if (lead == 0xE0) {
        return {3, 0xA0};
    }
    if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
        return {3};
    }
    if (lead == 0xED) {
        return {3, 0x80, 0x9F};
    }
    if (lead == 0xF0) {
        return {4, 0x90};
    }
    if (lead >= 0xF1 && lead <= 0xF3) {
        return {4};
    }
    if (lead == 0xF4) {
        return {4, 0x80, 0x8F};
    }
    return {};
}

// How many bytes from `at` on fit the character that `at` begins (at least 1): all of it when
// valid, else the longest valid beginning, which decoders replace as one unit.
int fittingBytes(std::string_view bytes, std::size_t at, const Lead& lead) {
    int offset = 1;
    while (offset < lead.length && at + offset < bytes.size()) {
        const auto next = static_cast<unsigned char>(bytes[at + offset]);
        const unsigned char min = offset == 1 ? lead.low : 0x80;
        const unsigned char max = offset == 1 ? lead.high : 0xBF;
        if (next < min || next > max) {
            break;
        }
        ++offset;
    }
    return offset;
}

// The length of the character that starts at `at`, kInvalid, or kCutOff when it is valid so far
// but the bytes end before it does.
int characterAt(std::string_view bytes, std::size_t at) {
    const Lead lead = leadOf(static_cast<unsigned char>(bytes[at]));
    if (lead.length == 0) {
        return kInvalid;
    }
    const int fitting = fittingBytes(bytes, at, lead);
    if (fitting == lead.length) {
        return lead.length;
    }
    return at + fitting == bytes.size() ? kCutOff : kInvalid;
}

}  // namespace

bool isValid(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (static_cast<unsigned char>(bytes[at]) < 0x80) {
            ++at;
            continue;
        }
        const int length = characterAt(bytes, at);
        if (length <= 0) {
            return false;
        }
        at += static_cast<std::size_t>(length);
    }
    return true;
}

std::size_t incompleteTail(std::string_view bytes) {
    for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const std::size_t at = bytes.size() - back;
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if ((byte & 0xC0) == 0x80) {
            continue;  // a continuation byte: the character starts further back
        }
        return characterAt(bytes, at) == kCutOff ? back : 0;
    }
    return 0;
}

std::string repaired(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const int length = characterAt(bytes, at);
        if (length > 0) {
            text.append(bytes.substr(at, static_cast<std::size_t>(length)));
            at += static_cast<std::size_t>(length);
            continue;
        }
        text += "\xEF\xBF\xBD";
        const Lead lead = leadOf(static_cast<unsigned char>(bytes[at]));
        at += lead.length == 0 ? 1 : static_cast<std::size_t>(fittingBytes(bytes, at, lead));
    }
    return text;
}

}  // namespace corvane::utf8
