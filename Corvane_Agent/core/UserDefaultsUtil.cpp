#include "Corvane_Agent/core/UserDefaultsUtil.h"

#include <unicode/ustring.h>

#include <locale.h>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/core/LenientDecoding.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/PlistStore.h"
#include "Corvane_Agent/core/StringUtil.h"
#include "platform/defaults/UserDefaults.h"

// Log lines carry the operation's name even when written from a completion.
#define UDU_LOG(level, function, ...) \
    ::corvane::Logger::shared().log(level, __FILE__, function, __LINE__, __VA_ARGS__)

namespace corvane {
namespace {

constexpr std::string_view kSetFunction = "set(_:forKey:)";
constexpr std::string_view kSaveDataFunction = "saveData(key:value:)";
constexpr std::string_view kSyncDataFunction = "syncData(key:)";
constexpr std::string_view kClearDataFunction = "clearData(key:)";

UserDefaults& defaults() {
    return UserDefaults::standard();
}

const std::string& settingsPlist() {
    static const std::string kName(kSettingsPlistName);
    return kName;
}

locale_t cLocale() {
    static const locale_t kLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return kLocale;
}

bool startsWithCSpace(const std::string& text) {
    return text.empty() || std::isspace(static_cast<unsigned char>(text.front())) != 0;
}

std::optional<std::int64_t> truncated(double number) {
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (!std::isfinite(number) || number >= kLimit || number < -kLimit) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(std::trunc(number));
}

}  // namespace

void UserDefaultsUtil::set(const PlistValue& value, const std::string& key) {
    defaults().set(key, value);
    defaults().synchronize();
    if (const auto* text = value.getIf<PlistValue::Text>()) {
        saveData(key, *text);
        return;
    }
    UDU_LOG(LogLevel::ERROR, kSetFunction,
            "Can not convert to string key: " + key + " value: " + plistDescription(value));
}

void UserDefaultsUtil::set(const std::string& value, const std::string& key) {
    set(PlistValue(value), key);
}

void UserDefaultsUtil::set(const char* value, const std::string& key) {
    set(PlistValue(value), key);
}

void UserDefaultsUtil::set(const std::optional<std::string>& value, const std::string& key) {
    if (value) {
        set(PlistValue(*value), key);
        return;
    }
    UDU_LOG(LogLevel::ERROR, kSetFunction, "Can not convert to string key: " + key + " value: nil");
}

void UserDefaultsUtil::saveData(const std::string& key, const std::string& value) {
    if (!isValidUtf8(value)) {
        UDU_LOG(LogLevel::ERROR, kSaveDataFunction,
                "Encounter an error while storing key: " + key + " and value: " + value);
        return;
    }
    const auto sealed = EncryptionManager::shared().encryptToBase64(value);
    if (!sealed) {
        UDU_LOG(LogLevel::INFO, kSaveDataFunction,
                "Failed to encode value for key " + key + "; nothing saved to plist.");
        return;
    }
    PlistStore& store = PlistStore::shared();
    store.addValue(*sealed, key, settingsPlist(), [&key](std::optional<PlistStoreError> error) {
        if (!error) {
            UDU_LOG(LogLevel::INFO, kSaveDataFunction,
                    key + " Value successfully added into plist.");
        } else {
            UDU_LOG(LogLevel::INFO, kSaveDataFunction,
                    "not added error " + debugDescription(error));
        }
    });
    store.save(*sealed, key, settingsPlist(), [&key](std::optional<PlistStoreError> error) {
        if (!error) {
            UDU_LOG(LogLevel::INFO, kSaveDataFunction,
                    key + " Value successfully saved into plist.");
        } else {
            UDU_LOG(LogLevel::INFO, kSaveDataFunction,
                    "not saved error " + debugDescription(error));
        }
    });
}

void UserDefaultsUtil::syncData(const std::string& key) {
    PlistStore::shared().getValue(
        key, settingsPlist(),
        [&key](std::optional<PlistValue> value, std::optional<PlistStoreError> error) {
            if (!value) {
                UDU_LOG(LogLevel::INFO, kSyncDataFunction,
                        "Error fetching value for " + key + ": " + debugDescription(error));
                return;
            }
            UDU_LOG(LogLevel::INFO, kSyncDataFunction,
                    "The Value is: '" + plistDescription(*value) + "'");
            const auto* text = value->getIf<PlistValue::Text>();
            const auto sealed = base64Decode(text ? *text : std::string());
            if (!sealed) {
                return;
            }
            const auto plain = EncryptionManager::shared().decrypt(*sealed);
            if (!plain) {
                return;
            }
            std::string restored(plain->begin(), plain->end());
            set(isValidUtf8(restored) ? std::optional(std::move(restored)) : std::nullopt, key);
            UDU_LOG(LogLevel::INFO, kSyncDataFunction,
                    "User default for " + key + " is  " +
                        StringUtil::optionalDescription(defaults().string(key)));
        });
}

void UserDefaultsUtil::syncAllData() {
    for (const auto key : kMirroredKeys) {
        syncData(std::string(key));
    }
}

void UserDefaultsUtil::clearData(const std::string& key) {
    defaults().remove(key);
    PlistStore::shared().removeKeyValuePair(
        key, settingsPlist(), [&key](std::optional<PlistStoreError> error) {
            if (error) {
                UDU_LOG(LogLevel::ERROR, kClearDataFunction,
                        "Failed to remove " + key +
                            " from plist: " + std::string(plistStoreErrorName(*error)));
            }
        });
}

void UserDefaultsUtil::removeData(const std::vector<std::string>& keys) {
    for (const auto& key : keys) {
        clearData(key);
    }
}

std::optional<std::string> UserDefaultsUtil::getString(const std::string& key,
                                                       std::optional<std::string> defaultValue) {
    const auto value = defaults().object(key);
    if (!value) {
        return defaultValue;
    }
    auto converted = asString(*value);
    return converted ? converted : defaultValue;
}

std::optional<std::string> UserDefaultsUtil::getOptionalString(
    const std::string& key, std::optional<std::string> defaultValue) {
    const auto value = defaults().object(key);
    if (!value || !value->is<PlistValue::Text>()) {
        return defaultValue;
    }
    return *value->getIf<PlistValue::Text>();
}

std::optional<std::int64_t> UserDefaultsUtil::getInt(const std::string& key,
                                                     std::optional<std::int64_t> defaultValue) {
    const auto value = defaults().object(key);
    if (!value) {
        return defaultValue;
    }
    const auto converted = asInt(*value);
    return converted ? converted : defaultValue;
}

std::optional<float> UserDefaultsUtil::getFloat(const std::string& key,
                                                std::optional<float> defaultValue) {
    const auto value = defaults().object(key);
    if (!value) {
        return defaultValue;
    }
    const auto converted = asFloat(*value);
    return converted ? converted : defaultValue;
}

std::optional<std::string> UserDefaultsUtil::asString(const PlistValue& value) {
    if (const auto* text = value.getIf<PlistValue::Text>()) {
        return *text;
    }
    if (const auto* number = value.getIf<PlistValue::Integer>()) {
        return std::to_string(*number);
    }
    if (const auto* number = value.getIf<PlistValue::Real>()) {
        // A number object prints whole values without a fractional part.
        if (const auto whole = truncated(*number);
            whole && static_cast<double>(*whole) == *number) {
            return std::to_string(*whole);
        }
        return shortestDecimalText(*number);
    }
    if (const auto* flag = value.getIf<PlistValue::Boolean>()) {
        return *flag ? "1" : "0";
    }
    return std::nullopt;
}

std::optional<std::int64_t> UserDefaultsUtil::asInt(const PlistValue& value) {
    if (const auto* number = value.getIf<PlistValue::Integer>()) {
        return *number;
    }
    if (const auto* number = value.getIf<PlistValue::Real>()) {
        return truncated(*number);
    }
    if (const auto* flag = value.getIf<PlistValue::Boolean>()) {
        return *flag ? 1 : 0;
    }
    const auto* text = value.getIf<PlistValue::Text>();
    if (text == nullptr) {
        return std::nullopt;
    }
    return StringUtil::wholeNumber(*text);
}

std::optional<double> UserDefaultsUtil::asDouble(const PlistValue& value) {
    if (const auto* number = value.getIf<PlistValue::Real>()) {
        return *number;
    }
    if (const auto* number = value.getIf<PlistValue::Integer>()) {
        return static_cast<double>(*number);
    }
    if (const auto* flag = value.getIf<PlistValue::Boolean>()) {
        return *flag ? 1.0 : 0.0;
    }
    const auto* text = value.getIf<PlistValue::Text>();
    if (text == nullptr || startsWithCSpace(*text)) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double number = strtod_l(text->c_str(), &end, cLocale());
    if (end != text->c_str() + text->size()) {
        return std::nullopt;
    }
    return number;
}

std::optional<float> UserDefaultsUtil::asFloat(const PlistValue& value) {
    const auto* text = value.getIf<PlistValue::Text>();
    if (text == nullptr) {
        const auto number = asDouble(value);
        return number ? std::optional(static_cast<float>(*number)) : std::nullopt;
    }
    if (startsWithCSpace(*text)) {
        return std::nullopt;
    }
    char* end = nullptr;
    const float number = strtof_l(text->c_str(), &end, cLocale());
    if (end != text->c_str() + text->size()) {
        return std::nullopt;
    }
    return number;
}

std::optional<bool> UserDefaultsUtil::asBool(const PlistValue& value) {
    if (const auto* flag = value.getIf<PlistValue::Boolean>()) {
        return *flag;
    }
    if (const auto* number = value.getIf<PlistValue::Integer>()) {
        return *number != 0;
    }
    if (const auto* number = value.getIf<PlistValue::Real>()) {
        return *number != 0;
    }
    const auto* text = value.getIf<PlistValue::Text>();
    if (text == nullptr) {
        return std::nullopt;
    }
    std::size_t first = 0;
    std::size_t last = text->size();
    while (first < last && std::isspace(static_cast<unsigned char>((*text)[first])) != 0) {
        ++first;
    }
    while (last > first && std::isspace(static_cast<unsigned char>((*text)[last - 1])) != 0) {
        --last;
    }
    std::string word = text->substr(first, last - first);
    for (char& c : word) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (word == "true" || word == "yes" || word == "1") {
        return true;
    }
    if (word == "false" || word == "no" || word == "0") {
        return false;
    }
    return std::nullopt;
}

}  // namespace corvane
