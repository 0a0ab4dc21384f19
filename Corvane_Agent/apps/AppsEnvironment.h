#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Corvane_Agent/apps/AppsLimits.h"
#include "Corvane_Agent/apps/CurrentUserAdminCheck.h"
#include "platform/dispatch/Clock.h"
#include "platform/process/ProcessRunner.h"
#include "platform/workspace/DesktopInventory.h"
#include "shared/HelperProxy.h"

// What the application managers use of the platform and of the agent: the wiring place fills it
// in once, tests hand in their own. A missing helper source or admin check reads as "no helper"
// and "not an administrator".
namespace corvane::apps {

struct AppsEnvironment {
    HelperProxySource* helper = nullptr;
    std::shared_ptr<process::ProcessRunner> runner;
    // The user at the console; "" when nobody is logged in. Brew runs as this user.
    std::function<std::string()> consoleUser;
    std::shared_ptr<CurrentUserAdminCheck> adminCheck;
    // The processor query; its answer "arm64" selects the Apple-silicon brew paths.
    std::string unamePath = "/usr/bin/uname";
    Clock::Duration brewCommandTimeout = kBrewCommandTimeout;
    // The agent's one inventory of the desktop's applications; none lists bundles only.
    std::shared_ptr<workspace::DesktopInventory> desktopApplications;
    // System-wide desktop entries that launch a bundle: desktop-file id -> the bundle's path as
    // listed. While the bundle is listed its launcher is not listed apart (the agent's own entry).
    std::map<std::string, std::string> bundleLaunchers;
};

}  // namespace corvane::apps
