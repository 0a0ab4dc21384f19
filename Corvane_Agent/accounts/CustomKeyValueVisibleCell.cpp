#include "Corvane_Agent/accounts/CustomKeyValueVisibleCell.h"

#include <utility>

namespace corvane {

CustomKeyValueVisibleCell::CustomKeyValueVisibleCell(
    UserDefaults& preferences, std::shared_ptr<RecoveryKeyReveal> recoveryKeyRevealed)
    : preferences_(preferences), recoveryKeyRevealed_(std::move(recoveryKeyRevealed)) {}

void CustomKeyValueVisibleCell::toggleEyeStatus() {
    if (recoveryKeyRevealed_->revealed()) {
        eyeImage = kEyeSlashImage;
        subTitle = kMaskedKey;
        recoveryKeyRevealed_->setRevealed(false);
        return;
    }
    eyeImage = kEyeImage;
    subTitle = preferences_.string(kRecoveryKeyValueKey).value_or("");
    recoveryKeyRevealed_->setRevealed(true);
}

void CustomKeyValueVisibleCell::detailsButtonPressed() {
    if (const auto target = delegate.lock()) {
        target->didPressButton(rowIndex.value_or(-1));
    }
}

}  // namespace corvane
