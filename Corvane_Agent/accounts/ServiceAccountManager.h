#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Corvane_Agent/accounts/IdentityProviderServices.h"
#include "Corvane_Agent/accounts/ServiceAccountService.h"
#include "Corvane_Agent/accounts/ServiceAccountViewController.h"
#include "Corvane_Agent/script_jobs/RunScriptTags.h"
#include "platform/ui/Windows.h"

// The hidden service account's life: when the user is asked (at most three times on the agent's
// own initiative: at an enrollment younger than 48 hours, then one hour and one day after the
// previous answer), the set-up window, the creation script run as root with a secure token granted
// through the administrator the user chose, every outcome recorded in the stored state, the next
// request armed, the auto-dismissing alert, Enable and Disable for the run-script tag, and the
// deletion at unenrollment.
//
// A manager holds no state of its own: each caller makes one for one operation, and the closures
// it hands to the helper tool, the keychain and the window keep it alive. The passwords are never
// logged; on the helper's argument vector they are marked secret.
//
// Thread-safety: the window work runs on the main queue; decisions run on the threads the helper's
// and the keychain's replies arrive on and read and store the whole state through the service,
// whose store steps take turns. The schedule flag is atomic.
namespace corvane {

struct ServiceAccountManagerEnvironment {
    std::shared_ptr<ServiceAccountService> service;
    HelperProxySource* helper = nullptr;
    Clock* clock = nullptr;
    DispatchQueue* mainQueue = nullptr;
    NotificationCenter* notifications = nullptr;
    // Where the set-up window and the alerts are presented.
    std::shared_ptr<ui::WindowLayer> windows;
    // Set when the agent starts and after unenrollment; the enrollment-window rule clears it, so
    // that the agent decides about an automatic request once per run and enrollment.
    std::shared_ptr<std::atomic<bool>> isServiceAccountSchedule;
    // The login plug-in's cache of the service account's password.
    std::shared_ptr<ServiceAccountPasswordCache> passwordCache;
    // Makes the set-up window's model; nullptr when it cannot be made.
    std::function<std::shared_ptr<ServiceAccountViewController>()> makeViewController;
    std::function<bool(std::string_view command)> isExecutableCommand;
    // Whether the local account exists, or the directory's error when it could not be asked.
    std::function<directory::DirectoryResult<bool>(const std::string& shortName)> accountPresence;
    std::string envProgram = "/usr/bin/env";
};

class ServiceAccountManager : public ServiceAccountViewControllerDelegate,
                              public std::enable_shared_from_this<ServiceAccountManager> {
  public:
    using FlagCompletion = std::function<void(bool)>;

    // Logs "ServiceAccountManager initialized".
    static std::shared_ptr<ServiceAccountManager> make(
        ServiceAccountManagerEnvironment environment);
    explicit ServiceAccountManager(ServiceAccountManagerEnvironment environment);

    const double firstRetryInterval;
    const double secondRetryInterval;

    // true: the window as from the status row; false: the series restarts, then the window.
    void handleServiceAccountCreation(bool isForceOpen);
    // On the main queue.
    void showServiceAccountPrompt(bool isFromClickStatusRow);
    void checkAndPromptForServiceAccount();
    void shouldShowPrompt(FlagCompletion completion);
    void scheduleNextPrompt();
    void subScheduleNextPrompt(double totalInterval, const ServiceAccountState& state);
    // The completion gets no message on success, else the failure's text.
    void createServiceAccount(const std::string& newUserName, const std::string& newUserPassword,
                              bool isSecureTokenEnable, bool isFromClick,
                              const std::optional<std::string>& existingUserName,
                              const std::optional<std::string>& existingPassword,
                              std::function<void(std::optional<std::string>)> completionHandler);
    void showAlertForCancleOrWrongPassword(const std::string& txtMessage);

    void serviceAccountViewControllerDidConfirm(const std::string& newUserName,
                                                const std::string& newUserPassword,
                                                bool isSecureTokenEnable, bool isFromClickStatusRow,
                                                const std::string& existingUserName,
                                                const std::string& existingPassword) override;
    void serviceAccountViewControllerDidCancel(
        bool timedOut, bool closed, bool isFromClickStatusRow,
        const std::shared_ptr<ServiceAccountViewController>& controller) override;

    void handleEnableServiceAccount();
    void handleDisableServiceAccount();
    // The keychain items go only once the directory says the account is gone.
    void deleteServiceAccount();
    // Answers whether the status row applies and applies the enrollment-window rule.
    void shouldShowServiceAccountStatus(FlagCompletion completion);
    void checkEnrollmentWindow(const std::optional<ServiceAccountState>& state, bool isRecent,
                               const std::string& installationDate);

  private:
    // The alerts after a creation and after a cancel.
    void afterCreation(const std::optional<std::string>& message, bool isFromClickStatusRow);
    void rearm();
    void alertByAttempts(const std::string& forAttemptsOneAndTwo);
    void post();

    const ServiceAccountManagerEnvironment environment_;
};

// The run-script tag's and the status tab's view: a new manager for each call.
class ServiceAccountManagers : public ServiceAccountLifecycle {
  public:
    explicit ServiceAccountManagers(std::function<std::shared_ptr<ServiceAccountManager>()> make)
        : make_(std::move(make)) {}
    void handleEnableServiceAccount() override { make_()->handleEnableServiceAccount(); }
    void handleDisableServiceAccount() override { make_()->handleDisableServiceAccount(); }
    void handleServiceAccountCreation(bool isForceOpen) override {
        make_()->handleServiceAccountCreation(isForceOpen);
    }
    void shouldShowServiceAccountStatus(std::function<void(bool)> completion) override {
        make_()->shouldShowServiceAccountStatus(std::move(completion));
    }

  private:
    const std::function<std::shared_ptr<ServiceAccountManager>()> make_;
};

}  // namespace corvane
