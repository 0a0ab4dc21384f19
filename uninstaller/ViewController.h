#pragma once

#include <filesystem>
#include <functional>
#include <optional>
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
    // Shows in the window why the agent was not removed; the window stays open.
    virtual void showFailure(const std::string& why) = 0;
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
        // The root folder the agent is installed under ("/" on a machine): named to the script on
        // its command line, since the administrator prompt starts it with a clean environment.
        std::filesystem::path root;
        // Writes one line to the system log and to standard output.
        std::function<void(std::string_view)> report;
    };

    explicit ViewController(Collaborators collaborators);

    // The gate, once per launch: with the switch on and a password stored, shows the sheet.
    void checkPassword();
    void presentPasswordSheet(const PasswordAlert& alert, std::string expectedHash);
    void passwordSheetEnded(SheetButton button, std::string_view enteredPassword);
    void incorrectPasswordAlertDismissed();

    // Runs the script as root through the desktop's administrator prompt and reports its result
    // or error. Quits once the agent is removed; when the prompt is missing or dismissed or the
    // script fails, the window stays and says why.
    void uninstall();
    void cancel();

    // False while the password sheet blocks the window.
    bool windowUsable() const { return !sheetShown_; }

  private:
    // The reason the agent was not removed, or none once it was.
    std::optional<std::string> runScript();

    Collaborators c_;
    bool asked_ = false;
    bool sheetShown_ = false;
    std::string expectedHash_;
};

}  // namespace corvane::uninstaller
