#include <pugixml.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/defaults/DefaultsLimits.h"
#include "platform/defaults/PlistReaders.h"
#include "platform/defaults/PlistXmlEncoding.h"

namespace corvane::detail {

namespace {

// ---- The parser's memory ----

// The share of the read under way on this thread that pugixml takes from; none when no reading
// is under way here, and then pugixml allocates as it would by itself. What pugixml frees during
// a read is not given back before the read ends.
thread_local ReadBudget::Share* parserShare = nullptr;

void* allocateWithinBudget(std::size_t size) {
    if (parserShare != nullptr && !parserShare->take(size)) {
        return nullptr;  // pugixml answers status_out_of_memory
    }
    return std::malloc(size);
}

// Installed before main, while no thread can be using pugixml; it frees with free() as before.
[[maybe_unused]] const bool kBudgetInstalled = [] {
    pugi::set_memory_management_functions(allocateWithinBudget, std::free);
    return true;
}();

class ParserShare {
  public:
    explicit ParserShare(ReadBudget::Share& share) { parserShare = &share; }
    ~ParserShare() { parserShare = nullptr; }
    ParserShare(const ParserShare&) = delete;
    ParserShare& operator=(const ParserShare&) = delete;
};

// ---- Texts ----

bool isXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isXmlSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isXmlSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The longest reference read ("&#x" and leading zeros allowed); a longer one is refused, so that
// looking for its ';' never scans the rest of the text.
constexpr std::size_t kMaxReferenceBytes = 32;

// `raw` appended to `out` with its references to the predefined entities and to characters
// replaced, in one pass.
std::optional<PlistRefusal> appendDecoded(std::string_view raw, std::string& out) {
    for (;;) {
        const auto amp = raw.find('&');
        out.append(raw.substr(0, amp));
        if (amp == std::string_view::npos) {
            return std::nullopt;
        }
        raw.remove_prefix(amp + 1);
        const auto semicolon = raw.substr(0, kMaxReferenceBytes).find(';');
        if (semicolon == std::string_view::npos) {
            return malformedPlist("a reference is not closed");
        }
        const std::string_view name = raw.substr(0, semicolon);
        raw.remove_prefix(semicolon + 1);
        static constexpr std::pair<std::string_view, char> kEntities[] = {
            {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
        bool named = false;
        for (const auto& [entity, character] : kEntities) {
            if (name == entity) {
                out += character;
                named = true;
            }
        }
        if (named) {
            continue;
        }
        if (name.size() < 2 || name.front() != '#') {
            return malformedPlist("an unknown entity");
        }
        const bool hex = name[1] == 'x';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        std::uint32_t point = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), point, hex ? 16 : 10);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
            point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
            return malformedPlist("a character reference names no character");
        }
        if (point == 0) {
            return PlistRefusal{std::string(kNulInsideText)};
        }
        if (!isXmlCharacter(point)) {
            return malformedPlist("a character reference names a character XML does not allow");
        }
        appendUtf8(out, point);
    }
}

// The text of a leaf element: its character data decoded and its CDATA sections as they stand.
// An element inside is refused.
std::optional<PlistRefusal> leafText(pugi::xml_node element, std::string& out) {
    out.clear();
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_pcdata) {
            if (auto refusal = appendDecoded(child.value(), out)) {
                return refusal;
            }
        } else if (child.type() == pugi::node_cdata) {
            out += child.value();
        } else if (child.type() == pugi::node_element) {
            return malformedPlist("an element inside a value");
        }
    }
    return std::nullopt;
}

// ---- Leaf values ----

// Decimal or "0x" hexadecimal with an optional sign. Values past the largest signed one, as
// unsigned writers give them, wrap around as they did when written.
std::optional<PlistValue::Integer> integerOf(std::string_view text) {
    text = trimmed(text);
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        base = 16;
        text.remove_prefix(2);
    }
    std::uint64_t magnitude = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    if (!negative) {
        return static_cast<PlistValue::Integer>(magnitude);
    }
    if (magnitude > std::uint64_t{1} << 63) {
        return std::nullopt;
    }
    return static_cast<PlistValue::Integer>(0 - magnitude);
}

