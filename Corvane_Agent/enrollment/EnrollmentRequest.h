#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Corvane_Agent/core/CoreHttpClient.h"
#include "Corvane_Agent/enrollment/EnrollProfileWatch.h"
#include "Corvane_Agent/enrollment/EnrollmentDisplay.h"
#include "Corvane_Agent/enrollment/EnrollmentUiState.h"
#include "Corvane_Agent/enrollment/Workspace.h"
#include "platform/dispatch/Clock.h"
#include "platform/http/HttpSession.h"
#include "platform/process/ProcessRunner.h"

// The enrollment request of the enrollment window: tells the server which machine wants to enroll
// (serial number, model, system and agent versions, the QR code when there is one), turns its
// answer into the user's message or, when the server accepts, asks whether advanced
// authentication is enabled and hands the user to the enrollment web page, after storing the
// account identifiers and starting the profile watch.
//
// Every value from the user, the QR code or the machine is percent-encoded on its own before it
// joins a query, so no value can add or cut off query keys.
namespace corvane {

// The account that the window validated.
struct EnrollmentAccount {
    std::string customerID;  // the account ID
    std::string Domain;      // the server path, e.g. "https://mdm.example"
    std::string vendorid;    // the machine's serial number; empty when it cannot be read
};

// Stores the account ID, the vendor ID and the server path enciphered in the preferences and the
// settings plist (the identity settings that Utility::getValue reads back), then calls
// `deviceTokenNeedsSending` so that the push token goes to the server again. A value the cipher
// refuses removes its preference and leaves an empty text in the plist. Any thread.
void saveData(const EnrollmentAccount& account,
              const std::function<void()>& deviceTokenNeedsSending);

// The model name: the firmware's product name (dmiProductName under the root folder's "/sys");
// without one, from "system_profiler SPHardwareDataType" (found on PATH, bounded by a time-out);
// empty when the tool is missing, fails or names no model either.
std::string getModelName(process::ProcessRunner& runner);
// The model from that tool's output: the first "Model Name:" line that splits at ":" into exactly
// two non-empty pieces.
std::string modelNameFromHardwareReport(std::string_view output);
// The kernel release as major.minor.patch ("6.1.0-18-amd64" -> "6.1.0"); missing parts are 0.
std::string getOSVersion();
std::string osVersionFromRelease(std::string_view release);

// The address text of the enrollment request (with "&a=validate") or the enrollment address
// handed to the answers (without it); "&QRCodeId=" only for a QR ID.
std::string enrollmentQuery(const EnrollmentAccount& account, bool validate,
                            const std::string& modelName, const std::string& osVersion,
                            const std::string& agentVersion, const std::string& qrID);

// Thread-safety: startEnroll() may be called from any thread (the window calls it on the main
// thread; the model tool runs there). Replies are handled on the transports' threads and reach
// the user only through the display, which hops to the main queue; the profile watch, the web
// sheet and the inactivity check run on the main queue. The object may be destroyed while a
// request is in flight: each request keeps what it needs.
class EnrollmentRequest {
  public:
    struct Collaborators {
        std::shared_ptr<EnrollmentDisplay> display;
        // The enrollment request; none: http::Session::shared().
        std::shared_ptr<http::Session> session;
        // The advanced-authentication question; required.
        std::shared_ptr<CoreHttpClient> jsonClient;
        // The model tool; none: real processes on the system clock.
        std::shared_ptr<process::ProcessRunner> runner;
        // The browser hand-off; none: Workspace::shared().
        std::shared_ptr<Workspace> workspace;
        // Required.
        std::shared_ptr<EnrollProfileWatch> profileWatch;
        // Main thread only; none: EnrollmentUiState::shared().
        EnrollmentUiState* uiState = nullptr;
        // Times the inactivity message.
        Clock* clock = &Clock::system();
        // The enrollment state value; none: EnrollmentService::shared().isEnrolled().
        std::function<int()> enrollmentState;
        // Clears the "push token sent" flag; none: EnrollmentService::shared()'s.
        std::function<void()> deviceTokenNeedsSending;
    };

    explicit EnrollmentRequest(Collaborators collaborators);

    // Returns at once; the outcome arrives through the display. The device name and group ID go
    // only to the enrollment web page.
    void startEnroll(const EnrollmentAccount& account, const std::string& deviceName,
                     const std::string& groupID, const std::string& qrID);

    struct Context;

  private:
    std::shared_ptr<const Collaborators> collaborators_;
};

}  // namespace corvane
