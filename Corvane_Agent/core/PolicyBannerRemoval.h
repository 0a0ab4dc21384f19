#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "shared/HelperProxy.h"

// The login banner that the installed "SetPolicyBanner.sh" sets, taken away by the same script as
// root: the greeter's keyfile goes and the greeter is compiled again, /etc/issue.net is put back
// as it was before the first banner (removed when there was none), and the keyfile of earlier
// versions goes too. Unenrolment, the profile clean-up and the uninstaller remove it this way.
// Stateless; callable from any thread.
namespace corvane {

namespace policy_banner {

inline constexpr std::string_view kScript =
    "/Library/Application Support/CorvaneVornMac/components/launchhd/SetPolicyBanner.sh";
inline constexpr std::string_view kRemoveArgument = "--remove";
// What the script leaves while a banner is set, under the root folder: when none is there,
// there is nothing to remove and the helper is not asked.
inline constexpr std::string_view kLeftovers[] = {
    "/usr/share/gdm/dconf/95-corvane-banner",
    "/etc/issue.net.corvane-saved",
    "/etc/issue.net.corvane-made",
    "/etc/dconf/db/gdm.d/01-corvane-banner",
};

}  // namespace policy_banner

// Has the helper run the script's removal when anything of a banner is left; not waited for.
// Outcomes only reach the log.
void removePolicyBanner(HelperProxySource& helper, const std::string& envProgram = "/usr/bin/env");

}  // namespace corvane
