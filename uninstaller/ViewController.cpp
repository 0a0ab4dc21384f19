#include "uninstaller/ViewController.h"

#include <system_error>
#include <utility>

#include "Corvane_Agent/core/UninstallerPassword.h"
#include "uninstaller/PasswordGate.h"
#include "uninstaller/UninstallerLimits.h"

namespace corvane::uninstaller {
namespace {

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
    runScript();
    c_.presenter.quit();
}

void ViewController::cancel() {
    c_.presenter.quit();
}

void ViewController::runScript() {
    std::error_code error;
    if (!std::filesystem::is_regular_file(c_.script, error)) {
        c_.report("The uninstall script is missing: " + c_.script.string());
        return;
    }
    process::RunRequest request;
    request.arguments = {"pkexec", "/bin/sh", c_.script.string()};
    request.resolution = process::Resolution::likeEnv;
    request.timeout = kScriptTimeLimit;
    const auto result = c_.runner.run(request);
    if (!result) {
        c_.report("error: " + result.error().description);
    } else if (result->timedOut) {
        c_.report("error: the uninstall script did not finish in time");
    } else if (result->termination != process::Termination{}) {
        c_.report("error: " + withoutTrailingNewlines(result->output));
    } else {
        c_.report(withoutTrailingNewlines(result->output));
    }
}

}  // namespace corvane::uninstaller
