#pragma once

#include <chrono>

// The FileVault recovery-key change's prompt budget and waits.
namespace corvane::filevault_limits {

// Credential sheets one job may show, at its start and these delays after it.
inline constexpr int kPromptBudget = 3;
inline constexpr std::chrono::seconds kSecondShowing{180};
inline constexpr std::chrono::seconds kThirdShowing{480};
// A sheet left unanswered this long after loading closes itself.
inline constexpr std::chrono::seconds kSheetTimeLimit{60};

}  // namespace corvane::filevault_limits