// A decimal number too large or too small for a double, as the C library reads it: infinity or
// zero (or the nearest subnormal), with its sign.
std::optional<PlistValue::Real> beyondDouble(std::string_view text) {
    long double wide = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), wide);
    if (end != text.data() + text.size()) {
        return std::nullopt;
    }
    const bool negative = text.starts_with('-');
    if (error == std::errc()) {
        if (std::fabs(wide) > std::numeric_limits<double>::max()) {
            return negative ? -std::numeric_limits<double>::infinity()
                            : std::numeric_limits<double>::infinity();
        }
        return static_cast<double>(wide);
    }
    // Past a long double too: only a long exponent takes it there, and its sign says which way.
    const auto exponent = text.find_first_of("eE");
    if (exponent == std::string_view::npos || exponent + 1 >= text.size()) {
        return std::nullopt;
    }
    const double magnitude =
        text[exponent + 1] == '-' ? 0.0 : std::numeric_limits<double>::infinity();
    return negative ? -magnitude : magnitude;
}

std::optional<PlistValue::Real> realOf(std::string_view text) {
    text = trimmed(text);
    if (text.starts_with('+') && !text.starts_with("+-")) {
        text.remove_prefix(1);
    }
    double number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    if (error == std::errc::result_out_of_range) {
        return beyondDouble(text);
    }
    if (error != std::errc()) {
        return std::nullopt;
    }
    return number;
}

// "YYYY-MM-DDTHH:MM:SSZ"; fractions of a second, which the form does not keep, are dropped. A
// date of year 0 reads as a date out of range; anything else that is no such text as nothing.
std::optional<std::variant<PlistDate, PlistRefusal>> dateOf(std::string_view text) {
    text = trimmed(text);
    const std::string_view whole = text;
    // `digits` decimal digits (no sign) followed by `after`.
    const auto field = [&text](std::size_t digits, char after) -> std::optional<int> {
        if (text.size() <= digits || text[digits] != after) {
            return std::nullopt;
        }
        int number = 0;
        for (const char c : text.substr(0, digits)) {
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            number = number * 10 + (c - '0');
        }
        text.remove_prefix(digits + 1);
        return number;
    };
    const auto year = field(4, '-');
    const auto month = year ? field(2, '-') : std::nullopt;
    const auto day = month ? field(2, 'T') : std::nullopt;
    const auto hour = day ? field(2, ':') : std::nullopt;
    const auto minute = hour ? field(2, ':') : std::nullopt;
    if (!minute || text.size() < 3) {
        return std::nullopt;
    }
    const char afterSeconds = text[2];
    const auto second = field(2, afterSeconds);
    if (!second || (afterSeconds != 'Z' && afterSeconds != '.')) {
        return std::nullopt;
    }
    if (afterSeconds == '.') {
        while (!text.empty() && text.front() >= '0' && text.front() <= '9') {
            text.remove_prefix(1);
        }
        if (text != "Z") {
            return std::nullopt;
        }
    } else if (!text.empty()) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year(*year),
                                           std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) {
        return std::nullopt;
    }
    const PlistDate instant(std::chrono::sys_days(date) + std::chrono::hours(*hour) +
                            std::chrono::minutes(*minute) + std::chrono::seconds(*second));
    if (!isWithinPlistDates(instant)) {
        return malformedPlist(plistDateOutOfRangeText(whole));
    }
    return instant;
}

int base64Digit(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    return c == '+' ? 62 : c == '/' ? 63 : -1;
}

