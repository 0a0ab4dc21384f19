#include "Corvane_Agent/password_rotation/LAPSPolicyStore.h"

#include <string>

#include "Corvane_Agent/core/EncryptedSettingKey.h"
#include "Corvane_Agent/core/Logger.h"

namespace corvane {
namespace {

std::mutex& writeMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string policyKey() {
    return std::string(rawValue(EncryptedSettingKey::corvaneLAPS));
}

}  // namespace

LAPSPolicyStore::LAPSPolicyStore()
    : services_{UserDefaults::standard(), PlistStore::shared(), EncryptionManager::shared(),
                Clock::system()} {}

JLAPSModel LAPSPolicyStore::load() const {
    JLAPSModel fresh;
    fresh.lastUpdatedTime = services_.clock.now();
    const auto stored = services_.defaults.string(policyKey());
    if (!stored || stored->empty()) {
        return fresh;
    }
    const auto json = services_.cipher.decryptFromBase64(*stored);
    if (!json || json->empty()) {
        return fresh;
    }
    return JLAPSModel::fromJSONString(*json, services_.clock).value_or(std::move(fresh));
}

bool LAPSPolicyStore::store(const JLAPSModel& policy) {
    const auto json = policy.toJSONString();
    if (!json) {
        return false;
    }
    const auto enciphered = services_.cipher.encryptToBase64(*json);
    if (!enciphered) {
        LOG_ERROR("The password policy could not be enciphered; the stored one is kept.");
        return false;
    }
    const std::string key = policyKey();
    const std::string plistName(kSettingsPlistName);
    std::lock_guard lock(writeMutex());
    // The plist first: the start-up copies it over the preferences, so a process killed between
    // the two writes still starts with the new policy.
    services_.plist.addNew(PlistValue(*enciphered), key, plistName, [](auto error) {
        if (!error) {
            LOG_INFO("Value successfully added into plist.");
        }
    });
    services_.plist.save(PlistValue(*enciphered), key, plistName, [](auto error) {
        if (!error) {
            LOG_INFO("Value successfully saved into plist.");
        }
    });
    services_.defaults.set(key, PlistValue(*enciphered));
    return true;
}

void LAPSPolicyStore::remove() {
    const std::string key = policyKey();
    std::lock_guard lock(writeMutex());
    services_.defaults.remove(key);
    services_.plist.removeKeyValuePair(key, std::string(kSettingsPlistName), [&key](auto error) {
        LOG_INFO("status for " + key + ": " + debugDescription(error));
    });
}

}  // namespace corvane
