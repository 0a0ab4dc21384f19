#pragma once

#include <string_view>

#include "platform/profiles/ProfileStore.h"

// Whether the MDM enrollment profile is installed on this machine, and its removal, through the
// machine's profile store (platform/profiles). The check reads the store's "-C" listing and looks
// for the enrollment profile's identifier in it; a record that cannot be read or is refused reads
// as "not installed", and the reason is logged.
//
// Reads a file on the calling thread; thread-safe.
namespace corvane {

// The identifier that the listing names when the enrollment profile is installed.
inline constexpr std::string_view kEnrollmentProfileIdentifier = "com.brimlow.marrowbyios";

bool isEnrollmentProfileInstalled(const profiles::ProfileStore& store);
// The same with the machine's record under the root folder.
bool isEnrollmentProfileInstalled();

// Removes the enrollment profile from `store`; a profile that is not installed is not an error.
// Failures are logged.
void removeEnrollmentProfile(profiles::ProfileStore& store);

}  // namespace corvane
