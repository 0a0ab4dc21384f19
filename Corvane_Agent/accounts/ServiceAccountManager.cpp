#include "Corvane_Agent/accounts/ServiceAccountManager.h"

#include <chrono>
#include <mutex>

#include "Corvane_Agent/accounts/AccountNames.h"
#include "Corvane_Agent/accounts/CredentialAlert.h"
#include "Corvane_Agent/accounts/ServiceAccountLimits.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/PrivilegedScript.h"
#include "platform/paths/Paths.h"

namespace corvane {

namespace {

namespace limits = service_account_limits;
using Status = ServiceAccountStatus;

constexpr std::string_view kCreateServiceAccountScript =
    "/Library/Application Support/CorvaneVornMac/components/launchhd/CreateServiceAccount.sh";
using account_names::kDeleteUserScript;
constexpr std::string_view kInvalidCredentials = "Invalid credentials";
constexpr std::string_view kNotCompleted =
    "Corvane Service Account creation has not been completed, as you either cancelled the process "
    "or entered an incorrect password.";
constexpr std::string_view kWrongPasswordAgain =
    "The provided password is incorrect. You will be prompted again in a few minutes.";
constexpr std::string_view kCancelledAgain =
    "You have cancelled the Corvane Service Account creation. You will be prompted again in a few "
    "minutes.";

constexpr std::string_view kNoAdministrator =
    "No administrator account on this computer to create the service account with: the service "
    "account prompt is not shown";
// What a user who asked for the prompt sees instead of it.
constexpr std::string_view kNoAdministratorAlert =
    "The Corvane Service Account cannot be created: this computer has no administrator account "
    "to create it with.";

double secondsOf(std::chrono::seconds interval) {
    return static_cast<double>(interval.count());
}

bool closesTheSeries(Status status) {
    return status == Status::successwithsecuretoken || status == Status::disabled;
}

}  // namespace

std::shared_ptr<ServiceAccountManager> ServiceAccountManager::make(
    ServiceAccountManagerEnvironment environment) {
    return std::make_shared<ServiceAccountManager>(std::move(environment));
}

ServiceAccountManager::ServiceAccountManager(ServiceAccountManagerEnvironment environment)
    : firstRetryInterval(secondsOf(limits::kFirstRetryInterval)),
      secondRetryInterval(secondsOf(limits::kSecondRetryInterval)),
      environment_(std::move(environment)) {
    LOG_INFO("ServiceAccountManager initialized");
}

void ServiceAccountManager::handleServiceAccountCreation(bool isForceOpen) {
    if (isForceOpen) {
        LOG_INFO("Force open service account prompt");
        showServiceAccountPrompt(true);
        return;
    }
    LOG_INFO("Resetting service account state to first time & open the prompt");
    ServiceAccountState fresh;
    fresh.attempts = 0;
    fresh.lastAttempt = environment_.clock->now();
    fresh.status = Status::pending;
    environment_.service->saveState(
        fresh, [self = shared_from_this()] { self->showServiceAccountPrompt(false); });
}

void ServiceAccountManager::showServiceAccountPrompt(bool isFromClickStatusRow) {
    environment_.mainQueue->async([self = shared_from_this(), isFromClickStatusRow] {
        const auto controller = self->environment_.makeViewController
                                    ? self->environment_.makeViewController()
                                    : nullptr;
        if (!controller || !self->environment_.windows) {
            LOG_INFO("Failed to cast the view controller to ServiceAccountViewController");
            return;
        }
        // An empty list would leave the user nothing to answer but Cancel, which counts as a
        // refusal and asks again later: without an administrator the window is not shown. A user
        // who asked for it from the status row is told why, in the alert the prompt's outcomes
        // use; the automatic prompt only logs it.
        controller->loadUserList([self, controller, isFromClickStatusRow](bool anyAdministrator) {
            if (!anyAdministrator) {
                static std::once_flag logged;
                std::call_once(logged, [] { LOG_INFO(std::string(kNoAdministrator)); });
                if (isFromClickStatusRow) {
                    self->showAlertForCancleOrWrongPassword(std::string(kNoAdministratorAlert));
                }
                return;
            }
            controller->delegate = self;
            controller->isFromClickStatusRow = isFromClickStatusRow;
            controller->setPresented();
            self->environment_.windows->presentServiceAccountSetUp(controller);
            controller->viewDidLoad();
        });
    });
}

void ServiceAccountManager::checkAndPromptForServiceAccount() {
    shouldShowPrompt([self = shared_from_this()](bool show) {
        LOG_INFO(std::string("Should show service account prompt: ") + (show ? "true" : "false"));
        if (show) {
            self->showServiceAccountPrompt(false);
        }
    });
}

void ServiceAccountManager::shouldShowPrompt(FlagCompletion completion) {
    environment_.service->loadState([self = shared_from_this(), completion = std::move(completion)](
                                        std::optional<ServiceAccountState> state) {
        if (!state) {
            completion(true);
            return;
        }
        if (closesTheSeries(state->status)) {
            LOG_INFO("Service account already configured or disabled. No prompt needed.");
            completion(false);
            return;
        }
        if (state->attempts >= limits::kMaxPromptAttempts) {
            LOG_INFO(
                "Maximum service account prompt attempts (3) reached. No more prompts will be "
                "shown.");
            completion(false);
            return;
        }
        const double elapsed =
            std::chrono::duration<double>(self->environment_.clock->now() - state->lastAttempt)
                .count();
        if ((state->attempts == 1 && elapsed <= self->firstRetryInterval) ||
            (state->attempts == 2 && elapsed <= self->secondRetryInterval)) {
            completion(false);
            return;
        }
        LOG_INFO("state.attempts value is " + std::to_string(state->attempts));
        completion(true);
    });
}

void ServiceAccountManager::scheduleNextPrompt() {
    environment_.service->loadState(
        [self = shared_from_this()](std::optional<ServiceAccountState> state) {
            if (!state) {
                return;
            }
            if (closesTheSeries(state->status)) {
                LOG_INFO("Service account already configured or disabled. No prompt scheduled.");
                return;
            }
            if (state->attempts >= limits::kMaxPromptAttempts) {
                LOG_INFO(
                    "Maximum service account prompt attempts (3) reached. No more prompts "
                    "scheduled.");
                return;
            }
            double interval = 0;
            if (state->attempts == 1) {
                interval = self->firstRetryInterval;
            } else if (state->attempts == 2) {
                interval = self->secondRetryInterval;
            } else {
                LOG_INFO("state.attempts value is " + std::to_string(state->attempts));
            }
            self->subScheduleNextPrompt(interval, *state);
        });
}

void ServiceAccountManager::subScheduleNextPrompt(double totalInterval,
                                                  const ServiceAccountState& state) {
    if (totalInterval <= 0) {
        return;
    }
    const double elapsed =
        std::chrono::duration<double>(environment_.clock->now() - state.lastAttempt).count();
    const double remaining = totalInterval - elapsed;
    if (remaining <= 0) {
        LOG_INFO("Scheduled interval has already passed, showing prompt now");
        checkAndPromptForServiceAccount();
        return;
    }
    environment_.service->scheduleTimer(remaining);
    LOG_INFO("Resuming service account prompt (#" + std::to_string(state.attempts + 1) + ") \n" +
             "scheduled with " + std::to_string(static_cast<std::int64_t>(remaining)) +
             " seconds remaining \n(out of " +
             std::to_string(static_cast<std::int64_t>(totalInterval)) + " total seconds)");
}

void ServiceAccountManager::createServiceAccount(
    const std::string& newUserName, const std::string& newUserPassword, bool isSecureTokenEnable,
    bool isFromClick, const std::optional<std::string>& existingUserName,
    const std::optional<std::string>& existingPassword,
    std::function<void(std::optional<std::string>)> completionHandler) {
    if (!environment_.isExecutableCommand(environment_.envProgram)) {
        completionHandler(std::string(detail::kInvalidShellCommand));
        return;
    }
    std::vector<std::string> arguments{paths::resolve(kCreateServiceAccountScript).string(),
                                       newUserName, newUserPassword,
                                       isSecureTokenEnable ? "true" : "false"};
    HelperCallOptions options;
    options.secretPositions = {2};
    if (isSecureTokenEnable) {
        if (existingUserName && !existingUserName->empty()) {
            arguments.push_back(*existingUserName);
        }
        if (existingPassword && !existingPassword->empty()) {
            options.secretPositions.push_back(arguments.size());
            arguments.push_back(*existingPassword);
        }
    }
    const bool countAttempt = !isFromClick;
    auto proxy = environment_.helper->getRemote();
    if (!proxy) {
        const std::string description = proxy.error().description;
        environment_.service->updateState(countAttempt, Status::failed,
                                          [self = shared_from_this()] { self->rearm(); });
        LOG_INFO("Error : " + description);
        completionHandler(description);
        return;
    }
    proxy.value()->executeScriptAt(
        std::move(arguments),
        [self = shared_from_this(), countAttempt, newUserPassword,
         completionHandler = std::move(completionHandler)](const HelperScriptReply& reply) {
            const auto outcome = textReplyResult(reply);
            LOG_INFO("Output : " + describeResult(outcome));
            // A script that failed, or could not be found or run, created nothing, whatever it
            // printed.
            std::optional<std::string> failure;
            if (!outcome) {
                failure = outcome.error().description;
            } else if (outcome.value().find(kInvalidCredentials) != std::string::npos) {
                failure = std::string(kInvalidCredentials);
            } else {
                failure = detail::failedScriptOutput(outcome.value(), reply.exitStatus);
            }
            if (failure) {
                self->environment_.service->updateState(countAttempt, Status::failed,
                                                        [self, failure, completionHandler] {
                                                            self->rearm();
                                                            completionHandler(failure);
                                                        });
                return;
            }
            self->environment_.service->updateState(
                countAttempt, Status::successwithsecuretoken, [self, newUserPassword] {
                    if (self->environment_.passwordCache) {
                        self->environment_.passwordCache->setCachedPassword(newUserPassword);
                    }
                    LOG_INFO("Service account created successfully with secure token");
                });
            self->environment_.service->invalidatePromptTimer();
            self->environment_.service->saveServiceAccountPassword(newUserPassword);
            self->post();
            completionHandler(std::nullopt);
        },
        options);
}

void ServiceAccountManager::afterCreation(const std::optional<std::string>& message,
                                          bool isFromClickStatusRow) {
    if (!message || message->empty()) {
        return;
    }
    if (message->find(kInvalidCredentials) == std::string::npos) {
        showAlertForCancleOrWrongPassword(*message);
        return;
    }
    if (isFromClickStatusRow) {
        showAlertForCancleOrWrongPassword("The provided password is incorrect.");
        return;
    }
    alertByAttempts(std::string(kWrongPasswordAgain));
}

void ServiceAccountManager::alertByAttempts(const std::string& forAttemptsOneAndTwo) {
    environment_.service->loadState([self = shared_from_this(), forAttemptsOneAndTwo](
                                        std::optional<ServiceAccountState> state) {
        if (!state) {
            return;
        }
        if (state->attempts == 1 || state->attempts == 2) {
            self->showAlertForCancleOrWrongPassword(forAttemptsOneAndTwo);
        } else if (state->attempts == limits::kMaxPromptAttempts) {
            self->showAlertForCancleOrWrongPassword(std::string(kNotCompleted));
        }
    });
}

void ServiceAccountManager::showAlertForCancleOrWrongPassword(const std::string& txtMessage) {
    // The line follows the arming, so whoever reads it finds the alert on its way.
    showCredentialAlertLater(*environment_.mainQueue, *environment_.clock, environment_.windows,
                             txtMessage);
    LOG_INFO("showAlertForCancleOrWrongPassword with msg: " + txtMessage);
}

void ServiceAccountManager::serviceAccountViewControllerDidConfirm(
    const std::string& newUserName, const std::string& newUserPassword, bool isSecureTokenEnable,
    bool isFromClickStatusRow, const std::string& existingUserName,
    const std::string& existingPassword) {
    createServiceAccount(newUserName, newUserPassword, isSecureTokenEnable, isFromClickStatusRow,
                         existingUserName, existingPassword,
                         [self = shared_from_this(),
                          isFromClickStatusRow](const std::optional<std::string>& message) {
                             self->afterCreation(message, isFromClickStatusRow);
                         });
}

void ServiceAccountManager::serviceAccountViewControllerDidCancel(
    bool timedOut, bool closed, bool isFromClickStatusRow,
    const std::shared_ptr<ServiceAccountViewController>& controller) {
    if (!controller || !controller->isPresented()) {
        LOG_INFO("ServiceAccountViewController is not presenting, skipping state update");
        return;
    }
    environment_.service->updateState(
        !isFromClickStatusRow, Status::canceled,
        [self = shared_from_this(), timedOut, closed, isFromClickStatusRow, controller] {
            if (!closed) {
                self->environment_.mainQueue->async(
                    [controller] { controller->dismissController(); });
            }
            if (isFromClickStatusRow) {
                return;
            }
            self->rearm();
            if (!timedOut) {
                self->alertByAttempts(std::string(kCancelledAgain));
            }
        });
}

void ServiceAccountManager::handleEnableServiceAccount() {
    environment_.service->getServiceAccountPassword([self = shared_from_this()](
                                                        std::optional<std::string> password) {
        if (password && !password->empty()) {
            self->environment_.service->updateState(false, Status::successwithsecuretoken, [self] {
                LOG_INFO("Service account enabled successfully with secure token");
                self->post();
            });
            return;
        }
        self->environment_.service->resetState([self] {
            LOG_INFO("Service account enabled successfully with pending status");
            self->post();
            ServiceAccountManager::make(self->environment_)->handleServiceAccountCreation(false);
        });
    });
}

void ServiceAccountManager::handleDisableServiceAccount() {
    environment_.service->updateState(false, Status::disabled, [self = shared_from_this()] {
        LOG_INFO("Service account disabled successfully");
        self->environment_.service->invalidatePromptTimer();
        self->post();
    });
}

void ServiceAccountManager::deleteServiceAccount() {
    if (!environment_.isExecutableCommand(environment_.envProgram)) {
        return;
    }
    auto proxy = environment_.helper->getRemote();
    if (!proxy) {
        LOG_INFO("Error : " + proxy.error().description);
        return;
    }
    const std::string account = environment_.service->serviceAccountUserName;
    proxy.value()->executeScriptAt(
        {paths::resolve(kDeleteUserScript).string(), account},
        [self = shared_from_this(), account](const HelperScriptReply& reply) {
            const auto outcome = textReplyResult(reply);
            LOG_INFO("Output : " + describeResult(outcome));
            // The stored password is the only way into a hidden administrator that is still
            // there: it goes only with the account.
            const auto present = self->environment_.accountPresence(account);
            if (!present) {
                LOG_INFO("Service account deletion could not be confirmed: " +
                         present.error().description + "; its keychain items are kept");
                return;
            }
            if (present.value()) {
                LOG_INFO(
                    "Service account is still present after deletion; its keychain items "
                    "are kept");
                return;
            }
            self->environment_.service->removePasswordOrStateFromKeychain(true, true);
            self->post();
        });
}

void ServiceAccountManager::shouldShowServiceAccountStatus(FlagCompletion completion) {
    environment_.service->fetchMDMEnrollmentDate(
        [self = shared_from_this(), completion = std::move(completion)](
            std::optional<std::string> output, std::optional<Error> error) {
            if (error) {
                LOG_INFO("Failed to fetch enrollment data: " + error->description);
                completion(false);
                return;
            }
            if (!output || output->empty()) {
                LOG_INFO("No profile data received");
                completion(false);
                return;
            }
            const auto [isRecent, date] =
                self->environment_.service->getCorvaneEnrollmentInstallationDate(*output);
            if (!date) {
                LOG_INFO("Corvane Enrollment profile not found");
                completion(false);
                return;
            }
            self->environment_.service->loadState([self, isRecent = isRecent, date = *date](
                                                      std::optional<ServiceAccountState> state) {
                self->checkEnrollmentWindow(state, isRecent, date);
            });
            completion(true);
        });
}

void ServiceAccountManager::checkEnrollmentWindow(const std::optional<ServiceAccountState>& state,
                                                  bool isRecent,
                                                  const std::string& installationDate) {
    std::atomic<bool>& schedule = *environment_.isServiceAccountSchedule;
    if (isRecent && !state && schedule.exchange(false)) {
        handleServiceAccountCreation(false);
        LOG_INFO("Corvane Enrollment was installed recently: " + installationDate +
                 " (within the last 48 hours)");
        return;
    }
    if (state && isRecent && state->attempts < limits::kMaxPromptAttempts &&
        schedule.exchange(false)) {
        LOG_INFO(std::string(20, ' ') + "Corvane Enrollment was installed recently: \n" +
                 installationDate + " so scheduling service account automatic popup");
        environment_.service->invalidatePromptTimer();
        scheduleNextPrompt();
        return;
    }
    LOG_INFO("Corvane Enrollment was installed more than 48 hours ago:\n" + installationDate +
             " so not showing service account automatic popup");
}

void ServiceAccountManager::rearm() {
    environment_.service->invalidatePromptTimer();
    scheduleNextPrompt();
}

void ServiceAccountManager::post() {
    environment_.notifications->post(kRefreshServiceAccountStatus);
}

}  // namespace corvane
