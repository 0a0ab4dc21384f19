#pragma once

#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/ui/StatusTabNeighbours.h"

// The Status tab's Microsoft Entra ID registration row: the registration check of
// `AzureADManager`, and the company-portal application opened through the helper tool.
//
// Thread-safety: both members may be called from any thread.
namespace corvane::wiring {

class AzureADRegistrationAdapter : public AzureADRegistration {
  public:
    explicit AzureADRegistrationAdapter(Utility& utility) : utility_(utility) {}

    // Answers false, whatever is stored: the row stays hidden.
    void isRegistrationPending(int enrollmentState,
                               std::function<void(bool pending)> completion) override;
    // Its outcome is only logged.
    void openCompanyPortalAppForConditionalAccess() override;

  private:
    Utility& utility_;
};

}  // namespace corvane::wiring
