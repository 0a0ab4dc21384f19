#include "Corvane_Agent/shell/CustomKeyValueVisibleCell.h"

#include "Corvane_Agent/shell/StatusTabViewController.h"

namespace corvane {

CustomKeyValueVisibleCell::CustomKeyValueVisibleCell(
    UserDefaults& preferences, std::shared_ptr<RecoveryKeyReveal> recoveryKeyRevealed)
    : preferences_(preferences), recoveryKeyRevealed_(std::move(recoveryKeyRevealed)) {}

void CustomKeyValueVisibleCell::toggleEyeStatus() {
    if (recoveryKeyRevealed_->revealed()) {
        eyeImage = kEyeSlashImage;
        subTitle = status_tab::kMaskedKey;
        recoveryKeyRevealed_->setRevealed(false);
        return;
    }
    eyeImage = kEyeImage;
    subTitle = preferences_.string(status_tab::kRecoveryKeyValueKey).value_or("");
    recoveryKeyRevealed_->setRevealed(true);
}

void CustomKeyValueVisibleCell::detailsButtonPressed() {
    if (const auto target = delegate.lock()) {
        target->didPressButton(rowIndex.value_or(-1));
    }
}

}  // namespace corvane
