#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Corvane_Agent/login_plugin/AuthorizationDBManager.h"
#include "platform/defaults/PlistFile.h"
#include "tests/support/TempRoot.h"

// The login window's right as a real file under a temporary root folder, written directly.
namespace corvane::testing {

inline void writeConsoleRight(const std::vector<std::string>& mechanisms,
                              PlistDictionary extra = {{"class", "evaluate-mechanisms"},
                                                       {"shared", true}}) {
    extra["mechanisms"] = PlistArray(mechanisms.begin(), mechanisms.end());
    const std::filesystem::path path = authdb::rightFilePath(login::kConsoleRightName);
    std::filesystem::create_directories(path.parent_path());
    writePlistFile(path, PlistValue(extra)).value();
}

inline PlistDictionary readConsoleRight() {
    auto value = readPlistFile(authdb::rightFilePath(login::kConsoleRightName));
    const auto* dictionary = value ? value.value().getIf<PlistDictionary>() : nullptr;
    return dictionary ? *dictionary : PlistDictionary{};
}

inline std::vector<std::string> consoleMechanisms() {
    std::vector<std::string> texts;
    const auto right = readConsoleRight();
    if (const auto found = right.find("mechanisms"); found != right.end()) {
        for (const auto& item : *found->second.getIf<PlistArray>()) {
            texts.push_back(*item.getIf<std::string>());
        }
    }
    return texts;
}

// The five mechanisms the plug-in needs, with the system's own around them.
inline std::vector<std::string> installedPluginMechanisms() {
    return {"builtin:policy-banner",
            "GlimtLoginPlugin:LoginWindow",
            "GlimtLoginPlugin:PowerControl,privileged",
            "builtin:login-begin",
            "GlimtLoginPlugin:CreateUser,privileged",
            "loginwindow:done",
            "GlimtLoginPlugin:KeychainAdd,privileged",
            "GlimtLoginPlugin:EnableFDE,privileged",
            "GlimtLoginPlugin:LoginDone"};
}

}  // namespace corvane::testing
