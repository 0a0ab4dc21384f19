#include "platform/defaults/PlistShape.h"

#include <cstdint>
#include <vector>

#include "platform/defaults/DefaultsLimits.h"

namespace corvane::detail {

namespace {

constexpr std::string_view kBinaryMagic = "bplist00";
constexpr std::size_t kTrailerBytes = 32;

PlistShapeRefusal malformed() {
    return PlistShapeRefusal{"not a property list", true};
}

PlistShapeRefusal refused(std::string why) {
    return PlistShapeRefusal{std::move(why), false};
}

std::string contentTooLargeText() {
    return "its texts and data exceed " + std::to_string(defaults::kMaxPlistContentBytes) +
           " bytes";
}

// The binary form: a header, the objects, a table of their offsets and a trailer that says where
// the table is and how wide its entries and the objects' references are.
class BinaryPlist {
  public:
    explicit BinaryPlist(std::string_view bytes) : bytes_(bytes) {}

    std::optional<PlistShapeRefusal> check() {
        if (!readTrailer()) {
            return malformed();
        }
        checkedTexts_.assign(objectCount_, false);
        pending_.push_back({topObject_, 1});
        std::size_t values = 0;
        while (!pending_.empty()) {
            const Pending next = pending_.back();
            pending_.pop_back();
            ++values;
            if (auto refusal = visit(next, values)) {
                return refusal;
            }
        }
        return std::nullopt;
    }

  private:
    struct Pending {
        std::uint64_t object;
        std::size_t depth;
    };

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
        if (table_ < kBinaryMagic.size() || table_ > end_ || objectCount_ == 0 ||
            objectCount_ > (end_ - table_) / offsetWidth_ || topObject_ >= objectCount_) {
            return false;
        }
        return true;
    }

