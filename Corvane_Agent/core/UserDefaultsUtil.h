#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/defaults/PlistValue.h"

// Plain settings in the agent's preferences domain (UserDefaults::standard()), with every text
// value mirrored, enciphered with the stored-data cipher and Base64-encoded, into the settings
// plist (PlistStore, kSettingsPlistName). Eleven mirrored keys are restored from the plist at
// start-up. The mirror works only while the agent bundle carries the settings plist's template;
// otherwise mirror writes, restores and removals end in log lines and the preferences alone hold
// the settings. No operation reports an error to its caller.
//
// Persistence: a set() has reached the preferences file and the plist (each written atomically)
// when it returns; a process killed in between leaves the preference without its mirror entry.
//
// Thread-safety: no state of its own; every operation may be called from any thread and runs on
// it. The preferences and the plist store guard their own files.
namespace corvane {

class UserDefaultsUtil {
  public:
    // The keys syncAllData() restores, in order.
    static constexpr std::array<std::string_view, 11> kMirroredKeys = {
        "LoginLogoutLastDateDataSent",
        "LoginLogoutTrackingEnabledOrNot",
        "UptimeTrackingEnabledOrNot",
        "UptimeLastDateDataSent",
        "BlockUSBEnabled",
        "RemoteSupportPollingMechanism",
        "AllowJitRequests",
        "IsJITAccesHidden",
        "NumberOfAllowedJITRequests",
        "PROFILE_CHECK_INTERVAL",
        "SERVER_CHECK_INTERVAL",
    };

    // Stores the value and, when it is a text, mirrors it; any other value is logged at ERROR
    // ("Can not convert to string key: ") and not mirrored.
    static void set(const PlistValue& value, const std::string& key);
    static void set(const std::string& value, const std::string& key);
    static void set(const char* value, const std::string& key);
    // An absent text leaves the preference unchanged, mirrors nothing and logs the same ERROR.
    static void set(const std::optional<std::string>& value, const std::string& key);

    // Typed readers: the stored value in the requested type, converted when stored otherwise;
    // the default when the key is absent or the value does not convert.
    static std::optional<std::string> getString(const std::string& key,
                                                std::optional<std::string> defaultValue);
    // Only a stored text; anything else gives the default.
    static std::optional<std::string> getOptionalString(const std::string& key,
                                                        std::optional<std::string> defaultValue);
    static std::optional<std::int64_t> getInt(const std::string& key,
                                              std::optional<std::int64_t> defaultValue);
    static std::optional<float> getFloat(const std::string& key, std::optional<float> defaultValue);

    // Writes the enciphered mirror entry only; the preferences are not touched.
    static void saveData(const std::string& key, const std::string& value);
    // Restores one key from its mirror entry; the mirror wins over the preference.
    static void syncData(const std::string& key);
    // syncData() for each of kMirroredKeys, in order.
    static void syncAllData();
    // Removes the key from the preferences and from the mirror.
    static void clearData(const std::string& key);
    static void removeData(const std::vector<std::string>& keys);

    // Conversions of a stored value. Numbers (integers, reals, Booleans) convert to each other;
    // texts are parsed: integers strictly (optional sign and digits only, within 64 bits), reals
    // and floats as a whole with strtod/strtof in the C locale (no leading white space), Booleans
    // trimmed and lower-cased from "true"/"yes"/"1" and "false"/"no"/"0".
    static std::optional<std::string> asString(const PlistValue& value);
    static std::optional<std::int64_t> asInt(const PlistValue& value);
    static std::optional<double> asDouble(const PlistValue& value);
    static std::optional<float> asFloat(const PlistValue& value);
    static std::optional<bool> asBool(const PlistValue& value);
};

}  // namespace corvane
