#include "Corvane_Agent/accounts/FileVaultPromptBudget.h"

#include <algorithm>

namespace corvane {

void FileVaultPromptBudget::reset(int totalPromptAttemptForFileVault) {
    std::lock_guard lock(mutex_);
    totalPromptAttemptForFileVault_ = totalPromptAttemptForFileVault;
    filevaultAttemptLog_.clear();
}

int FileVaultPromptBudget::takePrompt() {
    std::lock_guard lock(mutex_);
    if (totalPromptAttemptForFileVault_ <= 0) {
        return -1;
    }
    return --totalPromptAttemptForFileVault_;
}

int FileVaultPromptBudget::totalPromptAttemptForFileVault() const {
    std::lock_guard lock(mutex_);
    return totalPromptAttemptForFileVault_;
}

std::vector<std::string> FileVaultPromptBudget::filevaultAttemptLog() const {
    std::lock_guard lock(mutex_);
    return filevaultAttemptLog_;
}

FileVaultPromptBudget::AfterAttempt FileVaultPromptBudget::recordAttempt(
    const std::string& outcome, const std::string& lookFor) {
    std::lock_guard lock(mutex_);
    filevaultAttemptLog_.push_back(outcome);
    return {totalPromptAttemptForFileVault_,
            std::find(filevaultAttemptLog_.begin(), filevaultAttemptLog_.end(), lookFor) !=
                filevaultAttemptLog_.end()};
}

}  // namespace corvane
