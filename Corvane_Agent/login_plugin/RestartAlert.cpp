#include "Corvane_Agent/login_plugin/RestartAlert.h"

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/login_plugin/ConditionalAccessRules.h"

namespace corvane::login {

RestartAlert::RestartAlert(const std::vector<std::string>& message, double staticTime,
                           ui::AlertPresentation presentation)
    : informativeText_(restartAlertText(message, staticTime)), presentation_(presentation) {}

void RestartAlert::alertDidEnd(bool firstButton) {
    // A modal alert can only end through its button; a sheet may also be closed with its window.
    const bool okPressed = presentation_ == ui::AlertPresentation::modal || firstButton;
    LOG_INFO(std::string("Ok pressed ") + (okPressed ? "true" : "false"));
}

}  // namespace corvane::login
