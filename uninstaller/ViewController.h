#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/process/ProcessRunner.h"

// The uninstaller's one window: Uninstall and Cancel, and the password gate that may stand in
// front of them. Plain C++ that the Qt window binds; every dialog goes through the presenter.
// Everything runs on the main thread, the uninstall script included.
namespace corvane::uninstaller {

// The password sheet as it is shown: Confirm answers to Return.
struct PasswordAlert {
    std::string messageText;
    std::string informativeText;
    std::string confirmTitle;
    std::string cancelTitle;
    std::string placeholder;
    int fieldWidth = 0;
    int fieldHeight = 0;
};

// A modal alert with one button that answers to Return.
struct MessageAlert {
    std::string messageText;
    std::string informativeText;
    std::string buttonTitle;
};

enum class SheetButton { confirm, cancel };

class UninstallerPresenter {
  public:
    virtual ~UninstallerPresenter() = default;
    // Shows the sheet on the first visible window, with an empty field; false when no window is
    // visible. The window answers through ViewController::passwordSheetEnded.
    virtual bool showPasswordSheet(const PasswordAlert& alert) = 0;
    // Its dismissal answers through ViewController::incorrectPasswordAlertDismissed.
    virtual void showAlert(const MessageAlert& alert) = 0;
    virtual void quit() = 0;
};

class ViewController {
  public:
    struct Collaborators {
        UninstallerPresenter& presenter;
        process::ProcessRunner& runner;
        // The preferences file of the suite and the uninstall script of this bundle.
        std::filesystem::path suiteFile;
        std::filesystem::path script;
        // Writes one line to the system log and to standard output.
        std::function<void(std::string_view)> report;
    };

    explicit ViewController(Collaborators collaborators);

    // The gate, once per launch: with the switch on and a password stored, shows the sheet.
    void checkPassword();
    void presentPasswordSheet(const PasswordAlert& alert, std::string expectedHash);
    void passwordSheetEnded(SheetButton button, std::string_view enteredPassword);
    void incorrectPasswordAlertDismissed();

    // Runs the script as root through the desktop's administrator prompt, reports its result or
    // error, then quits whatever came of it.
    void uninstall();
    void cancel();

    // False while the password sheet blocks the window.
    bool windowUsable() const { return !sheetShown_; }

  private:
    void runScript();

    Collaborators c_;
    bool asked_ = false;
    bool sheetShown_ = false;
    std::string expectedHash_;
};

}  // namespace corvane::uninstaller