    // Where an object's bytes start, or nothing when outside the objects.
    std::optional<std::size_t> offsetOf(std::uint64_t object) const {
        const auto offset =
            number(static_cast<std::size_t>(table_ + object * offsetWidth_), offsetWidth_);
        if (offset < kBinaryMagic.size() || offset >= end_) {
            return std::nullopt;
        }
        return static_cast<std::size_t>(offset);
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

    std::optional<PlistShapeRefusal> visit(const Pending& next, std::size_t values) {
        if (values > defaults::kMaxPlistValues) {
            return refused(plistTooManyValuesText());
        }
        const auto offset = offsetOf(next.object);
        if (!offset) {
            return malformed();
        }
        const auto marker = static_cast<unsigned char>(bytes_[*offset]);
        std::size_t at = *offset + 1;
        switch (marker >> 4) {
            case 0x4:  // data
                return leafWithContent(marker, at, 1, false, next.object);
            case 0x5:  // ASCII text
            case 0x7:  // UTF-8 text
                return leafWithContent(marker, at, 1, true, next.object);
            case 0x6:  // UTF-16 text
                return leafWithContent(marker, at, 2, true, next.object);
            case 0xA:  // array
            case 0xC:  // set
                return container(marker, at, 1, next, values);
            case 0xD:  // dictionary: its keys' references, then its values'
                return container(marker, at, 2, next, values);
            default:  // a value of fixed size
                return std::nullopt;
        }
    }

    std::optional<PlistShapeRefusal> leafWithContent(unsigned marker, std::size_t at,
                                                     std::size_t unitBytes, bool text,
                                                     std::uint64_t object) {
        const auto count = countAt(marker, at);
        if (!count || *count > (end_ - at) / unitBytes) {
            return malformed();
        }
        const std::size_t bytes = static_cast<std::size_t>(*count) * unitBytes;
        if (bytes > defaults::kMaxPlistContentBytes - content_) {
            return refused(contentTooLargeText());
        }
        content_ += bytes;
        if (text && !checkedTexts_[object]) {
            checkedTexts_[object] = true;
            for (std::size_t unit = at; unit < at + bytes; unit += unitBytes) {
                if (number(unit, unitBytes) == 0) {
                    return refused(std::string(kNulInsideText));
                }
            }
        }
        return std::nullopt;
    }

    std::optional<PlistShapeRefusal> container(unsigned marker, std::size_t at,
                                               std::size_t referencesPerEntry, const Pending& next,
                                               std::size_t values) {
        if (next.depth > defaults::kMaxPlistDepth) {
            return refused(plistTooDeepText());
        }
        const auto count = countAt(marker, at);
        if (!count || *count > (end_ - at) / referenceWidth_ / referencesPerEntry) {
            return malformed();
        }
        const auto references = static_cast<std::size_t>(*count) * referencesPerEntry;
        // Everything waiting is built too, so the count is refused before anything is pushed.
        if (references > defaults::kMaxPlistValues - values - pending_.size()) {
            return refused(plistTooManyValuesText());
        }
        for (std::size_t i = 0; i < references; ++i) {
            const auto object = number(at + i * referenceWidth_, referenceWidth_);
            if (object >= objectCount_) {
                return malformed();
            }
            pending_.push_back({object, next.depth + 1});
        }
        return std::nullopt;
    }

    std::string_view bytes_;
    std::size_t end_ = 0;  // where the trailer starts
    std::size_t offsetWidth_ = 0;
    std::size_t referenceWidth_ = 0;
    std::uint64_t objectCount_ = 0;
    std::uint64_t topObject_ = 0;
    std::uint64_t table_ = 0;
    std::size_t content_ = 0;
    std::vector<bool> checkedTexts_;  // each text object is scanned for U+0000 once
    std::vector<Pending> pending_;
};

bool isNameEnd(char c) {
    return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view tagName(std::string_view bytes, std::size_t start) {
    std::size_t end = start;
    while (end < bytes.size() && !isNameEnd(bytes[end])) {
        ++end;
    }
    return bytes.substr(start, end - start);
}

bool isContainer(std::string_view name) {
    return name == "array" || name == "dict";
}

// A character reference to U+0000 ("&#0;", "&#x00;", ...), which would put a NUL inside a text.
bool refersToNul(std::string_view bytes) {
    for (auto at = bytes.find("&#"); at != std::string_view::npos; at = bytes.find("&#", at + 2)) {
        std::size_t digit = at + 2;
        if (digit < bytes.size() && (bytes[digit] == 'x' || bytes[digit] == 'X')) {
            ++digit;
        }
        const std::size_t first = digit;
        while (digit < bytes.size() && bytes[digit] == '0') {
            ++digit;
        }
        if (digit > first && digit < bytes.size() && bytes[digit] == ';') {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string plistTooDeepText() {
    return "it nests deeper than " + std::to_string(defaults::kMaxPlistDepth) + " levels";
}

std::string plistTooManyValuesText() {
    return "it holds more than " + std::to_string(defaults::kMaxPlistValues) + " values";
}

std::optional<PlistShapeRefusal> binaryPlistShapeRefusal(std::string_view bytes) {
    return BinaryPlist(bytes).check();
}

// Counts elements and open arrays and dictionaries. Comments, CDATA sections, processing
// instructions and declarations are skipped as an XML reader skips them; a reader that saw more
// elements than this would see fewer levels than are counted, never more.
std::optional<PlistShapeRefusal> xmlPlistShapeRefusal(std::string_view bytes) {
    if (refersToNul(bytes)) {
        return refused(std::string(kNulInsideText));
    }
    std::size_t depth = 0;
    std::size_t values = 0;
    const auto skipTo = [&bytes](std::size_t from, std::string_view end) {
        const auto found = bytes.find(end, from);
        return found == std::string_view::npos ? found : found + end.size();
    };
    for (auto at = bytes.find('<'); at != std::string_view::npos; at = bytes.find('<', at)) {
        const auto rest = bytes.substr(at);
        if (rest.starts_with("<!--")) {
            at = skipTo(at + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            at = skipTo(at + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            at = skipTo(at + 2, "?>");
        } else if (rest.starts_with("<!")) {
            at = skipTo(at + 2, ">");
        } else if (rest.starts_with("</")) {
            if (isContainer(tagName(bytes, at + 2)) && depth > 0) {
                --depth;
            }
            at = skipTo(at + 2, ">");
        } else {
            const auto name = tagName(bytes, at + 1);
            const auto end = skipTo(at + 1, ">");
            if (end == std::string_view::npos) {
                return malformed();
            }
            if (name != "plist" && ++values > defaults::kMaxPlistValues) {
                return refused(plistTooManyValuesText());
            }
            if (isContainer(name) && bytes[end - 2] != '/' && ++depth > defaults::kMaxPlistDepth) {
                return refused(plistTooDeepText());
            }
            at = end;
        }
        if (at == std::string_view::npos) {
            return malformed();
        }
    }
    return std::nullopt;
}

}  // namespace corvane::detail
