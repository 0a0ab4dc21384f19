#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/defaults/PlistBounds.h"
#include "platform/defaults/PlistReadBudget.h"

// The two forms of a property list from anywhere, each read by code of ours that builds the
// agent's value tree itself and counts levels, values and bytes of text as it builds them
// (PlistTally): no other parser's tree of outside bytes is walked or freed by recursion. Both take
// time linear in the bytes and what they build.
namespace corvane::detail {

// Dates in both forms count from 2001-01-01 00:00:00 UTC.
inline constexpr std::chrono::sys_seconds kPlistReferenceDate{std::chrono::seconds(978307200)};

// The dates read and written, in both forms: the years 1 to 9999 that the XML form's four digits
// hold. The binary form's seconds could say more, but nothing read could then be written back.
inline constexpr PlistDate kEarliestPlistDate{
    std::chrono::sys_days(std::chrono::year(1) / std::chrono::January / 1)};
inline constexpr PlistDate kLatestPlistDate{
    std::chrono::sys_days(std::chrono::year(9999) / std::chrono::December / 31) +
    std::chrono::days(1) - std::chrono::microseconds(1)};

inline bool isWithinPlistDates(PlistDate date) {
    return date >= kEarliestPlistDate && date <= kLatestPlistDate;
}

// The XML form, its text decoded and checked (PlistXmlEncoding.h), parsed by pugixml (which
// neither recurses nor decodes anything but the five predefined entities and character
// references, in one pass) into a document whose memory is taken from `share`, then built from
// that document with a stack of ours. Text outside the one top element or beside the one value
// inside <plist> is refused, as is text inside <true/> and <false/>.
PlistReading readXmlPlist(std::string_view bytes, ReadBudget::Share& share);

// The binary form ("bplist00"), objects read where the offset table puts them; an object used
// from several places is built once per use and counted so; an object inside itself is refused.
PlistReading readBinaryPlist(std::string_view bytes);

// An array or dictionary being built, and the key its next value goes under.
struct OpenContainer {
    PlistValue value;
    std::optional<std::string> key;
};

// `reading` into `container` when it is a value (a key given twice keeps its last value); the
// refusal otherwise.
inline std::optional<PlistRefusal> placeInto(OpenContainer& container, PlistReading reading) {
    if (auto* refusal = std::get_if<PlistRefusal>(&reading)) {
        return std::move(*refusal);
    }
    auto& item = std::get<PlistValue>(reading);
    if (auto* items = container.value.getIf<PlistArray>()) {
        items->push_back(std::move(item));
    } else {
        container.value.getIf<PlistDictionary>()->insert_or_assign(*std::move(container.key),
                                                                   std::move(item));
        container.key.reset();
    }
    return std::nullopt;
}

// Closes the innermost of `frames` (each an OpenContainer) into the one around it; the whole
// tree when it was the outermost.
template <typename Frame>
std::optional<PlistValue> closeInnermost(std::vector<Frame>& frames) {
    PlistValue done = std::move(frames.back().value);
    frames.pop_back();
    if (frames.empty()) {
        return done;
    }
    (void)placeInto(frames.back(), std::move(done));
    return std::nullopt;
}

// `point` (at most U+10FFFF) appended to `out` in UTF-8.
inline void appendUtf8(std::string& out, std::uint32_t point) {
    if (point < 0x80) {
        out += static_cast<char>(point);
        return;
    }
    const int tail = point < 0x800 ? 1 : point < 0x10000 ? 2 : 3;
    static constexpr unsigned char kLead[] = {0, 0xC0, 0xE0, 0xF0};
    out += static_cast<char>(kLead[tail] | (point >> (6 * tail)));
    for (int shift = 6 * (tail - 1); shift >= 0; shift -= 6) {
        out += static_cast<char>(0x80 | ((point >> shift) & 0x3F));
    }
}

}  // namespace corvane::detail
