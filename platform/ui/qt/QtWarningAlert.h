#pragma once

#include <memory>

#include "platform/ui/WarningAlert.h"

class QMessageBox;
class QWidget;

// The warning alert on Qt Widgets: a message box with the warning icon, the model's heading and
// text and its one button, which Return presses. On `window` it is a sheet (modal for that window
// only); without one it blocks every window. It opens without a nested event loop, holds the
// model until it has ended and deletes itself then. Main thread only.
namespace corvane::ui::qt {

inline constexpr const char* kWarningAlertName = "warningAlert";

QMessageBox* openWarningAlert(std::shared_ptr<WarningAlert> alert, QWidget* window);

}  // namespace corvane::ui::qt
