#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Corvane_Agent/core/ManageConfigModel.h"
#include "platform/base/Result.h"
#include "platform/defaults/PlistValue.h"

// Reader of the managed configuration: the dictionary "com.apple.configuration.managed" of the
// managed preferences file of the agent's domain (absent or not a dictionary: empty). The agent
// never writes that dictionary. Every call reads it afresh from UserDefaults::standard().
//
// Change tracking keeps the MD5 of the whole dictionary in the agent's own preferences under a key
// named after a section path; the path only names the slot, so a change anywhere reads as a change
// under every key. Reading the stored digest, comparing and storing are not one atomic step: two
// threads checking the same path at once may both report the change.
//
// Thread-safety: no state of its own; safe from any thread as far as the preferences are.
namespace corvane {

class ManagedConfigUtil {
  public:
    using LocationModel = managed_config::LocationModel;
    using AnalyticsModel = managed_config::AnalyticsModel;
    using VORNConfigModel = managed_config::VORNConfigModel;
    using CorvaneAppStoreModel = managed_config::CorvaneAppStoreModel;
    using ManageConfigModel = managed_config::ManageConfigModel;

    // The preferences key under which the profile installs the managed configuration.
    static constexpr std::string_view kManagedConfigurationKey = "com.apple.configuration.managed";

    // The managed dictionary decoded leniently; the default configuration when it cannot be turned
    // into JSON (logged at ERROR "Failed to decode managed config: ").
    static ManageConfigModel getSettings();

    // True when the digest of the whole managed dictionary differs from the one stored under the
    // path's key ("" -> "ManagedConfigurationCheckSum", else the path without its dots +
    // "Checksum"); with `store` the new digest is then stored there.
    static bool checkChecksum(std::string_view path, bool store);

    // Appends the 32 lower-case hexadecimal digits of the MD5 of digestText(dictionary) to
    // `checksum`; leaves it unchanged (logging "MD Checksum Error : ") when no text can be made.
    static void calculateMD5Checksum(const PlistDictionary& dictionary, std::string& checksum);
    // The same for any value (a section of the configuration), over digestTextOfValue(value).
    static void calculateMD5ChecksumOfValue(const PlistValue& value, std::string& checksum);

    // The key that stores the digest for `path`.
    static std::string checksumKey(std::string_view path);

    // The text that digests are computed over: JSON with keys sorted bytewise, two-blank
    // indentation, UTF-8 unescaped. Every digest the agent compares uses this one function, and
    // digests persist in the preferences, so its output must not change between versions.
    static Result<std::string> digestText(const PlistDictionary& dictionary);
    static Result<std::string> digestTextOfValue(const PlistValue& value);

    // A property-list value as JSON: integers, reals, Booleans, texts, arrays and dictionaries as
    // they are; a date as ISO 8601 text in UTC ("2024-01-01T00:00:00Z", fractions of a second
    // only when present); data as Base64 text. Fails for a real that is not finite and for a text
    // or key that is not UTF-8.
    static Result<nlohmann::json> toJSON(const PlistValue& value);

    // The configuration's printed form (plistDescription) passed through redactSecrets: the
    // values of secret keys (isSecretName) at any depth, and secrets inside texts that hold XML
    // or JSON, show as "****".
    static std::string redactedDescription(const PlistDictionary& configuration);

    // The managed dictionary as it stands now.
    static PlistDictionary managedDictionary();
};

}  // namespace corvane
