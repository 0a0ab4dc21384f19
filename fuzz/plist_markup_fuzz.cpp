// XML property lists written from the fuzzer's bytes as a sequence of markup: containers opened
// and closed, keys and texts with entity and character references, CDATA sections, comments and
// processing instructions between values, a DOCTYPE whose internal subset holds declarations,
// comments and quoted text with '<', '>' and "-->", quoted attributes holding the same, and runs
// of one piece repeated thousands of times, under a declaration of one encoding or another. The
// bytes themselves are read too. Whatever the reader accepts must stay within every bound, hold no
// NUL, and be written and read back unchanged.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/defaults/DefaultsLimits.h"
#include "platform/defaults/PlistFile.h"

namespace {

using namespace corvane;

constexpr const char* kQuotedPieces[] = {"<", ">", "-->", "<!--", "]]>", "&lt;", "'", "x"};
constexpr const char* kReferences[] = {"&lt;",     "&gt;",  "&amp;",     "&apos;",     "&quot;",
                                       "&#x20AC;", "&#65;", "&#0;",      "&#x10FFFF;", "&#xD800;",
                                       "&x;",      "&",     "&#x1F511;", "&#99999999;"};
constexpr const char* kLeaves[] = {"<true/>",
                                   "<false/>",
                                   "<integer>-0x10</integer>",
                                   "<integer>18446744073709551615</integer>",
                                   "<real>+infinity</real>",
                                   "<real>1e308</real>",
                                   "<date>2020-01-02T03:04:05Z</date>",
                                   "<date>0001-01-01T00:00:00Z</date>",
                                   "<date>9999-12-31T23:59:59Z</date>",
                                   "<date>0000-12-31T23:59:59Z</date>",
                                   "<real>-1e400</real>",
                                   "<data>YWJj</data>",
                                   "<data>\n\tAAEC\n</data>",
                                   "<string/>",
                                   "<key>k</key>"};

std::string quoted(FuzzedDataProvider& input) {
    const char quote = input.ConsumeBool() ? '"' : '\'';
    std::string text(1, quote);
    for (int piece = input.ConsumeIntegralInRange(0, 3); piece > 0; --piece) {
        text += input.PickValueInArray(kQuotedPieces);
    }
    return text + quote;
}

std::string text(FuzzedDataProvider& input) {
    std::string out;
    for (int piece = input.ConsumeIntegralInRange(0, 4); piece > 0; --piece) {
        switch (input.ConsumeIntegralInRange(0, 4)) {
            case 0:
                out += input.PickValueInArray(kReferences);
                break;
            case 1:
                out += "<![CDATA[" + std::string(input.PickValueInArray(kQuotedPieces)) + "]]>";
                break;
            case 2:
                out += "<!-- " + std::string(input.PickValueInArray(kQuotedPieces)) + " -->";
                break;
            case 3:
                out += "<?pi " + std::string(input.PickValueInArray(kQuotedPieces)) + "?>";
                break;
            default:
                out += input.ConsumeRandomLengthString(8);
        }
    }
    return out;
}

std::string doctype(FuzzedDataProvider& input) {
    std::string out = "<!DOCTYPE plist";
    if (input.ConsumeBool()) {
        out += " PUBLIC " + quoted(input) + " " + quoted(input);
    }
    if (input.ConsumeBool()) {
        out += " [";
        for (int piece = input.ConsumeIntegralInRange(0, 4); piece > 0; --piece) {
            switch (input.ConsumeIntegralInRange(0, 3)) {
                case 0:
                    out += " <!ENTITY e " + quoted(input) + ">";
                    break;
                case 1:
                    out += " <!-- " + std::string(input.PickValueInArray(kQuotedPieces)) + " -->";
                    break;
                case 2:
                    out += " <!ATTLIST plist version CDATA " + quoted(input) + ">";
                    break;
                default:
                    out += " " + std::string(input.PickValueInArray(kQuotedPieces));
            }
        }
        out += " ]";
    }
    return out + ">";
}

// One piece of the body; `open` holds the containers opened and not yet closed.
std::string piece(FuzzedDataProvider& input, std::vector<const char*>& open) {
    switch (input.ConsumeIntegralInRange(0, 7)) {
        case 0:
        case 1: {
            const char* name = input.ConsumeBool() ? "array" : "dict";
            open.push_back(name);
            return "<" + std::string(name) + ">";
        }
        case 2:
            if (!open.empty()) {
                const std::string name = open.back();
                open.pop_back();
                return "</" + name + ">";
            }
            return "";
        case 3:
            return "<key>" + text(input) + "</key>";
        case 4:
            return "<string>" + text(input) + "</string>";
        case 5:
            return input.PickValueInArray(kLeaves);
        case 6:
            return input.ConsumeBool() ? "<!-- " + text(input) + " -->" : " \n\t";
        default: {
            // A run: one piece many times over, past the bounds on levels or values.
            // Spread evenly over the powers of two, so that most runs stay short and fast.
            const std::size_t times = std::size_t{1} << input.ConsumeIntegralInRange(0, 16);
            const std::string unit =
                input.ConsumeBool() ? "<array>" : input.PickValueInArray(kLeaves);
            std::string run;
            run.reserve(unit.size() * times);
            for (std::size_t i = 0; i < times; ++i) {
                run += unit;
            }
            return run;
        }
    }
}

std::string plistFrom(FuzzedDataProvider& input) {
    std::string xml;
    if (input.ConsumeBool()) {
        static constexpr const char* kEncodings[] = {"UTF-8",    "utf-8",  "ISO-8859-1",
                                                     "US-ASCII", "UTF-16", "Shift_JIS"};
        xml += "<?xml version=\"1.0\" encoding=\"" +
               std::string(input.PickValueInArray(kEncodings)) + "\"?>\n";
    }
    if (input.ConsumeBool()) {
        xml += doctype(input);
    }
    xml += "<plist";
    if (input.ConsumeBool()) {
        xml += " version=" + quoted(input);
    }
    xml += ">";
    std::vector<const char*> open;
    for (int count = input.ConsumeIntegralInRange(1, 40); count > 0; --count) {
        xml += piece(input, open);
    }
    if (input.ConsumeBool()) {
        while (!open.empty()) {
            xml += "</" + std::string(open.back()) + ">";
            open.pop_back();
        }
    }
    return xml + "</plist>";
}

// Levels, values and bytes of texts, keys and data of `top`, walked with a stack of our own.
void requireWithinBounds(const PlistValue& top) {
    std::vector<std::pair<const PlistValue*, std::size_t>> pending{{&top, 1}};
    std::size_t values = 0;
    std::size_t content = 0;
    const auto textWithin = [&content](const std::string& text) {
        content += text.size();
        fuzz::require(std::memchr(text.data(), '\0', text.size()) == nullptr,
                      "no accepted key or text holds a NUL");
    };
    while (!pending.empty()) {
        const auto [value, level] = pending.back();
        pending.pop_back();
        ++values;
        if (const auto* text = value->getIf<PlistValue::Text>()) {
            textWithin(*text);
        } else if (const auto* bytes = value->getIf<PlistData>()) {
            content += bytes->size();
        } else if (const auto* items = value->getIf<PlistArray>()) {
            fuzz::require(level <= defaults::kMaxPlistDepth, "no accepted plist nests too deep");
            for (const auto& item : *items) {
                pending.emplace_back(&item, level + 1);
            }
        } else if (const auto* entries = value->getIf<PlistDictionary>()) {
            fuzz::require(level <= defaults::kMaxPlistDepth, "no accepted plist nests too deep");
            for (const auto& [key, item] : *entries) {
                ++values;
                textWithin(key);
                pending.emplace_back(&item, level + 1);
            }
        }
    }
    fuzz::require(values <= defaults::kMaxPlistValues, "no accepted plist holds too many values");
    fuzz::require(content <= defaults::kMaxPlistContentBytes,
                  "no accepted plist builds too many bytes");
}

void check(std::string_view bytes) {
    const auto read = parsePlist(bytes);
    if (!read) {
        return;
    }
    requireWithinBounds(read.value());
    const auto written = toXmlPlist(read.value());
    // Only the binary form holds texts that XML cannot.
    fuzz::require(
        written.ok() || (bytes.starts_with("bplist00") &&
                         written.error().description.starts_with("a key or text XML cannot hold")),
        "what is read can be written");
    if (written) {
        const auto again = parsePlist(written.value());
        // A real that is not a number is unequal to itself; the rest reads back the same.
        fuzz::require(again.ok() && (again.value() == read.value() ||
                                     toXmlPlist(again.value()).value() == written.value()),
                      "what is written reads back the same");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::prepare();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check(fuzz::textOf(data, size));
    FuzzedDataProvider input(data, size);
    check(plistFrom(input));
    return 0;
}
