#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Corvane_Agent/accounts/FileVaultPromptBudget.h"
#include "Corvane_Agent/jobs/JobModels.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/UserCredentialSheet.h"
#include "platform/ui/Windows.h"

// The FileVault credential sheet's model: it takes an administrator's user name and password from
// the user, runs the recovery-key change with them, counts wrong answers and cancels in the job's
// budget and attempt log, tells the user what is left, and acknowledges the job when the change
// succeeded, when the last allowed attempt failed or was cancelled, and when the last sheet was
// left unanswered for 60 seconds. The password is handed on as typed and never shown or logged.
//
// Thread-safety: the window's calls and the time limit run on the main thread. The change's
// completion runs on the helper's thread: the budget it touches is guarded by its own lock and
// `isAcknowledged_` is atomic. The pending time limit keeps the model alive until it has run.
namespace corvane {

struct UserCredentialViewEnvironment {
    using ChangeCompletion = std::function<void(std::optional<std::string> error)>;

    Clock* clock = nullptr;
    DispatchQueue* mainQueue = nullptr;
    // Where the alerts are presented; held weakly, as the layer may keep the sheet.
    std::weak_ptr<ui::WindowLayer> windows;
    std::shared_ptr<FileVaultPromptBudget> budget;
    // FilevaultRecoveryKeyOverrideHandler::changeFileVaultRecoveryKey.
    std::function<void(const std::string& userName, const std::string& password,
                       ChangeCompletion completion)>
        changeFileVaultRecoveryKey;
    // Acknowledges the job of `model` (absent identifiers go as "").
    std::function<void(const std::optional<FilevaultRecoveryKeyOverrideModel>& model, bool success,
                       const std::optional<std::string>& message)>
        acknowledge;
};

class UserCredentialViewController
    : public ui::UserCredentialSheet,
      public std::enable_shared_from_this<UserCredentialViewController> {
  public:
    static std::shared_ptr<UserCredentialViewController> make(
        UserCredentialViewEnvironment environment);
    explicit UserCredentialViewController(UserCredentialViewEnvironment environment);

    std::optional<std::string> alertTitle;
    std::optional<FilevaultRecoveryKeyOverrideModel> filevaultObject;

    // Starts the 60-second limit.
    void viewDidLoad();
    bool isPresented() const { return presented_; }
    void setPresented() { presented_ = true; }
    // Closes the sheet when it is still presented.
    void dismissController();
    // The change failed with `strError`: counts a wrong answer, tells the user, acknowledges after
    // the last attempt.
    void handleWrongCredential(const std::string& strError);
    // The 60-second limit: closes an unanswered sheet, acknowledging when it was the last.
    void dismissCredentialPopup();

    std::string title() const override { return alertTitle.value_or(""); }
    std::string explanation() const override;
    ui::ControlState errorLabel() const override { return lblError_; }
    void setWindowHandlers(std::function<void()> changed, std::function<void()> dismiss) override;
    void controlTextDidChange(const std::string& userName, const std::string& password) override;
    void onClickOkBtn(const std::string& userName, const std::string& password) override;
    void onClickCancelBtn() override;
    bool windowShouldClose() override { return false; }

  private:
    void succeeded();
    void acknowledge(bool success, const std::optional<std::string>& message);
    void showAlertForCredentialValidation(const std::string& txtMessage);
    void changed();

    const UserCredentialViewEnvironment environment_;
    ui::ControlState lblError_;  // main thread
    bool presented_ = false;     // main thread
    std::atomic<bool> isAcknowledged_{false};
    std::function<void()> changedHandler_;  // main thread
    std::function<void()> dismissHandler_;  // main thread
};

}  // namespace corvane