// Base64 with white space anywhere, padded to whole groups of four. Its decoded bytes are counted
// before they are built.
std::variant<PlistData, PlistRefusal> dataOf(std::string_view text, PlistTally& tally) {
    std::string digits;
    digits.reserve(text.size());
    for (const char c : text) {
        if (!isXmlSpace(c)) {
            digits += c;
        }
    }
    std::size_t padding = 0;
    while (padding < 2 && digits.size() > padding && digits[digits.size() - 1 - padding] == '=') {
        ++padding;
    }
    if (digits.size() % 4 != 0) {
        return malformedPlist("data is not base64");
    }
    if (auto refusal = tally.content(digits.size() / 4 * 3 - padding)) {
        return *std::move(refusal);
    }
    PlistData bytes;
    bytes.reserve(digits.size() / 4 * 3);
    const std::size_t end = digits.size() - padding;
    std::uint32_t group = 0;
    for (std::size_t at = 0; at < end; ++at) {
        const int digit = base64Digit(digits[at]);
        if (digit < 0) {
            return malformedPlist("data is not base64");
        }
        group = (group << 6) | static_cast<std::uint32_t>(digit);
        if (at % 4 == 3) {
            bytes.push_back(static_cast<unsigned char>(group >> 16));
            bytes.push_back(static_cast<unsigned char>(group >> 8));
            bytes.push_back(static_cast<unsigned char>(group));
        }
    }
    if (padding > 0) {
        group <<= 6 * padding;
        bytes.push_back(static_cast<unsigned char>(group >> 16));
        if (padding == 1) {
            bytes.push_back(static_cast<unsigned char>(group >> 8));
        }
    }
    return bytes;
}

// ---- The tree ----

bool isContainer(std::string_view name) {
    return name == "array" || name == "dict";
}

class Builder {
  public:
    PlistReading build(pugi::xml_node top) {
        if (auto refusal = tally_.value()) {
            return *std::move(refusal);
        }
        if (!isContainer(top.name())) {
            return leaf(top);
        }
        if (auto refusal = open(top)) {
            return *std::move(refusal);
        }
        for (;;) {
            Frame& frame = frames_.back();
            pugi::xml_node child = nextElement(frame);
            if (!child) {
                if (!frame.malformed.empty()) {
                    return malformedPlist(frame.malformed);
                }
                if (frame.key) {
                    return malformedPlist("a key without its value");
                }
                if (auto tree = closeInnermost(frames_)) {
                    return *std::move(tree);
                }
                continue;
            }
            if (auto refusal = tally_.value()) {
                return *std::move(refusal);
            }
            const bool dictionary = frame.value.is<PlistDictionary>();
            if (dictionary && !frame.key) {
                if (std::string_view(child.name()) != "key") {
                    return malformedPlist("a dictionary value without its key");
                }
                if (auto refusal = text(child)) {
                    return *std::move(refusal);
                }
                frame.key = std::move(scratch_);
                continue;
            }
            if (isContainer(child.name())) {
                if (auto refusal = open(child)) {
                    return *std::move(refusal);
                }
                continue;
            }
            if (auto refusal = placeInto(frame, leaf(child))) {
                return *std::move(refusal);
            }
        }
    }

  private:
    struct Frame : OpenContainer {
        pugi::xml_node next;    // the next child to look at
        std::string malformed;  // set when a child is neither an element nor white space
    };

    std::optional<PlistRefusal> open(pugi::xml_node element) {
        if (auto refusal = tally_.level(frames_.size() + 1)) {
            return refusal;
        }
        Frame frame;
        frame.value = std::string_view(element.name()) == "array" ? PlistValue(PlistArray{})
                                                                  : PlistDictionary{};
        frame.next = element.first_child();
        frames_.push_back(std::move(frame));
        return std::nullopt;
    }

    static pugi::xml_node nextElement(Frame& frame) {
        for (; frame.next; frame.next = frame.next.next_sibling()) {
            const pugi::xml_node child = frame.next;
            if (child.type() == pugi::node_element) {
                frame.next = child.next_sibling();
                return child;
            }
            if (child.type() == pugi::node_cdata ||
                (child.type() == pugi::node_pcdata && !trimmed(child.value()).empty())) {
                frame.malformed = "text inside an array or dictionary";
                frame.next = pugi::xml_node();
                return pugi::xml_node();
            }
        }
        return pugi::xml_node();
    }

    // A text or key into scratch_, counted.
    std::optional<PlistRefusal> text(pugi::xml_node element) {
        if (auto refusal = leafText(element, scratch_)) {
            return refusal;
        }
        return tally_.content(scratch_.size());
    }

