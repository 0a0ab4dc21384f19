#include "shared/Utf8.h"

namespace corvane::utf8 {

namespace {

constexpr int kInvalid = 0;
constexpr int kCutOff = -1;

// The length of the character that starts at `at`, kInvalid, or kCutOff when it is valid so far
// but the bytes end before it does.
int characterAt(std::string_view bytes, std::size_t at) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) {
        return 1;
    }
    int length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead == 0xE0) {
        length = 3;
        low = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
        length = 3;
    } else if (lead == 0xED) {
        length = 3;
        high = 0x9F;
    } else if (lead == 0xF0) {
        length = 4;
        low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        length = 4;
    } else if (lead == 0xF4) {
        length = 4;
        high = 0x8F;
    } else {
        return kInvalid;
    }
    for (int offset = 1; offset < length; ++offset) {
        if (at + offset >= bytes.size()) {
            return kCutOff;
        }
        const auto next = static_cast<unsigned char>(bytes[at + offset]);
        const unsigned char min = offset == 1 ? low : 0x80;
        const unsigned char max = offset == 1 ? high : 0xBF;
        if (next < min || next > max) {
            return kInvalid;
        }
    }
    return length;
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

}  // namespace corvane::utf8
