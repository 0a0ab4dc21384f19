#include "Corvane_Agent/login_plugin/AuthorizationDBManager.h"

#include <algorithm>

#include "Corvane_Agent/core/Logger.h"

namespace corvane::login {

std::optional<PlistDictionary> AuthorizationDBManager::rightsInfo() const {
    auto definition = database_->rightGet(kConsoleRightName);
    if (!definition) {
        LOG_INFO("error getting right");
        return std::nullopt;
    }
    const auto* dictionary = definition.value().getIf<PlistDictionary>();
    if (dictionary == nullptr) {
        return std::nullopt;
    }
    return *dictionary;
}

std::vector<std::string> AuthorizationDBManager::consoleRights() const {
    const auto definition = rightsInfo();
    if (!definition) {
        LOG_INFO("error getting rightsInfo");
        return {};
    }
    const auto found = definition->find("mechanisms");
    if (found == definition->end()) {
        LOG_INFO("error getting mechanisms");
        return {};
    }
    const auto* items = found->second.getIf<PlistArray>();
    std::vector<std::string> mechanisms;
    if (items != nullptr) {
        for (const auto& item : *items) {
            const auto* text = item.getIf<std::string>();
            if (text == nullptr) {
                items = nullptr;
                break;
            }
            mechanisms.push_back(*text);
        }
    }
    if (items == nullptr) {
        LOG_INFO("error getting rightsArray");
        return {};
    }
    return mechanisms;
}

bool AuthorizationDBManager::getAuth() const {
    if (!database_->create()) {
        LOG_INFO("error getting rights to write authdb");
        return false;
    }
    return true;
}

bool AuthorizationDBManager::setConsoleRights(const std::vector<std::string>& rights) {
    auto definition = database_->rightGet(kConsoleRightName);
    if (!definition) {
        LOG_INFO("error AuthorizationRightGet");
        return false;
    }
    const auto* read = definition.value().getIf<PlistDictionary>();
    if (read == nullptr) {
        LOG_INFO("error rightInfo");
        return false;
    }
    PlistDictionary updated = *read;
    updated["mechanisms"] = PlistArray(rights.begin(), rights.end());
    if (!getAuth()) {
        LOG_INFO("error getAuth");
        return false;
    }
    if (!database_->rightSet(kConsoleRightName, updated)) {
        LOG_INFO("error AuthorizationRightSet");
        return false;
    }
    return true;
}

bool AuthorizationDBManager::replaceMechanism(const std::string& oldMechanism,
                                              const std::string& newMechanism) {
    auto rights = consoleRights();
    const auto found = std::find(rights.begin(), rights.end(), oldMechanism);
    if (found == rights.end()) {
        return false;
    }
    *found = newMechanism;
    return setConsoleRights(rights);
}

}  // namespace corvane::login
