#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/profiles/ProfileStore.h"

// The agent's command-line verbs for the machine's configuration profiles:
//   --install-profile FILE        installs a profile file (plain or signed)
//   --remove-profile IDENTIFIER   removes an installed profile
//   --list-profiles               prints the "-C" listing
// Only root may use them, like the store they change.
namespace corvane {

struct ProfileCommandOutcome {
    int status = 0;
    std::string output;  // for standard output
    std::string error;   // for standard error, ending in a line break
};

// None when `arguments` (the program name left out) are not a profile verb; otherwise what the
// verb did to `store` as `effectiveUser`: status 0 on success, 1 when the store refused, 2 for a
// verb with the wrong number of arguments.
std::optional<ProfileCommandOutcome> runProfileCommand(const std::vector<std::string>& arguments,
                                                       profiles::ProfileStore& store,
                                                       uid_t effectiveUser);

}  // namespace corvane
