#pragma once

#include <string>
#include <vector>

#include "platform/ui/WarningAlert.h"

// The alert that tells the user why the machine is about to restart: "Alert!!!" over the warning's
// text and one "OK". Dismissing it only logs; the countdown goes on. Main thread only.
namespace corvane::login {

class RestartAlert : public ui::WarningAlert {
  public:
    static constexpr const char* kMessageText = "Alert!!!";
    static constexpr const char* kButtonTitle = "OK";

    // A one-entry message is shown as it stands; in a longer one the whole seconds of
    // `staticTime` come in as the second entry.
    RestartAlert(const std::vector<std::string>& message, double staticTime,
                 ui::AlertPresentation presentation);

    std::string messageText() const override { return kMessageText; }
    std::string informativeText() const override { return informativeText_; }
    std::string buttonTitle() const override { return kButtonTitle; }
    void alertDidEnd(bool firstButton) override;

  private:
    const std::string informativeText_;
    const ui::AlertPresentation presentation_;
};

}  // namespace corvane::login
