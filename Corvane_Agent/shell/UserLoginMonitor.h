#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/process/ProcessRunner.h"

// Reacts to the user unlocking the screen: reports the login to password rotation and, when the
// enrollment profile is installed, fetches the pending jobs. Also answers when a user last logged
// in, from the system's login records.
//
// The unlock arrives as the notification kScreenIsUnlocked, posted by the desktop session's
// source; whoever posts it, the handler only starts a job fetch and reports the console user, whom
// it asks the session layer for, never the notification.
//
// Thread-safety: every member may be called from any thread; the monitor keeps no state besides
// its registration. The unlock is handled on the monitor's serial queue, never on the main queue,
// which a stopped display holds: the login report, then the job fetch queued behind it.
// getLastLoginDate blocks its caller until the reader ends or its time-out.
namespace corvane {

// Fetches the pending jobs when the enrollment profile is installed, logging `callingLine` first
// and the start-up's line on completion; otherwise only logs that the profile is not there.
void fetchNextJobWhenProfilePresent(
    bool profilePresent, const std::string& callingLine,
    const std::function<void(std::function<void()> completion)>& getNextJobQueue);

class UserLoginMonitor {
  public:
    static constexpr const char* kScreenIsUnlocked = "com.apple.screenIsUnlocked";

    struct Services {
        NotificationCenter& notifications;
        // A serial queue of the monitor's own.
        DispatchQueue& queue;
        // Whether the system's record lists the enrollment profile.
        std::function<bool()> profilePresent;
        std::function<void(std::function<void()> completion)> getNextJobQueue;
        std::function<void(const std::string& userName)> loginSuccess;
        // "" when nobody is logged in at the console.
        std::function<std::string()> consoleUser;
        process::ProcessRunner& runner;
        Clock& clock;
        std::string lastProgram;
    };

    explicit UserLoginMonitor(Services services);
    ~UserLoginMonitor();
    UserLoginMonitor(const UserLoginMonitor&) = delete;
    UserLoginMonitor& operator=(const UserLoginMonitor&) = delete;

    // Subscribes to the unlock notification; a second call adds nothing.
    void startMonitoring();
    void screenDidUnlock();

    // "Dec 11 2026 09:15": month, day, the clock's current year, time. None without a console
    // user, or when the reader fails or its first line is not that user's.
    std::optional<std::string> getLastLoginDateOfCurrentUser();
    std::optional<std::string> getLastLoginDate(const std::string& userName);

  private:
    Services services_;
    std::mutex mutex_;
    ObserverToken token_ = 0;  // guarded by mutex_
};

}  // namespace corvane
