#pragma once

#include <QWidget>
#include <filesystem>
#include <functional>

#include "uninstaller/ViewController.h"

class QDialog;
class QLabel;
class QMessageBox;

namespace corvane::uninstaller::qt {

inline constexpr const char* kPasswordSheetName = "passwordSheet";
inline constexpr const char* kPasswordFieldName = "passwordField";
inline constexpr const char* kMessageAlertName = "messageAlert";
inline constexpr const char* kUninstallButtonName = "uninstallButton";
inline constexpr const char* kCancelButtonName = "cancelButton";
inline constexpr const char* kFailureLabelName = "failureLabel";

// The agent bundle's icon for the uninstaller at `program`, which stands at
// "<agent bundle>/Contents/uninstall/Uninstall Corvane Agent.app/Contents/MacOS/": the bundle's
// "Contents/Resources/AppIcon.png".
std::filesystem::path agentBundleIcon(const std::filesystem::path& program);

// The uninstaller's window: binds the view controller's actions to its two buttons and shows its
// dialogs as sheets of this window, opened without nested event loops.
class UninstallerWindow : public QWidget, public UninstallerPresenter {
    Q_OBJECT

  public:
    // `quit` ends the program (the event loop) and is called on the main thread.
    explicit UninstallerWindow(std::function<void()> quit);
    void bind(ViewController& controller);
    // Shows the window in the middle of its screen's available area, as the agent's windows open.
    void showCentred();

    bool showPasswordSheet(const PasswordAlert& alert) override;
    void showAlert(const MessageAlert& alert) override;
    void showFailure(const std::string& why) override;
    void quit() override;

    QDialog* passwordSheet() const { return sheet_; }
    QMessageBox* messageAlert() const { return alert_; }

  private:
    std::function<void()> quit_;
    QLabel* failure_;
    ViewController* controller_ = nullptr;
    QDialog* sheet_ = nullptr;
    QMessageBox* alert_ = nullptr;
};

}  // namespace corvane::uninstaller::qt
