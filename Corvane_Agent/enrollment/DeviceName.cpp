#include "Corvane_Agent/enrollment/DeviceName.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>

#include "Corvane_Agent/core/Utility.h"

namespace corvane {

std::string_view displayTitle(SetDeviceNameOptions option) {
    switch (option) {
        case SetDeviceNameOptions::Manual:
            return "Enter Manually";
        case SetDeviceNameOptions::MAC:
            return "Use MAC Address";
        case SetDeviceNameOptions::SerialNumber:
            return "Use Serial Number";
    }
    return "";
}

namespace device_name {

namespace {

// White_Space covers blanks, tabs, line ends (LF to CR, NEL, LS, PS) and the Unicode spaces.
bool isWhiteSpaceOrLineEnd(UChar32 c) {
    return c >= 0 && u_isUWhiteSpace(c);
}

}  // namespace

std::string trimmed(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (!isWhiteSpaceOrLineEnd(c)) {
            break;
        }
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, begin, previous, c);
        if (!isWhiteSpaceOrLineEnd(c)) {
            break;
        }
        end = previous;
    }
    return std::string(
        text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

std::size_t userPerceivedLength(std::string_view utf8) {
    if (utf8.empty()) {
        return 0;
    }
    UErrorCode status = U_ZERO_ERROR;
    UText* text = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !characters) {
        utext_close(text);
        // Without ICU's data no name can be measured; its byte count is never below the truth.
        return utf8.size();
    }
    characters->setText(text, status);
    std::size_t count = 0;
    characters->first();
    while (characters->next() != icu::BreakIterator::DONE) {
        ++count;
    }
    characters.reset();
    utext_close(text);
    return count;
}

TypedNameCheck checkTypedName(std::string_view text) {
    TypedNameCheck check{trimmed(text), std::nullopt};
    if (Utility::containsHTMLTags(check.name)) {
        check.refusal = kHtmlTagsRefusal;
    } else if (check.name.empty()) {
        check.refusal = kEmptyRefusal;
    } else if (userPerceivedLength(check.name) > kMaxLength) {
        check.refusal = kTooLongRefusal;
    }
    return check;
}

}  // namespace device_name

}  // namespace corvane
