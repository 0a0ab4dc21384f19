#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// Lenient reading of one member of a decoded JSON record. Payloads from the management side do not
// always carry the declared kind (a flag as text, a number as text or as a fraction), so each
// reader accepts several representations and otherwise falls back on the caller's default. None
// of them reports an error. Stateless; safe from any thread.
namespace corvane {

// How a decoder reads a date in its own form: the job decoder's numbers of seconds since
// 2001-01-01T00:00:00Z (texts never pass there), or the ISO 8601 texts of the stored password
// policy.
enum class DecoderDateForm { secondsSince2001, iso8601 };

class KeyedDecodingContainer {
  public:
    // A value that is not a JSON object behaves as an object without members. The container
    // refers to `object`, which must outlive it.
    explicit KeyedDecodingContainer(const nlohmann::json& object);

    // The member's value; nullptr when it is missing or null.
    const nlohmann::json* value(std::string_view key) const;

    // A text is true exactly when it is "1", "true" or "True" (any other text is false); a
    // Boolean is itself; anything else gives the default.
    bool decodeLenientBool(std::string_view key, bool defaultValue) const;

    // A text as it is; an integer in decimal; a fraction in its shortest round-trip form, which
    // always shows a fractional part or an exponent ("2.0"); a Boolean as "true" or "false".
    std::string decodeLenientString(std::string_view key, std::string defaultValue) const;

    // An integer; else a text of an optional sign and decimal digits only, within 64 bits; else a
    // finite fraction within 64 bits, cut toward zero; else a Boolean as 1 or 0; else the
    // default, unchanged. Without `allowNegative` a negative result of the first three becomes 0.
    std::int64_t decodeLenientInt(std::string_view key, std::int64_t defaultValue,
                                  bool allowNegative) const;

    // The first reading that succeeds: the decoder's own form; else a text through
    // DateParsing::parseLenientDate (a text it cannot read gives none, also a text of digits);
    // else a number of seconds since 1970, counted in milliseconds when above 10^12. Anything
    // else (missing, null, a Boolean, a list, an object) and an instant beyond what a time point
    // holds give none.
    std::optional<std::chrono::system_clock::time_point> decodeLenientDate(
        std::string_view key, DecoderDateForm ownForm) const;

    // The member as a list: an array whose every element decodes; else the member itself decoded
    // as one element, in a list of one; else the empty list. `decodeElement` takes a JSON value
    // and returns the element or nothing.
    template <typename T, typename DecodeElement>
    std::vector<T> decodeArrayOrSingle(std::string_view key, DecodeElement&& decodeElement) const {
        const nlohmann::json* member = value(key);
        if (member == nullptr) {
            return {};
        }
        if (member->is_array()) {
            std::vector<T> elements;
            elements.reserve(member->size());
            bool allDecoded = true;
            for (const auto& item : *member) {
                std::optional<T> element = decodeElement(item);
                if (!element) {
                    allDecoded = false;
                    break;
                }
                elements.push_back(std::move(*element));
            }
            if (allDecoded) {
                return elements;
            }
        }
        if (std::optional<T> single = decodeElement(*member)) {
            return {std::move(*single)};
        }
        return {};
    }

  private:
    const nlohmann::json& object_;
};

// The shortest decimal text that reads back as `number`, with ".0" added when it would otherwise
// look like an integer; "inf", "-inf" and "nan" for the non-finite values.
std::string shortestDecimalText(double number);

}  // namespace corvane
