#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/defaults/PlistReaders.h"

namespace corvane::detail {

namespace {

constexpr std::string_view kBinaryMagic = "bplist00";
constexpr std::size_t kTrailerBytes = 32;
// A date's seconds from 2001, to the microsecond nearest, when they fall within the dates read.
std::optional<PlistDate> dateOf(double seconds) {
    using std::chrono::duration;
    constexpr double kEarliest =
        duration<double>(kEarliestPlistDate - PlistDate(kPlistReferenceDate)).count();
    constexpr double kLatest =
        duration<double>(kLatestPlistDate - PlistDate(kPlistReferenceDate)).count();
    // Written so that NaN falls outside too.
    if (!(seconds >= kEarliest && seconds <= kLatest + 1)) {
        return std::nullopt;
    }
    const double whole = std::floor(seconds);
    const PlistDate date = PlistDate(kPlistReferenceDate) +
                           std::chrono::seconds(static_cast<std::int64_t>(whole)) +
                           std::chrono::microseconds(std::llround((seconds - whole) * 1e6));
    if (!isWithinPlistDates(date)) {
        return std::nullopt;
    }
    return date;
}

// The binary form: a header, the objects, a table of their offsets and a trailer that says where
// the table is and how wide its entries and the objects' references are.
class BinaryReader {
  public:
    explicit BinaryReader(std::string_view bytes) : bytes_(bytes) {}

    PlistReading read() {
        if (!readTrailer()) {
            return malformedPlist();
        }
        inside_.assign(static_cast<std::size_t>(objectCount_), false);
        if (auto refusal = tally_.value()) {
            return *std::move(refusal);
        }
        const auto top = objectAt(topObject_);
        if (!top) {
            return malformedPlist();
        }
        if (!isContainer(top->marker)) {
            return leaf(*top);
        }
        if (auto refusal = open(topObject_, *top)) {
            return *std::move(refusal);
        }
        for (;;) {
            Frame& frame = frames_.back();
            if (frame.index == frame.count) {
                inside_[static_cast<std::size_t>(frame.object)] = false;
                if (auto tree = closeInnermost(frames_)) {
                    return *std::move(tree);
                }
                continue;
            }
            const std::size_t entry = frame.index++;
            std::uint64_t valueObject = reference(frame, entry);
            if (frame.value.is<PlistDictionary>()) {
                if (auto refusal = tally_.value()) {
                    return *std::move(refusal);
                }
                const auto keyObject = objectAt(valueObject);
                if (!keyObject || !isText(keyObject->marker)) {
                    return malformedPlist("a dictionary key that is not a text");
                }
                auto key = text(*keyObject);
                if (auto* refusal = std::get_if<PlistRefusal>(&key)) {
                    return std::move(*refusal);
                }
                frame.key = std::get<std::string>(std::move(key));
                valueObject = reference(frame, frame.count + entry);
            }
            if (auto refusal = tally_.value()) {
                return *std::move(refusal);
            }
            const auto object = objectAt(valueObject);
            if (!object) {
                return malformedPlist();
            }
            if (isContainer(object->marker)) {
                if (auto refusal = open(valueObject, *object)) {
                    return *std::move(refusal);
                }
                continue;
            }
            if (auto refusal = placeInto(frame, leaf(*object))) {
                return *std::move(refusal);
            }
        }
    }

  private:
    // An object's marker and where the bytes after it start.
    struct Object {
        unsigned marker;
        std::size_t at;
    };
    struct Frame : OpenContainer {
        std::uint64_t object = 0;
        std::size_t references = 0;  // where the references start
        std::size_t count = 0;       // entries (pairs for a dictionary)
        std::size_t index = 0;
    };

    static bool isContainer(unsigned marker) {
        const unsigned kind = marker >> 4;
        return kind == 0xA || kind == 0xC || kind == 0xD;
    }
    static bool isText(unsigned marker) {
        const unsigned kind = marker >> 4;
        return kind == 0x5 || kind == 0x6 || kind == 0x7;
    }

    std::uint64_t number(std::size_t at, std::size_t width) const {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            value = (value << 8) | static_cast<unsigned char>(bytes_[at + i]);
        }
        return value;
    }

