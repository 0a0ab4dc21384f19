#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "Corvane_Agent/enrollment/EnrollmentServiceNeighbours.h"
#include "platform/defaults/UserDefaults.h"

// The Status tab's key/value cell: a title, a value with its tool tip, and for the recovery key an
// eye button that reveals the key stored under "RecoveryKeyValue" or masks it again. The reveal
// flag is the one process-wide flag the status tab's value also follows, and unenrollment clears.
// The key is read only when revealed, and never logged.
//
// Thread-safety: main thread only, like the row that binds it; the flag itself is atomic.
namespace corvane {

// Whether the recovery key shows in clear. Unenrollment clears it from its own thread while the
// main thread reads it.
class RecoveryKeyReveal : public RecoveryKeyRevealFlag {
  public:
    bool revealed() const { return revealed_.load(); }
    void setRevealed(bool revealed) override { revealed_.store(revealed); }

  private:
    std::atomic<bool> revealed_{false};
};

// The cell's delegate: its details button reports the row. Implemented by the status tab.
class CustomTableCellViewDelegate {
  public:
    virtual ~CustomTableCellViewDelegate() = default;
    // didPressButton(withIndex:); -1 when the cell has no row.
    virtual void didPressButton(long index) = 0;
};

class CustomKeyValueVisibleCell {
  public:
    static constexpr const char* kEyeImage = "eye";
    static constexpr const char* kEyeSlashImage = "eye.slash";
    // Ten U+2022 bullets stand for the recovery key until it is revealed.
    static constexpr const char* kMaskedKey =
        "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";
    // The preference that holds the recovery key.
    static constexpr const char* kRecoveryKeyValueKey = "RecoveryKeyValue";

    CustomKeyValueVisibleCell(UserDefaults& preferences,
                              std::shared_ptr<RecoveryKeyReveal> recoveryKeyRevealed);

    std::weak_ptr<CustomTableCellViewDelegate> delegate;
    std::string title;
    // The value; its tool tip is the same text.
    std::string subTitle;
    std::string eyeImage = kEyeSlashImage;
    std::optional<int> rowIndex;

    // The eye button.
    void toggleEyeStatus();
    // The details button.
    void detailsButtonPressed();

  private:
    UserDefaults& preferences_;
    const std::shared_ptr<RecoveryKeyReveal> recoveryKeyRevealed_;
};

}  // namespace corvane