    PlistReading leaf(pugi::xml_node element) {
        const std::string_view name = element.name();
        if (name == "true" || name == "false") {
            if (auto refusal = leafText(element, scratch_)) {
                return *std::move(refusal);
            }
            if (!trimmed(scratch_).empty()) {
                return malformedPlist("a <" + std::string(name) + "/> that holds text");
            }
            return PlistValue(name == "true");
        }
        if (name == "string" || name == "key") {
            if (auto refusal = text(element)) {
                return *std::move(refusal);
            }
            return PlistValue(std::move(scratch_));
        }
        if (auto refusal = leafText(element, scratch_)) {
            return *std::move(refusal);
        }
        if (name == "data") {
            auto bytes = dataOf(scratch_, tally_);
            if (auto* refusal = std::get_if<PlistRefusal>(&bytes)) {
                return std::move(*refusal);
            }
            return PlistValue(std::get<PlistData>(std::move(bytes)));
        }
        std::optional<PlistValue> value;
        if (name == "integer") {
            if (const auto number = integerOf(scratch_)) {
                value = PlistValue(*number);
            }
        } else if (name == "real") {
            if (const auto number = realOf(scratch_)) {
                value = PlistValue(*number);
            }
        } else if (name == "date") {
            if (auto date = dateOf(scratch_)) {
                if (auto* refusal = std::get_if<PlistRefusal>(&*date)) {
                    return std::move(*refusal);
                }
                value = PlistValue(std::get<PlistDate>(*date));
            }
        } else {
            return malformedPlist("unsupported value type");
        }
        if (!value) {
            return malformedPlist("a " + std::string(name) + " that cannot be read");
        }
        return *std::move(value);
    }

    PlistTally tally_;
    std::vector<Frame> frames_;
    std::string scratch_;
};

// The one element among `parent`'s children, which lie `where`; text other than white space or a
// second element beside it is refused.
std::variant<pugi::xml_node, PlistRefusal> onlyElement(pugi::xml_node parent,
                                                       const std::string& where) {
    pugi::xml_node found;
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element) {
            if (found) {
                return malformedPlist("a second element " + where);
            }
            found = child;
        } else if (child.type() == pugi::node_cdata ||
                   (child.type() == pugi::node_pcdata && !trimmed(child.value()).empty())) {
            return malformedPlist("text " + where);
        }
    }
    if (!found) {
        return malformedPlist();
    }
    return found;
}

}  // namespace

PlistReading readXmlPlist(std::string_view bytes, ReadBudget::Share& share) {
    XmlText text;
    if (auto refusal = decodeXmlText(bytes, share, text)) {
        return *std::move(refusal);
    }
    pugi::xml_document document;
    pugi::xml_parse_result parsed;
    {
        const ParserShare parser(share);
        // Line ends are kept as they stand and references are decoded by the builder, which
        // counts what they make; white space is kept for texts that hold nothing else. As a
        // fragment, text outside the top element is kept, to be refused.
        constexpr unsigned kOptions =
            pugi::parse_cdata | pugi::parse_ws_pcdata | pugi::parse_fragment;
        parsed = text.decoded.empty()
                     ? document.load_buffer(text.utf8.data(), text.utf8.size(), kOptions,
                                            pugi::encoding_utf8)
                     : document.load_buffer_inplace(text.decoded.data(), text.decoded.size(),
                                                    kOptions, pugi::encoding_utf8);
    }
    if (parsed.status == pugi::status_out_of_memory) {
        return PlistRefusal{plistReadTooLargeText(share.budgetBytes())};
    }
    if (!parsed) {
        return malformedPlist(std::string("not well-formed XML: ") + parsed.description());
    }
    auto top = onlyElement(document, "at the top of the document");
    if (auto* topElement = std::get_if<pugi::xml_node>(&top);
        topElement != nullptr && std::string_view(topElement->name()) == "plist") {
        top = onlyElement(*topElement, "inside <plist>");
    }
    if (auto* refusal = std::get_if<PlistRefusal>(&top)) {
        return std::move(*refusal);
    }
    return Builder().build(std::get<pugi::xml_node>(top));
}

}  // namespace corvane::detail
