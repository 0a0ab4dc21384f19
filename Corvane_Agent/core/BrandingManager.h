#pragma once

#include <string>

#include "Corvane_Agent/core/BaseManager.h"
#include "shared/HelperProxy.h"

namespace corvane {

// Removes what the branding job left behind: the wallpapers and the login banner.
// Stateless; any instance serves, on any thread.
class BrandingManager : public BaseManager {
  public:
    // `envProgram`: what is tested before the helper is asked to remove the banner.
    explicit BrandingManager(HelperProxySource& helper, std::string envProgram = "/usr/bin/env");

    // Without the data folder does nothing. Otherwise deletes every entry of its "wallpapers"
    // (the folder stays) and has the helper remove the login banner as root (removePolicyBanner);
    // the removal is not waited for. Outcomes only reach the log.
    void removeBranding();

  private:
    HelperProxySource& helper_;
    const std::string envProgram_;
};

}  // namespace corvane
