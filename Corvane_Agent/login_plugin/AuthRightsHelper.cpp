#include "Corvane_Agent/login_plugin/AuthRightsHelper.h"

#include <algorithm>
#include <array>
#include <utility>

#include "Corvane_Agent/core/Logger.h"

namespace corvane::login {

namespace {

bool listed(const std::vector<std::string>& mechanisms, const std::string& mechanism) {
    return std::find(mechanisms.begin(), mechanisms.end(), mechanism) != mechanisms.end();
}

// Each plug-in mechanism (second) and the mechanism it follows (first), which only names a
// missing entry in the log.
const std::array<std::pair<const char*, const char*>, 5>& mechanismTable() {
    static const std::array<std::pair<const char*, const char*>, 5> table{{
        {"GlimtLoginPlugin:LoginWindow", "GlimtLoginPlugin:PowerControl,privileged"},
        {"loginwindow:done", "GlimtLoginPlugin:KeychainAdd,privileged"},
        {"builtin:login-begin", "GlimtLoginPlugin:CreateUser,privileged"},
        {"loginwindow:done", "GlimtLoginPlugin:EnableFDE,privileged"},
        {"loginwindow:done", "GlimtLoginPlugin:LoginDone"},
    }};
    return table;
}

}  // namespace

bool AuthRightsHelper::resetRights(AuthorizationDBManager& manager) {
    LOG_INFO("[AUTH] Resetting auth rights");
    const auto before = manager.consoleRights();
    if (listed(before, kPluginLoginMechanism)) {
        if (listed(before, kSystemLoginMechanism)) {
            // Replacing would list the system's login twice and run it twice at each login:
            // the plug-in's entry goes with the other plug-in mechanisms below.
            LOG_INFO("loginwindow:login exists. No need to replace");
        } else {
            LOG_INFO("replacing GlimtLoginPlugin:LoginWindow with loginwindow:login");
            if (!manager.replaceMechanism(kPluginLoginMechanism, kSystemLoginMechanism)) {
                LOG_INFO("Error removing GlimtLoginPlugin:LoginWindow. bailing");
                return false;
            }
        }
    } else if (listed(manager.consoleRights(), kSystemLoginMechanism)) {
        LOG_INFO("loginwindow:login exists. No need to replace");
    } else {
        LOG_INFO(
            "There was no GlimtLoginPlugin:LoginWindow and no loginwindow:login. Please remove "
            "/var/db/auth.db and reboot");
        return false;
    }
    const auto snapshot = manager.consoleRights();
    for (const auto& mechanism : snapshot) {
        if (!mechanism.starts_with(kPluginMechanismPrefix)) {
            continue;
        }
        LOG_INFO("Removing " + mechanism);
        auto current = manager.consoleRights();
        const auto found = std::find(current.begin(), current.end(), mechanism);
        if (found == current.end()) {
            LOG_INFO("Error removing " + mechanism);
            continue;
        }
        current.erase(found);
        if (!manager.setConsoleRights(current)) {
            LOG_INFO("Error removing " + mechanism);
        }
    }
    return true;
}

bool AuthRightsHelper::verifyRights(const AuthorizationDBManager& manager) {
    for (const auto& [anchor, mechanism] : mechanismTable()) {
        if (!listed(manager.consoleRights(), mechanism)) {
            LOG_INFO("[AUTH] Right " + std::string(anchor) +
                     " does not exist. Please restart your computer");
            return false;
        }
    }
    LOG_INFO("[AUTH] All rights exist.");
    return true;
}

}  // namespace corvane::login
