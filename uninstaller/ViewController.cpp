#include "uninstaller/ViewController.h"

#include <system_error>
#include <utility>

#include "Corvane_Agent/core/UninstallerPassword.h"
#include "uninstaller/PasswordGate.h"
#include "uninstaller/UninstallerLimits.h"

namespace corvane::uninstaller {
namespace {

// How env reports a program it cannot find, as the runner's children say it.
std::string missingPromptMarker() {
    return std::string("env: ") + kAdministratorPrompt + ": ";
}

std::string withoutTrailingNewlines(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

ViewController::ViewController(Collaborators collaborators) : c_(std::move(collaborators)) {}

void ViewController::checkPassword() {
    if (std::exchange(asked_, true)) {
        return;
    }
    const PasswordGate gate = readPasswordGate(c_.suiteFile);
    if (!gate.suiteReadable) {
        c_.report("Could not access UserDefaults suite.");
        return;
    }
    if (!gate.passwordHash) {
        return;
    }
    presentPasswordSheet(
        PasswordAlert{
            .messageText = "Are you sure you want to uninstall Corvane Agent?",
            .informativeText =
                "Please enter correct password to uninstall Corvane Agent from your mac.",
            .confirmTitle = "Confirm",
            .cancelTitle = "Cancel",
            .placeholder = "Enter password",
            .fieldWidth = kPasswordFieldWidth,
            .fieldHeight = kPasswordFieldHeight,
        },
        *gate.passwordHash);
}

void ViewController::presentPasswordSheet(const PasswordAlert& alert, std::string expectedHash) {
    expectedHash_ = std::move(expectedHash);
    if (!c_.presenter.showPasswordSheet(alert)) {
        c_.presenter.quit();
        return;
    }
    sheetShown_ = true;
}

void ViewController::passwordSheetEnded(SheetButton button, std::string_view enteredPassword) {
    if (!std::exchange(sheetShown_, false)) {
        return;
    }
    if (button != SheetButton::confirm) {
        c_.report("Dismissed password alert.");
        c_.presenter.quit();
        return;
    }
    if (uninstaller_password::matches(enteredPassword, expectedHash_)) {
        return;
    }
    c_.presenter.showAlert(MessageAlert{
        .messageText = "Incorrect Password",
        .informativeText = "The password you entered is incorrect.\nPlease try again.",
        .buttonTitle = "OK",
    });
}

void ViewController::incorrectPasswordAlertDismissed() {
    c_.presenter.quit();
}

void ViewController::uninstall() {
    if (sheetShown_) {
        return;
    }
    if (const auto why = runScript()) {
        c_.presenter.showFailure(*why);
        return;
    }
    c_.presenter.quit();
}

void ViewController::cancel() {
    c_.presenter.quit();
}

std::optional<std::string> ViewController::runScript() {
    std::error_code error;
    if (!std::filesystem::is_regular_file(c_.script, error)) {
        const std::string missing = "The uninstall script is missing: " + c_.script.string();
        c_.report(missing);
        return missing;
    }
    process::RunRequest request;
    request.arguments = {kAdministratorPrompt, "/bin/sh", c_.script.string(), "--root",
                         c_.root.string()};
    request.resolution = process::Resolution::likeEnv;
    request.timeout = kScriptTimeLimit;
    const auto result = c_.runner.run(request);
    if (!result) {
        c_.report("error: " + result.error().description);
        return "The administrator prompt could not be started: " + result.error().description;
    }
    const std::string output = withoutTrailingNewlines(result->output);
    if (result->timedOut) {
        c_.report("error: the uninstall script did not finish in time");
        return std::string("The removal did not finish in time.");
    }
    if (result->termination == process::Termination{}) {
        c_.report(output);
        return std::nullopt;
    }
    c_.report("error: " + output);
    const int status = result->termination.bySignal ? -1 : result->termination.status;
    if (status == kPromptDismissedStatus ||
        (status == kPromptFailedStatus &&
         output.find(kPromptNotAuthorizedText) != std::string::npos)) {
        return "No administrator allowed the removal: " +
               (output.empty() ? std::string("the prompt was dismissed.") : output);
    }
    if (status == kPromptFailedStatus && output.starts_with(missingPromptMarker())) {
        return std::string("The administrator prompt (") + kAdministratorPrompt +
               ") is not installed, so the agent cannot be removed: " + output;
    }
    if (status == kPromptFailedStatus) {
        return std::string("The administrator prompt (") + kAdministratorPrompt +
               ") could not run, so nobody was asked and nothing was removed: " +
               (output.empty() ? std::string("it gave no reason.") : output);
    }
    return "The removal failed: " + output;
}

}  // namespace corvane::uninstaller
