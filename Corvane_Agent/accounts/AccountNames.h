#pragma once

#include <string_view>

// Names that account operations of several files share: the tool and script they run and the
// administrators' group.
namespace corvane::account_names {

inline constexpr const char* kSysadminctl = "sysadminctl";
inline constexpr std::string_view kUserDetailsScript =
    "/Library/Application Support/CorvaneVornMac/components/launchhd/UserDetails.sh";
inline constexpr const char* kAdminGroup = "admin";
inline constexpr std::string_view kDeleteUserScript =
    "/Library/Application Support/CorvaneVornMac/components/launchhd/DeleteUser.sh";

}  // namespace corvane::account_names
