#include "Corvane_Agent/enrollment/ProfileCheck.h"

#include <string>

#include "Corvane_Agent/core/Logger.h"

namespace corvane {

bool isEnrollmentProfileInstalled(const profiles::ProfileStore& store) {
    const auto listing = store.computerLevelListing();
    if (!listing) {
        LOG_ERROR("Installed profiles could not be read: " + listing.error().description);
        return false;
    }
    return listing.value().find(kEnrollmentProfileIdentifier) != std::string::npos;
}

bool isEnrollmentProfileInstalled() {
    return isEnrollmentProfileInstalled(profiles::ProfileStore());
}

void removeEnrollmentProfile(profiles::ProfileStore& store) {
    const auto removed = store.remove(kEnrollmentProfileIdentifier);
    if (removed) {
        LOG_INFO("Removed the enrollment profile " + std::string(kEnrollmentProfileIdentifier));
    } else if (removed.error().code != static_cast<int>(profiles::Failure::notInstalled)) {
        LOG_ERROR("The enrollment profile could not be removed: " + removed.error().description);
    }
}

}  // namespace corvane
