#pragma once

#include <string>

// A warning alert as a window binds it: a heading, the text under it and one button, which Return
// presses. The model lives elsewhere; the window only shows it and reports how it ended. Every
// member is called on the main thread.
namespace corvane::ui {

// sheet: attached to the main window and modal for it only; modal: blocks every window.
enum class AlertPresentation { sheet, modal };

class WarningAlert {
  public:
    virtual ~WarningAlert() = default;

    virtual std::string messageText() const = 0;
    virtual std::string informativeText() const = 0;
    virtual std::string buttonTitle() const = 0;
    // Once, when the alert has closed: `firstButton` when its button closed it, false when it was
    // closed another way (Escape, the window's close button).
    virtual void alertDidEnd(bool firstButton) = 0;
};

}  // namespace corvane::ui
