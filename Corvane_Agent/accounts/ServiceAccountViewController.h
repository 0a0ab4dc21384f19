#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Corvane_Agent/accounts/ServiceAccountService.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/ServiceAccountSetUpWindow.h"

// The service-account set-up window's model: it lists the administrators (the members of the
// administrators' group: Linux has no secure token to ask for), checks that one is chosen and a
// password typed, builds the new account's password and hands everything to its delegate; Cancel,
// the close button and a time-out 90 seconds after loading are reported to the same delegate. The
// built password and the typed one are never shown or logged.
//
// Thread-safety: main thread only, like the window that binds it. The list query's answer and the
// time-out are moved to the main queue; the pending time-out keeps the model alive until it has
// run.
namespace corvane {

class ServiceAccountViewController;

// What the window reports; implemented by ServiceAccountManager. Called on the main thread.
class ServiceAccountViewControllerDelegate {
  public:
    virtual ~ServiceAccountViewControllerDelegate() = default;
    // OK with an administrator chosen and a password typed (handed on as typed).
    virtual void serviceAccountViewControllerDidConfirm(const std::string& newUserName,
                                                        const std::string& newUserPassword,
                                                        bool isSecureTokenEnable,
                                                        bool isFromClickStatusRow,
                                                        const std::string& existingUserName,
                                                        const std::string& existingPassword) = 0;
    virtual void serviceAccountViewControllerDidCancel(
        bool timedOut, bool closed, bool isFromClickStatusRow,
        const std::shared_ptr<ServiceAccountViewController>& controller) = 0;
};

struct ServiceAccountViewEnvironment {
    Clock* clock = nullptr;
    DispatchQueue* mainQueue = nullptr;
    // ServiceAccountService::getUserData in the agent.
    std::function<void(ServiceAccountService::AdministratorsCompletion)> getUserData;
    // The platform serial number; "" when it cannot be read.
    std::function<std::string()> serialNumber;
    // AgentConfig's "ServiceAccountPasswordSuffix": 8 printable ASCII characters; a value of
    // another form is logged by its key and the compiled default is used.
    std::string passwordSuffix;
    std::string newUserName = "corvaneserviceaccount";
};

class ServiceAccountViewController
    : public ui::ServiceAccountSetUpWindow,
      public std::enable_shared_from_this<ServiceAccountViewController> {
  public:
    static constexpr const char* kPlaceholder = "Select the user account";

    static std::shared_ptr<ServiceAccountViewController> make(
        ServiceAccountViewEnvironment environment);
    explicit ServiceAccountViewController(ServiceAccountViewEnvironment environment);

    std::shared_ptr<ServiceAccountViewControllerDelegate> delegate;
    const bool isSecureTokenEnable = true;
    bool isFromClickStatusRow = false;

    // Asks for the administrators and fills the list with them; `loaded` (may be empty) learns on
    // the main queue whether the list now holds an account to choose.
    void loadUserList(std::function<void(bool)> loaded);
    // Starts the list query, unless loadUserList() already did, and the time-out.
    void viewDidLoad();
    void setUserList(const Result<ServiceAccountService::AdministratorRecords>& records);
    // Presented and not yet dismissed or closed.
    bool isPresented() const { return presented_; }
    void setPresented() { presented_ = true; }
    // Closes the window when it is still presented.
    void dismissController();
    // The serial number followed by the suffix.
    std::string serviceAccountPassword() const;

    std::string title() const override;
    std::string explanation() const override;
    std::vector<std::string> items() const override { return items_; }
    int selectedIndex() const override { return selectedIndex_; }
    ui::ControlState accountMessage() const override { return accountMessage_; }
    ui::ControlState passwordMessage() const override { return passwordMessage_; }
    void setWindowHandlers(std::function<void()> changed, std::function<void()> dismiss) override;
    void comboBoxSelectionDidChange(int index) override;
    void controlTextDidChange(const std::string& password) override;
    void onClickOk() override;
    void onClickCancle() override;
    void windowShouldClose() override;

  private:
    void changed();

    const ServiceAccountViewEnvironment environment_;
    std::vector<std::string> items_{kPlaceholder};
    int selectedIndex_ = 0;
    std::string password_;
    ui::ControlState accountMessage_;
    ui::ControlState passwordMessage_;
    bool presented_ = false;
    bool listRequested_ = false;
    std::function<void()> changedHandler_;
    std::function<void()> dismissHandler_;
};

}  // namespace corvane
