#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane_Agent/accounts/FileVaultPromptBudget.h"
#include "Corvane_Agent/accounts/ServiceAccountService.h"
#include "Corvane_Agent/accounts/UserCredentialViewController.h"
#include "Corvane_Agent/jobs/JobHandlers.h"
#include "Corvane_Agent/jobs/StaticJobAcknowledger.h"
#include "platform/dispatch/DispatchTimer.h"
#include "shared/HelperProxy.h"

// The FileVault recovery-key change job: "ChangeFilevaultKey.sh" run as root with the job's
// administrator credentials, the service account's, or those the logged-in user types in a
// credential sheet shown at most three times (at the start, 180 and 480 seconds later). Once a
// change succeeded, "true" under "CorvaneVornGeneric" / "fileVaultOverrideStaus" in the System
// keychain makes every later job an immediate success. Every acknowledgement carries the job's
// JobQueueID, JobID and {"jobKind": JobKind}.
//
// The passwords are never logged and the script's output (which may hold the new recovery key)
// is logged only by its length and which known text it holds. What survives a crash is the
// keychain flag; a job interrupted before its acknowledgement is timed out by the job engine.
//
// Thread-safety: the job's calls come from the job queue; completions run on the helper's threads;
// the showings and the sheets run on the main queue. `mutex_` guards the job's model and the
// pending showings; the budget has its own lock.
namespace corvane {

struct FilevaultOverrideEnvironment {
    // Runs the script.
    HelperProxySource* helper = nullptr;
    // Reads and writes the keychain flag; nullptr: `helper`.
    HelperProxySource* keychainHelper = nullptr;
    Clock* clock = nullptr;
    DispatchQueue* mainQueue = nullptr;
    // Where the sheets and their alerts are presented, read at each showing; none: not shown.
    std::function<std::shared_ptr<ui::WindowLayer>()> windows;
    std::shared_ptr<FileVaultPromptBudget> budget;
    std::shared_ptr<ServiceAccountService> serviceAccount;
    std::shared_ptr<StaticJobAcknowledger> acknowledger;
    std::function<bool(std::string_view command)> isExecutableCommand;
    // Makes a sheet's model; nullptr when it cannot be made. None: UserCredentialViewController.
    std::function<std::shared_ptr<UserCredentialViewController>(UserCredentialViewEnvironment)>
        makeViewController;
    std::string envProgram = "/usr/bin/env";
};

class FilevaultRecoveryKeyOverrideHandler
    : public FilevaultRecoveryKeyOverrideJobs,
      public std::enable_shared_from_this<FilevaultRecoveryKeyOverrideHandler> {
  public:
    using ChangeCompletion = UserCredentialViewEnvironment::ChangeCompletion;

    static constexpr const char* kKeychainGroup = "CorvaneVornGeneric";
    static constexpr const char* kKeychainName = "fileVaultOverrideStaus";

    static std::shared_ptr<FilevaultRecoveryKeyOverrideHandler> make(
        FilevaultOverrideEnvironment environment);
    explicit FilevaultRecoveryKeyOverrideHandler(FilevaultOverrideEnvironment environment);

    void setFileVaultObject(const FilevaultRecoveryKeyOverrideModel& model) override;
    void getFileVaultRecoveryKeyOverrideStatusFromKeychain(
        std::function<void(bool)> completion) override;
    // Also cancels the showings still pending from an earlier job.
    void startOverrideUnlessDone(bool alreadyDone) override;

    // Starts the change by the job's method, with the full budget and an empty attempt log. Before
    // the logged-in user is asked, the script says whether a key could be changed here at all (a
    // LUKS volume, an escrow that keeps the new key); where not, the job fails at once with its
    // words and nobody is asked.
    void overrideRecoveryKey(const std::optional<FilevaultRecoveryKeyOverrideModel>& model);
    // Shows the sheet now and again 180 and 480 seconds later, each with `model`.
    void scheduleUserCredentialPrompts(
        const std::optional<FilevaultRecoveryKeyOverrideModel>& model);
    // One sheet when the budget allows.
    void showUserCredentialPromt(const std::optional<FilevaultRecoveryKeyOverrideModel>& model);
    // Runs the script; the completion gets no text on success, else the failure's.
    void changeFileVaultRecoveryKey(const std::string& userName, const std::string& password,
                                    ChangeCompletion completionHandler);
    // Writes the flag without waiting, and logs the write.
    void saveFileVaultRecoveryKeyOverrideStatusToKeychain(const std::string& status);

  private:
    void acknowledge(const std::optional<FilevaultRecoveryKeyOverrideModel>& model, bool success,
                     const std::optional<std::string>& message) const;
    // The script's check without credentials; the completion gets why no key can change here,
    // none when one can.
    void checkChangePossible(ChangeCompletion completion);
    void overrideWithServiceAccount(const std::optional<FilevaultRecoveryKeyOverrideModel>& model);
    UserCredentialViewEnvironment sheetEnvironment(std::shared_ptr<ui::WindowLayer> windows);
    HelperProxySource& keychainHelper() const;

    const FilevaultOverrideEnvironment environment_;
    mutable std::mutex mutex_;
    std::optional<FilevaultRecoveryKeyOverrideModel> fileVaultObject_;  // guarded by mutex_
    std::vector<std::shared_ptr<DispatchTimer>> showings_;              // guarded by mutex_
};

}  // namespace corvane
