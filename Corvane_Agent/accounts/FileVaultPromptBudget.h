#pragma once

#include <mutex>
#include <string>
#include <vector>

// The FileVault credential prompts still allowed for the running job, and the outcomes of those
// answered so far ("wrong password", "Cancelled"). Held in memory only: a restart starts with the
// full budget and an empty log, and a job interrupted by it is timed out by the job engine.
//
// Thread-safety: every member may be called from any thread; `mutex_` guards both fields, so a
// read of the budget with the log is one consistent view.
namespace corvane {

class FileVaultPromptBudget {
  public:
    static constexpr const char* kWrongPassword = "wrong password";
    static constexpr const char* kCancelled = "Cancelled";

    // What one finished attempt leaves: the budget and whether the log holds `other` outcomes.
    struct AfterAttempt {
        int totalPromptAttemptForFileVault = 0;
        bool logHolds = false;
    };

    // Sets the budget and empties the log.
    void reset(int totalPromptAttemptForFileVault);
    // Lowers the budget by one when above 0, giving the new value; -1 when none was left.
    int takePrompt();
    int totalPromptAttemptForFileVault() const;
    std::vector<std::string> filevaultAttemptLog() const;
    // Appends `outcome` and tells the budget and whether the log holds `lookFor`.
    AfterAttempt recordAttempt(const std::string& outcome, const std::string& lookFor);

  private:
    mutable std::mutex mutex_;
    int totalPromptAttemptForFileVault_ = 0;        // guarded by mutex_
    std::vector<std::string> filevaultAttemptLog_;  // guarded by mutex_
};

}  // namespace corvane
