#pragma once

#include <string>

// What the enrollment requests and their answers show to the user. The enrollment window's view
// model implements it; tests record the calls.
namespace corvane {

class EnrollmentDisplay {
  public:
    virtual ~EnrollmentDisplay() = default;

    // Safe to call from any thread: each hops to the main queue on its own.
    // Busy indicator on, error line emptied.
    virtual void showProgress() = 0;
    virtual void hideProgress() = 0;
    // A non-empty text also enables Proceed and the QR mode button; an empty one clears the line.
    virtual void showErrorMessage(const std::string& text) = 0;
    // Error line in Manual mode, alert in QR mode; hides the busy indicator and enables both
    // mode buttons.
    virtual void showEnrollmentFailure(const std::string& text) = 0;
    // The window's warning alert with one "OK" button; enables Proceed.
    virtual void showPopupOnRequiredView(const std::string& messageText,
                                         const std::string& informativeText) = 0;
    // Enables the Manual and the QR mode buttons.
    virtual void enableModeButtons() = 0;

    // Main thread only.
    // The push-certificate notice; nothing when it is already up or the window is not shown.
    virtual void showAPNSMessageView() = 0;
    // The enrollment web page as a sheet of the window, on the address last stored in the
    // enrollment state.
    virtual void presentWebViewEnroll() = 0;
};

}  // namespace corvane
