// The lenient readers of loosely typed server values: JSON members read as flags, texts, integers
// and lists; dates in the accepted forms; Base64 of either alphabet; decimal texts of numbers.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "Corvane_Agent/core/DateParsing.h"
#include "Corvane_Agent/core/LenientDecoding.h"
#include "fuzz/FuzzSupport.h"
#include "platform/datetime/DateFormatter.h"

namespace {

using namespace corvane;

void readEveryMember(const nlohmann::json& object) {
    const KeyedDecodingContainer container(object);
    std::vector<std::string> keys{"", "flag", "count", "text"};
    if (object.is_object()) {
        for (const auto& item : object.items()) {
            keys.push_back(item.key());
        }
    }
    for (const std::string& key : keys) {
        (void)container.decodeLenientBool(key, true);
        (void)container.decodeLenientString(key, "default");
        (void)container.decodeLenientInt(key, -7, true);
        fuzz::require(container.decodeLenientInt(key, 0, false) >= 0,
                      "an integer read without negatives is not negative");
        (void)container.decodeArrayOrSingle<std::string>(
            key, [](const nlohmann::json& value) -> std::optional<std::string> {
                if (!value.is_string()) {
                    return std::nullopt;
                }
                return value.get<std::string>();
            });
    }
}

void readDates(std::string_view text) {
    (void)DateParsing::parseLenientDate(text);
    static const DateFormatter fractions("yyyy-MM-dd'T'HH:mm:ss.SSSZ", "en_US_POSIX", "UTC");
    static const DateFormatter local("yyyy-MM-dd'T'HH:mm:ss.SSS", "en_US_POSIX", "UTC");
    static const DateFormatter mail("EEE, dd MMM yyyy HH:mm:ss Z", "en_US_POSIX", "UTC");
    (void)fractions.parse(text);
    (void)local.parse(text);
    (void)mail.parse(text);
}

void readNumber(const std::uint8_t* data, std::size_t size) {
    double number = 0;
    if (size < sizeof number) {
        return;
    }
    std::memcpy(&number, data, sizeof number);
    const std::string text = shortestDecimalText(number);
    if (std::isfinite(number)) {
        fuzz::require(std::strtod(text.c_str(), nullptr) == number,
                      "the shortest decimal text reads back as the number");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    corvane::fuzz::prepare();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::textOf(data, size);
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_discarded()) {
        readEveryMember(json);
    }
    readDates(text);
    (void)DateParsing::decodeBase64URLString(text);
    readNumber(data, size);
    return 0;
}
