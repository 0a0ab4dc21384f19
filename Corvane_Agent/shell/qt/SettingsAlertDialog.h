#pragma once

#include <functional>

#include "Corvane_Agent/shell/SettingsTabViewController.h"

class QMessageBox;
class QWidget;

namespace corvane::shell::qt {

inline constexpr const char* kSettingsAlertName = "settingsAlert";
inline constexpr const char* kSettingsAccessoryName = "accessoryText";

// Opens `alert` as a warning sheet of `window` (application-modal without one), without a nested
// event loop; it deletes itself once answered. `completion` gets kSettingsFirstButton for the
// first button, the next numbers for the others and 0 when it was closed another way.
QMessageBox* openSettingsAlert(const SettingsAlert& alert, QWidget* window,
                               std::function<void(int response)> completion);

}  // namespace corvane::shell::qt
