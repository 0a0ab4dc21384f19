#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/base/Result.h"

// What the enrollment service needs of the agent's other subsystems, each as a narrow interface
// that the wiring place fills in and tests record. Every call returns quickly: a callee that has
// long work to do starts it and returns. Calls come from the main thread unless stated.
namespace corvane {

// The services a confirming status check starts and the unenrollment clean-up stops (HMAC mode,
// the polling choice, both job queues, the long poll). Each start is cheap and harmless while the
// service already runs.
class EnrolledServices {
  public:
    virtual ~EnrolledServices() = default;
    virtual void startHMAC() = 0;
    virtual void stopHMAC() = 0;
    // Two seconds later: the long poll and its timer start, unless the polling mechanism is
    // "APNs" (then both stop).
    virtual void startPollingAfterDelay() = 0;
    virtual bool isJobManagerRunning() = 0;
    virtual void startJobManagerAndMoveAllInprogressToPending() = 0;
    virtual void stopJobManager() = 0;
    virtual bool isJobAckManagerRunning() = 0;
    virtual void startJobAckManagerAndMoveAllInprogressToPending() = 0;
    virtual void stopAckManager() = 0;
    // Both run their body on the long poll's own queue and return when it has run. Called from
    // a global queue, never from the main thread.
    virtual void stopLongPoll() = 0;
    virtual void stopLongPollTimer() = 0;
};

// The periodic custom-property scripts.
class CustomPropertyRunner {
  public:
    virtual ~CustomPropertyRunner() = default;
    virtual void startScriptRunner() = 0;
    virtual void stopScriptRunner() = 0;
};

// Temporary administrator rights: reverts every elevated user, cancels their timers and empties
// the requests' table except for the requests whose accounts are still to be lowered.
class JITSessions {
  public:
    virtual ~JITSessions() = default;
    virtual void endAllJITSessions() = 0;
};

// The mailbox: deletes every stored message in a task of its own.
class MailboxCleaner {
  public:
    virtual ~MailboxCleaner() = default;
    virtual void cleanMailboxMessagesInTask() = 0;
};

// The login plug-in's configuration and the Azure AD settings.
class LoginPluginCleanup {
  public:
    virtual ~LoginPluginCleanup() = default;
    virtual void clearAADConfiguration() = 0;
    virtual void removeOSLoginConfig() = 0;
};

// The hidden service account and its prompt.
class ServiceAccountCleanup {
  public:
    virtual ~ServiceAccountCleanup() = default;
    // Starts the deletion through the helper tool; not waited for.
    virtual void deleteServiceAccount() = 0;
    virtual void invalidatePromptTimer() = 0;
};

// The status view's flag that the FileVault recovery key is shown unmasked.
class RecoveryKeyRevealFlag {
  public:
    virtual ~RecoveryKeyRevealFlag() = default;
    virtual void setRevealed(bool revealed) = 0;
};

// Password rotation: unschedules it and removes its policy and accounts.
class PasswordRotationCleanup {
  public:
    virtual ~PasswordRotationCleanup() = default;
    virtual void setUpForUnEnrolledState(std::function<void()> completion) = 0;
};

// Posts a device-service XML request (MDMService::post in the agent); the completion gets the
// reply text or the failure, once, on any thread.
using DeviceServicePost = std::function<void(
    const std::string& endpoint, const std::string& xmlBody, const std::string& sourceFunction,
    std::function<void(Result<std::string>)> completion)>;

// The agent's real services: the shared HMAC service, Utility's polling choice, the shared job
// queues and the shared long poll.
std::shared_ptr<EnrolledServices> makeSharedEnrolledServices();

}  // namespace corvane
