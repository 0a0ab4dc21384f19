#pragma once

#include <functional>
#include <memory>

// What the Status tab asks of services outside the shell.
namespace corvane {

// The application delegate's side of a status check that the tab started.
class EnrollmentSetUps {
  public:
    virtual ~EnrollmentSetUps() = default;
    virtual void setUpForEnrolledState() = 0;
    virtual void setUpForUnEnrolledState() = 0;
    // Ends the enrollment window's profile watch, if it runs.
    virtual void endAutoRefreshTimer() = 0;
};

class MailboxCounter {
  public:
    virtual ~MailboxCounter() = default;
    // Counts the stored messages (the unread ones only when `unreadOnly`); `completion` gets the
    // count, 0 when counting failed, on any thread.
    virtual void countMessages(bool unreadOnly, std::function<void(int count)> completion) = 0;
};

// The mailbox window, made on the first click and kept.
class MailboxWindowController {
  public:
    virtual ~MailboxWindowController() = default;
    virtual bool hasWindow() const = 0;
    virtual void showWindow() = 0;
    virtual void makeKeyAndOrderFront() = 0;
};

// The Microsoft Entra ID device-registration check.
class AzureADRegistration {
  public:
    virtual ~AzureADRegistration() = default;
    // Whether a device registration waits for the user, given the enrollment state; `completion`
    // may run on any thread.
    virtual void isRegistrationPending(int enrollmentState,
                                       std::function<void(bool pending)> completion) = 0;
    virtual void openCompanyPortalAppForConditionalAccess() = 0;
};

}  // namespace corvane
