#pragma once

#include <string>
#include <string_view>

#include "platform/directory/AccountFacts.h"

// Names that account operations of several files share: the tool and script they run, the
// administrators' group and the user IDs of ordinary accounts.
namespace corvane::account_names {

inline constexpr const char* kSysadminctl = "sysadminctl";
inline constexpr std::string_view kUserDetailsScript =
    "/Library/Application Support/CorvaneVornMac/components/launchhd/UserDetails.sh";
inline constexpr std::string_view kDeleteUserScript =
    "/Library/Application Support/CorvaneVornMac/components/launchhd/DeleteUser.sh";

// The administrators' group: AgentConfig "AdminGroup" when set, else the first of "sudo",
// "wheel" and "admin" in the group file under the root folder. Read at each call.
std::string adminGroup();
// UID_MIN..UID_MAX of login.defs under the root folder (1000-60000 where it says nothing).
directory::UidRange ordinaryUids();

}  // namespace corvane::account_names
