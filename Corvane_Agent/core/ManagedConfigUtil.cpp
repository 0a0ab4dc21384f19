#include "Corvane_Agent/core/ManagedConfigUtil.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "Corvane_Agent/core/Digest.h"
#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/PlistStore.h"
#include "Corvane_Agent/core/SecretRedaction.h"
#include "Corvane_Agent/core/StringUtil.h"
#include "platform/defaults/UserDefaults.h"

namespace corvane {
namespace {

constexpr std::string_view kErrorDomain = "ManagedConfigUtil";
constexpr std::string_view kTopLevelChecksumKey = "ManagedConfigurationCheckSum";
constexpr std::string_view kChecksumSuffix = "Checksum";

std::string iso8601(PlistDate date) {
    using namespace std::chrono;
    const auto micros = time_point_cast<microseconds>(date);
    const auto day = floor<days>(micros);
    const year_month_day ymd{day};
    const hh_mm_ss time{micros - day};
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    std::string out = text;
    if (const auto fraction = time.subseconds().count(); fraction != 0) {
        char digits[8];
        std::snprintf(digits, sizeof digits, ".%06lld", static_cast<long long>(fraction));
        out += digits;
        while (out.back() == '0') {
            out.pop_back();
        }
    }
    return out + "Z";
}

Result<nlohmann::json> dictionaryToJSON(const PlistDictionary& dictionary);

Error conversionError(std::string description) {
    return Error{std::string(kErrorDomain), 1, std::move(description)};
}

}  // namespace

Result<nlohmann::json> ManagedConfigUtil::toJSON(const PlistValue& value) {
    if (const auto* text = value.getIf<PlistValue::Text>()) {
        if (!isValidUtf8(*text)) {
            return conversionError("Invalid UTF-8 text in the property list");
        }
        return nlohmann::json(*text);
    }
    if (const auto* number = value.getIf<PlistValue::Integer>()) {
        return nlohmann::json(*number);
    }
    if (const auto* number = value.getIf<PlistValue::Real>()) {
        if (!std::isfinite(*number)) {
            return conversionError("Invalid number value (infinite or not a number) in JSON write");
        }
        return nlohmann::json(*number);
    }
    if (const auto* flag = value.getIf<PlistValue::Boolean>()) {
        return nlohmann::json(*flag);
    }
    if (const auto* date = value.getIf<PlistValue::Date>()) {
        return nlohmann::json(iso8601(*date));
    }
    if (const auto* data = value.getIf<PlistValue::Data>()) {
        return nlohmann::json(base64Encode(*data));
    }
    if (const auto* array = value.getIf<PlistValue::Array>()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& item : *array) {
            auto converted = toJSON(item);
            if (!converted) {
                return converted.error();
            }
            out.push_back(std::move(converted).value());
        }
        return out;
    }
    return dictionaryToJSON(*value.getIf<PlistValue::Dictionary>());
}

namespace {

Result<nlohmann::json> dictionaryToJSON(const PlistDictionary& dictionary) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, item] : dictionary) {
        if (!isValidUtf8(key)) {
            return conversionError("Invalid UTF-8 key in the property list");
        }
        auto converted = ManagedConfigUtil::toJSON(item);
        if (!converted) {
            return converted.error();
        }
        out[key] = std::move(converted).value();
    }
    return out;
}

Result<std::string> canonicalText(Result<nlohmann::json> json) {
    if (!json) {
        return json.error();
    }
    try {
        return json->dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& error) {
        return conversionError(error.what());
    }
}

void appendMD5Hex(const Result<std::string>& text, std::string& checksum) {
    if (!text) {
        LOG_ERROR("MD Checksum Error : " + text.error().description);
        return;
    }
    std::array<unsigned char, kMD5DigestLength> digest{};
    md5Digest(*text, digest);
    static constexpr char kHexDigits[] = "0123456789abcdef";
    for (const unsigned char byte : digest) {
        checksum += kHexDigits[byte >> 4];
        checksum += kHexDigits[byte & 0x0F];
    }
}

}  // namespace

std::string ManagedConfigUtil::redactedDescription(const PlistDictionary& configuration) {
    return redactSecrets(plistDescription(PlistValue(configuration)));
}

Result<std::string> ManagedConfigUtil::digestText(const PlistDictionary& dictionary) {
    return canonicalText(dictionaryToJSON(dictionary));
}

Result<std::string> ManagedConfigUtil::digestTextOfValue(const PlistValue& value) {
    return canonicalText(toJSON(value));
}

PlistDictionary ManagedConfigUtil::managedDictionary() {
    UserDefaults& defaults = UserDefaults::standard();
    const std::string key(kManagedConfigurationKey);
    if (!defaults.isManaged(key)) {
        return {};
    }
    return defaults.dictionary(key).value_or(PlistDictionary{});
}

ManagedConfigUtil::ManageConfigModel ManagedConfigUtil::getSettings() {
    auto json = toJSON(PlistValue(managedDictionary()));
    if (!json) {
        LOG_ERROR("Failed to decode managed config: " + json.error().description);
        return managed_config::defaultConfiguration();
    }
    return managed_config::decodeManageConfigModel(*json);
}

void ManagedConfigUtil::calculateMD5Checksum(const PlistDictionary& dictionary,
                                             std::string& checksum) {
    appendMD5Hex(digestText(dictionary), checksum);
}

void ManagedConfigUtil::calculateMD5ChecksumOfValue(const PlistValue& value,
                                                    std::string& checksum) {
    appendMD5Hex(digestTextOfValue(value), checksum);
}

std::string ManagedConfigUtil::checksumKey(std::string_view path) {
    if (path.empty()) {
        return std::string(kTopLevelChecksumKey);
    }
    std::string key;
    for (const char c : path) {
        if (c != '.') {
            key += c;
        }
    }
    return key + std::string(kChecksumSuffix);
}

bool ManagedConfigUtil::checkChecksum(std::string_view path, bool store) {
    const PlistDictionary dictionary = managedDictionary();
    const std::string key = checksumKey(path);
    UserDefaults& defaults = UserDefaults::standard();
    const std::optional<std::string> stored = defaults.string(key);

    std::string digest;
    calculateMD5Checksum(dictionary, digest);
    if (!digest.empty() && (!stored || *stored != digest)) {
        if (store) {
            defaults.set(key, digest);
        }
        LOG_INFO("Top Level Dictionary: " + redactedDescription(dictionary));
        return true;
    }
    LOG_INFO("Top Level Dictionary not changed");
    return false;
}

}  // namespace corvane