    bool readTrailer() {
        if (bytes_.size() < kBinaryMagic.size() + kTrailerBytes ||
            !bytes_.starts_with(kBinaryMagic)) {
            return false;
        }
        end_ = bytes_.size() - kTrailerBytes;
        offsetWidth_ = static_cast<unsigned char>(bytes_[end_ + 6]);
        referenceWidth_ = static_cast<unsigned char>(bytes_[end_ + 7]);
        objectCount_ = number(end_ + 8, 8);
        topObject_ = number(end_ + 16, 8);
        table_ = number(end_ + 24, 8);
        if (offsetWidth_ < 1 || offsetWidth_ > 8 || referenceWidth_ < 1 || referenceWidth_ > 8) {
            return false;
        }
        return table_ >= kBinaryMagic.size() && table_ <= end_ && objectCount_ != 0 &&
               objectCount_ <= (end_ - table_) / offsetWidth_ && topObject_ < objectCount_;
    }

    // Where an object's bytes start, or nothing when it is no object of the file.
    std::optional<Object> objectAt(std::uint64_t object) const {
        if (object >= objectCount_) {
            return std::nullopt;
        }
        const auto offset =
            number(static_cast<std::size_t>(table_ + object * offsetWidth_), offsetWidth_);
        if (offset < kBinaryMagic.size() || offset >= end_) {
            return std::nullopt;
        }
        const auto at = static_cast<std::size_t>(offset);
        return Object{static_cast<unsigned char>(bytes_[at]), at + 1};
    }

    // The count a marker's low half gives, or the integer after it when the half is 0xF; `at`
    // moves past what was read.
    std::optional<std::uint64_t> countAt(unsigned marker, std::size_t& at) const {
        if ((marker & 0x0F) != 0x0F) {
            return marker & 0x0F;
        }
        if (at >= end_) {
            return std::nullopt;
        }
        const auto intMarker = static_cast<unsigned char>(bytes_[at]);
        const std::size_t width = std::size_t{1} << (intMarker & 0x0F);
        if ((intMarker & 0xF0) != 0x10 || width > 8 || end_ - at - 1 < width) {
            return std::nullopt;
        }
        const auto count = number(at + 1, width);
        at += 1 + width;
        return count;
    }

    std::uint64_t reference(const Frame& frame, std::size_t slot) const {
        return number(frame.references + slot * referenceWidth_, referenceWidth_);
    }

    std::optional<PlistRefusal> open(std::uint64_t objectNumber, Object object) {
        if (auto refusal = tally_.level(frames_.size() + 1)) {
            return refusal;
        }
        if (inside_[static_cast<std::size_t>(objectNumber)]) {
            return malformedPlist("an array or dictionary inside itself");
        }
        const std::size_t perEntry = (object.marker >> 4) == 0xD ? 2 : 1;
        const auto count = countAt(object.marker, object.at);
        if (!count || *count > (end_ - object.at) / referenceWidth_ / perEntry) {
            return malformedPlist();
        }
        inside_[static_cast<std::size_t>(objectNumber)] = true;
        Frame frame;
        frame.object = objectNumber;
        frame.value = perEntry == 2 ? PlistValue(PlistDictionary{}) : PlistArray{};
        frame.references = object.at;
        frame.count = static_cast<std::size_t>(*count);
        frames_.push_back(std::move(frame));
        return std::nullopt;
    }

    // The bytes of a text or data object: where they start and how many units (bytes, or two
    // bytes for UTF-16) there are.
    std::optional<std::pair<std::size_t, std::size_t>> units(Object object,
                                                             std::size_t unitBytes) const {
        const auto count = countAt(object.marker, object.at);
        if (!count || *count > (end_ - object.at) / unitBytes) {
            return std::nullopt;
        }
        return std::pair{object.at, static_cast<std::size_t>(*count)};
    }

    // A text object as UTF-8, its bytes counted before it is built.
    std::variant<std::string, PlistRefusal> text(Object object) {
        const bool utf16 = (object.marker >> 4) == 0x6;
        const auto span = units(object, utf16 ? 2 : 1);
        if (!span) {
            return malformedPlist();
        }
        const auto [start, count] = *span;
        if (!utf16) {
            const std::string_view bytes = bytes_.substr(start, count);
            if (bytes.find('\0') != std::string_view::npos) {
                return PlistRefusal{std::string(kNulInsideText)};
            }
            if (auto refusal = tally_.content(count)) {
                return *std::move(refusal);
            }
            return std::string(bytes);
        }
        return utf16Text(start, count);
    }

