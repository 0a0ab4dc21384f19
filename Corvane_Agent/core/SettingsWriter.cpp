#include "Corvane_Agent/core/SettingsWriter.h"

#include <optional>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/PlistStore.h"
#include "platform/defaults/UserDefaults.h"

// Lines from the completions carry the operation's name.
#define SETTINGS_LOG_INFO(message)                                       \
    ::corvane::Logger::shared().log(::corvane::LogLevel::INFO, __FILE__, \
                                    "saveDataInPlist(key:value:)", __LINE__, message)

namespace corvane {

void saveDataInPlist(const std::string& key, const std::string& value) {
    UserDefaults::standard().set(key, value);
    const std::string plistName(kSettingsPlistName);
    PlistStore& store = PlistStore::shared();
    store.addNew(value, key, plistName, [](std::optional<PlistStoreError> error) {
        if (!error) {
            SETTINGS_LOG_INFO("Value successfully added into plist.");
        }
    });
    store.save(value, key, plistName, [](std::optional<PlistStoreError> error) {
        if (!error) {
            SETTINGS_LOG_INFO("Value successfully saved into plist.");
        }
    });
}

}  // namespace corvane
