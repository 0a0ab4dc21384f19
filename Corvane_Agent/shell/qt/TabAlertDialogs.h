#pragma once

#include <functional>
#include <string>

#include "Corvane_Agent/shell/MainTabViewController.h"

class QDialog;
class QMessageBox;
class QWidget;

// The widgets of the tab view's alerts: the password sheet and the plain alert. Both open without
// a nested event loop and delete themselves once answered. Main thread only.
namespace corvane::shell::qt {

// Object names by which the dialogs and the sheet's field are found.
inline constexpr const char* kPasswordSheetName = "passwordSheet";
inline constexpr const char* kPasswordFieldName = "passwordField";
inline constexpr const char* kTabAlertName = "tabAlert";

// Receives the sheet's response and the field's text: the first button answers
// main_tab::kFirstButtonResponse and each further one the next number; closing it any other way
// (Escape) answers 0.
using SheetResponse = std::function<void(int response, const std::string& text)>;

// Opens `alert` with its secure field as a sheet: modal for `window` only. The field's text is
// handed to `respond` and then cleared.
QDialog* openPasswordSheet(const TabAlert& alert, QWidget& window, SheetResponse respond);

// Opens `alert` as a warning that blocks every window of the application, centred over
// `parent`; its first button takes Return.
QMessageBox* openApplicationModalAlert(const TabAlert& alert, QWidget* parent);

}  // namespace corvane::shell::qt
