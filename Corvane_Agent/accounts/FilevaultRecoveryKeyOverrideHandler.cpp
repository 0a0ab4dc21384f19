#include "Corvane_Agent/accounts/FilevaultRecoveryKeyOverrideHandler.h"

#include <utility>

#include "Corvane_Agent/accounts/FileVaultLimits.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/PrivilegedScript.h"
#include "Corvane_Agent/helper_client/KeychainUtil.h"
#include "platform/dispatch/OwnerWeak.h"
#include "platform/paths/Paths.h"

namespace corvane {

namespace {

constexpr std::string_view kChangeFilevaultKeyScript =
    "/Library/Application Support/CorvaneVornMac/components/launchhd/ChangeFilevaultKey.sh";
// Asks whether a key could be changed here at all, without credentials.
constexpr std::string_view kCheckArgument = "--check";
constexpr std::string_view kKeyChangedText = "FileVault recovery key changed successfully.";
constexpr std::string_view kNotAuthenticatedText = "User could not be authenticated.";
constexpr const char* kRefusedCredentials = "Invalid Credentials";
constexpr const char* kCredentialSheetTitle = "Admin credentials Required";
constexpr const char* kOverrideDoneValue = "true";

// The output may hold the new recovery key: only its length and which known text it holds.
std::string describedScriptOutput(const Result<std::string>& outcome) {
    if (!outcome) {
        return outcome.error().description;
    }
    const std::string& output = outcome.value();
    const char* holds = output.find(kKeyChangedText) != std::string::npos ? "the success text"
                        : output.find(kNotAuthenticatedText) != std::string::npos
                            ? "the refusal text"
                            : "neither known text";
    return std::to_string(output.size()) + " characters, " + holds;
}

}  // namespace

std::shared_ptr<FilevaultRecoveryKeyOverrideHandler> FilevaultRecoveryKeyOverrideHandler::make(
    FilevaultOverrideEnvironment environment) {
    return std::make_shared<FilevaultRecoveryKeyOverrideHandler>(std::move(environment));
}

FilevaultRecoveryKeyOverrideHandler::FilevaultRecoveryKeyOverrideHandler(
    FilevaultOverrideEnvironment environment)
    : environment_(std::move(environment)) {}

HelperProxySource& FilevaultRecoveryKeyOverrideHandler::keychainHelper() const {
    return environment_.keychainHelper != nullptr ? *environment_.keychainHelper
                                                  : *environment_.helper;
}

void FilevaultRecoveryKeyOverrideHandler::setFileVaultObject(
    const FilevaultRecoveryKeyOverrideModel& model) {
    std::lock_guard lock(mutex_);
    fileVaultObject_ = model;
}

void FilevaultRecoveryKeyOverrideHandler::getFileVaultRecoveryKeyOverrideStatusFromKeychain(
    std::function<void(bool)> completion) {
    KeychainUtil::readBool(
        kKeychainGroup, kKeychainName, true,
        [completion = std::move(completion)](const Result<bool>& done) {
            if (!done) {
                LOG_ERROR("Error retrieving FileVault Override Status from Keychain: " +
                          done.error().description);
                completion(false);
                return;
            }
            completion(done.value());
        },
        keychainHelper());
}

void FilevaultRecoveryKeyOverrideHandler::startOverrideUnlessDone(bool alreadyDone) {
    std::optional<FilevaultRecoveryKeyOverrideModel> model;
    std::vector<std::shared_ptr<DispatchTimer>> earlier;
    {
        std::lock_guard lock(mutex_);
        model = fileVaultObject_;
        earlier.swap(showings_);
    }
    // An earlier job's sheets still due would ask again for a job that has ended.
    for (const auto& showing : earlier) {
        showing->cancel();
    }
    if (alreadyDone) {
        acknowledge(model, true, std::nullopt);
        return;
    }
    overrideRecoveryKey(model);
}

void FilevaultRecoveryKeyOverrideHandler::overrideRecoveryKey(
    const std::optional<FilevaultRecoveryKeyOverrideModel>& model) {
    environment_.budget->reset(filevault_limits::kPromptBudget);
    const std::string method = model ? model->overrideMethod.value_or("") : "";
    if (model && method == "AdminCreds") {
        changeFileVaultRecoveryKey(
            model->accountUsername.value_or(""), model->accountPassword.value_or(""),
            [self = shared_from_this(), model](const std::optional<std::string>& error) {
                self->acknowledge(model, !error, error);
            });
    } else if (model && method == "ServiceAccount") {
        overrideWithServiceAccount(model);
    } else if (const auto missing =
                   detail::whyScriptCannotRun(paths::resolve(kChangeFilevaultKeyScript).string())) {
        // The user is not asked for credentials that nothing here could use: the job fails at
        // once instead of waiting for sheets.
        acknowledge(model, false, missing);
    } else {
        checkChangePossible(
            [self = shared_from_this(), model](const std::optional<std::string>& impossible) {
                if (impossible) {
                    self->acknowledge(model, false, impossible);
                } else {
                    self->scheduleUserCredentialPrompts(model);
                }
            });
    }
}

void FilevaultRecoveryKeyOverrideHandler::checkChangePossible(ChangeCompletion completion) {
    auto proxy = environment_.helper->getRemote();
    if (!proxy) {
        completion(proxy.error().description);
        return;
    }
    proxy.value()->executeScriptAt(
        {paths::resolve(kChangeFilevaultKeyScript).string(), std::string(kCheckArgument)},
        [completion = std::move(completion)](const HelperScriptReply& reply) {
            const auto outcome = textReplyResult(reply);
            if (!outcome) {
                completion(outcome.error().description);
                return;
            }
            if (detail::programWasNotRun(reply.exitStatus)) {
                completion(outcome.value());
                return;
            }
            completion(detail::failedScriptOutput(outcome.value(), reply.exitStatus));
        });
}

void FilevaultRecoveryKeyOverrideHandler::overrideWithServiceAccount(
    const std::optional<FilevaultRecoveryKeyOverrideModel>& model) {
    environment_.serviceAccount->loadState([self = shared_from_this(),
                                            model](std::optional<ServiceAccountState> state) {
        if (state && state->status == ServiceAccountStatus::successwithsecuretoken) {
            self->environment_.serviceAccount->getServiceAccountPassword(
                [self, model](std::optional<std::string> password) {
                    if (!password || password->empty()) {
                        self->acknowledge(model, false,
                                          "FileVault override failed as the Service Account "
                                          "Password is not available on the target device.");
                        return;
                    }
                    self->changeFileVaultRecoveryKey(
                        self->environment_.serviceAccount->serviceAccountUserName, *password,
                        [self, model](const std::optional<std::string>& error) {
                            self->acknowledge(model, !error, error);
                        });
                });
            return;
        }
        if (state && state->status == ServiceAccountStatus::disabled) {
            self->acknowledge(model, false,
                              "FileVault override failed as the Service Account is Disable on the "
                              "target device.");
            return;
        }
        self->acknowledge(model, false,
                          "FileVault override failed as the Service Account is not available on "
                          "the target device.");
    });
}

void FilevaultRecoveryKeyOverrideHandler::scheduleUserCredentialPrompts(
    const std::optional<FilevaultRecoveryKeyOverrideModel>& model) {
    const auto weak = serviceWeak(*this);
    const auto later = [&](Clock::Duration delay) {
        return DispatchTimer::oneShot(*environment_.clock, *environment_.mainQueue, delay,
                                      [weak, model] {
                                          if (const auto self = weak.lock()) {
                                              self->showUserCredentialPromt(model);
                                          }
                                      });
    };
    auto second = later(filevault_limits::kSecondShowing);
    auto third = later(filevault_limits::kThirdShowing);
    {
        std::lock_guard lock(mutex_);
        showings_ = {std::move(second), std::move(third)};
    }
    showUserCredentialPromt(model);
}

void FilevaultRecoveryKeyOverrideHandler::showUserCredentialPromt(
    const std::optional<FilevaultRecoveryKeyOverrideModel>& model) {
    const int left = environment_.budget->takePrompt();
    if (left < 0) {
        LOG_INFO("AppDelegate.sharedAppDelegate().totalPromptAttemptForFileVault is 0");
        return;
    }
    LOG_INFO("showUserCredentialPromt open promt with remaining prompt count " +
             std::to_string(left));
    environment_.mainQueue->async([self = shared_from_this(), model] {
        const auto windows = self->environment_.windows ? self->environment_.windows() : nullptr;
        auto environment = self->sheetEnvironment(windows);
        const auto controller = self->environment_.makeViewController
                                    ? self->environment_.makeViewController(std::move(environment))
                                    : UserCredentialViewController::make(std::move(environment));
        if (!controller || !windows) {
            LOG_INFO("Failed to cast the view controller to UserCredentialViewController");
            return;
        }
        controller->filevaultObject = model;
        controller->alertTitle = kCredentialSheetTitle;
        controller->setPresented();
        windows->presentUserCredentialSheet(controller);
        controller->viewDidLoad();
    });
}

UserCredentialViewEnvironment FilevaultRecoveryKeyOverrideHandler::sheetEnvironment(
    std::shared_ptr<ui::WindowLayer> windows) {
    UserCredentialViewEnvironment sheet;
    sheet.clock = environment_.clock;
    sheet.mainQueue = environment_.mainQueue;
    sheet.windows = std::move(windows);
    sheet.budget = environment_.budget;
    // The window layer keeps its sheets: they must not keep the handler, which holds the layer.
    sheet.changeFileVaultRecoveryKey = [weak = serviceWeak(*this)](const std::string& userName,
                                                                   const std::string& password,
                                                                   ChangeCompletion completion) {
        if (const auto self = weak.lock()) {
            self->changeFileVaultRecoveryKey(userName, password, std::move(completion));
        } else {
            completion(std::string("The FileVault recovery-key change has stopped"));
        }
    };
    sheet.acknowledge = [weak = serviceWeak(*this)](
                            const std::optional<FilevaultRecoveryKeyOverrideModel>& model,
                            bool success, const std::optional<std::string>& message) {
        if (const auto self = weak.lock()) {
            self->acknowledge(model, success, message);
        }
    };
    return sheet;
}

void FilevaultRecoveryKeyOverrideHandler::changeFileVaultRecoveryKey(
    const std::string& userName, const std::string& password, ChangeCompletion completionHandler) {
    if (!environment_.isExecutableCommand(environment_.envProgram)) {
        completionHandler(std::string(detail::kInvalidShellCommand));
        return;
    }
    auto proxy = environment_.helper->getRemote();
    if (!proxy) {
        const std::string description = proxy.error().description;
        LOG_INFO("changeFileVaultRecoveryKey Error : " + description);
        completionHandler(description);
        return;
    }
    HelperCallOptions options;
    options.secretPositions = {2};
    proxy.value()->executeScriptAt(
        {paths::resolve(kChangeFilevaultKeyScript).string(), userName, password},
        [self = shared_from_this(),
         completionHandler = std::move(completionHandler)](const HelperScriptReply& reply) {
            const auto outcome = textReplyResult(reply);
            LOG_INFO("Output : " + describedScriptOutput(outcome));
            if (!outcome) {
                completionHandler(outcome.error().description);
                return;
            }
            const std::string& output = outcome.value();
            // A script that could not be found or run changed nothing, whatever it printed.
            if (detail::programWasNotRun(reply.exitStatus)) {
                completionHandler(output);
                return;
            }
            if (output.find(kKeyChangedText) != std::string::npos) {
                self->saveFileVaultRecoveryKeyOverrideStatusToKeychain(kOverrideDoneValue);
                completionHandler(std::nullopt);
                return;
            }
            if (output.find(kNotAuthenticatedText) != std::string::npos) {
                completionHandler(std::string(kRefusedCredentials));
                return;
            }
            // A script that failed without either text changed no key (a machine without an
            // encrypted root file system, say): that is no success, and its output says why.
            if (const auto failed = detail::failedScriptOutput(output, reply.exitStatus)) {
                completionHandler(*failed);
                return;
            }
            completionHandler(std::nullopt);
        },
        options);
}

void FilevaultRecoveryKeyOverrideHandler::saveFileVaultRecoveryKeyOverrideStatusToKeychain(
    const std::string& status) {
    KeychainUtil::storeString(
        kKeychainGroup, kKeychainName, status, true,
        [status](const Result<bool>& stored) {
            if (stored) {
                LOG_INFO("FileVault Override Status saved to Keychain: " + status);
            } else {
                LOG_ERROR("Error saving FileVault Override Status to Keychain: " +
                          stored.error().description);
            }
        },
        keychainHelper());
}

void FilevaultRecoveryKeyOverrideHandler::acknowledge(
    const std::optional<FilevaultRecoveryKeyOverrideModel>& model, bool success,
    const std::optional<std::string>& message) const {
    const auto text =
        [&](const std::optional<std::string> FilevaultRecoveryKeyOverrideModel::*field) {
            return model ? (*model.*field).value_or("") : "";
        };
    environment_.acknowledger->scheduleJobAckToDeviceService(
        text(&FilevaultRecoveryKeyOverrideModel::jobQueueID),
        text(&FilevaultRecoveryKeyOverrideModel::jobID), success, success ? std::nullopt : message,
        {{"jobKind", text(&FilevaultRecoveryKeyOverrideModel::jobKind)}});
}

}  // namespace corvane