    // Big-endian UTF-16; a surrogate without its pair becomes U+FFFD. Each unit builds up to
    // three bytes, all of which are counted first.
    std::variant<std::string, PlistRefusal> utf16Text(std::size_t start, std::size_t count) {
        const auto unit = [&](std::size_t i) {
            return static_cast<std::uint32_t>(number(start + 2 * i, 2));
        };
        const auto isHigh = [](std::uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; };
        const auto isLow = [](std::uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; };
        std::size_t length = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t u = unit(i);
            if (u == 0) {
                return PlistRefusal{std::string(kNulInsideText)};
            }
            if (isHigh(u) && i + 1 < count && isLow(unit(i + 1))) {
                length += 4;
                ++i;
            } else {
                length += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
            }
        }
        if (auto refusal = tally_.content(length)) {
            return *std::move(refusal);
        }
        std::string out;
        out.reserve(length);
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t point = unit(i);
            if (isHigh(point) && i + 1 < count && isLow(unit(i + 1))) {
                point = 0x10000 + ((point - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
                ++i;
            } else if (isHigh(point) || isLow(point)) {
                point = 0xFFFD;
            }
            appendUtf8(out, point);
        }
        return out;
    }

    bool fits(std::size_t at, std::size_t width) const { return at <= end_ && end_ - at >= width; }

    PlistReading leaf(Object object) {
        const unsigned low = object.marker & 0x0F;
        switch (object.marker >> 4) {
            case 0x0:
                if (object.marker == 0x08 || object.marker == 0x09) {
                    return PlistValue(object.marker == 0x09);
                }
                break;
            case 0x1: {  // integers of 1, 2 and 4 bytes are unsigned; 16-byte ones keep 64 bits
                const std::size_t width = std::size_t{1} << low;
                if (width > 16 || !fits(object.at, width)) {
                    return malformedPlist();
                }
                const std::size_t kept = width > 8 ? 8 : width;
                return PlistValue(
                    static_cast<PlistValue::Integer>(number(object.at + width - kept, kept)));
            }
            case 0x2: {
                const std::size_t width = std::size_t{1} << low;
                if ((width != 4 && width != 8) || !fits(object.at, width)) {
                    return malformedPlist();
                }
                const std::uint64_t raw = number(object.at, width);
                return PlistValue(width == 4 ? static_cast<double>(std::bit_cast<float>(
                                                   static_cast<std::uint32_t>(raw)))
                                             : std::bit_cast<double>(raw));
            }
            case 0x3: {
                if (object.marker != 0x33 || !fits(object.at, 8)) {
                    return malformedPlist();
                }
                const double seconds = std::bit_cast<double>(number(object.at, 8));
                const auto date = dateOf(seconds);
                if (!date) {
                    return malformedPlist(plistDateOutOfRangeText(seconds));
                }
                return PlistValue(*date);
            }
            case 0x4: {
                const auto span = units(object, 1);
                if (!span) {
                    return malformedPlist();
                }
                if (auto refusal = tally_.content(span->second)) {
                    return *std::move(refusal);
                }
                const auto* start =
                    reinterpret_cast<const unsigned char*>(bytes_.data()) + span->first;
                return PlistValue(PlistData(start, start + span->second));
            }
            case 0x5:
            case 0x6:
            case 0x7: {
                auto built = text(object);
                if (auto* refusal = std::get_if<PlistRefusal>(&built)) {
                    return std::move(*refusal);
                }
                return PlistValue(std::get<std::string>(std::move(built)));
            }
            default:
                break;
        }
        return malformedPlist("unsupported value type");
    }

    std::string_view bytes_;
    std::size_t end_ = 0;  // where the trailer starts
    std::size_t offsetWidth_ = 0;
    std::size_t referenceWidth_ = 0;
    std::uint64_t objectCount_ = 0;
    std::uint64_t topObject_ = 0;
    std::uint64_t table_ = 0;
    PlistTally tally_;
    std::vector<bool> inside_;  // the containers open on the stack, so that none holds itself
    std::vector<Frame> frames_;
};

}  // namespace

PlistReading readBinaryPlist(std::string_view bytes) {
    return BinaryReader(bytes).read();
}

}  // namespace corvane::detail
