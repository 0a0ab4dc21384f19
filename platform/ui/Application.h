#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/Windows.h"

// What the agent asks of the desktop application framework at start-up and when it quits: the
// activation policy, the notification delegate and permission, push registration, Full Disk Access,
// the microphone and the handler of the agent's URL scheme. Answers come through completions; the
// framework's own answers (push registration) arrive later on the main loop, never inside the
// call that asked.
namespace corvane::ui {

enum class FullDiskAccessStatus { notDetermined, denied, authorized, limited };

class Application {
  public:
    using TokenHandler = std::function<void(std::vector<unsigned char> deviceToken)>;
    using FailureHandler = std::function<void(Error error)>;
    // The text of the URL event's direct object; none when the event carries none.
    using URLEventHandler = std::function<void(std::optional<std::string> url)>;

    virtual ~Application() = default;

    virtual void setActivationPolicy(ActivationPolicy policy) = 0;
    // The agent answers the notifications it shows (`name` says who, for the record).
    virtual void setNotificationDelegate(const std::string& name) = 0;
    // Alert, sound and badge. `completion` gets whether it was granted and any error; any thread.
    virtual void requestNotificationAuthorization(
        std::function<void(bool granted, std::optional<Error> error)> completion) = 0;
    // Exactly one of the two handlers runs, later, on the main loop.
    virtual void registerForRemoteNotifications(TokenHandler onToken, FailureHandler onFailure) = 0;
    virtual FullDiskAccessStatus fullDiskAccessStatus() = 0;
    // Opens the system's Full Disk Access settings; nothing reports back.
    virtual void requestFullDiskAccess() = 0;
    // `completion` gets whether access was granted; any thread.
    virtual void requestMicrophoneAccess(std::function<void(bool granted)> completion) = 0;
    virtual void setURLEventHandler(URLEventHandler handler) = 0;
};

// Stands in until the desktop toolkit is wired in, and records for tests. Every call is written to
// `sink` as "[UI] " + the call and kept in calls(). It answers as a Linux machine does: Full Disk
// Access authorized, notifications and the microphone not granted, push registration failed
// (posted to `mainQueue`, so it arrives after the block that asked).
//
// Thread-safety: every member may be called from any thread; one mutex guards the record and the
// URL handler. The sink is called without the lock held.
class RecordingApplication : public Application {
  public:
    using Sink = std::function<void(const std::string& line)>;

    explicit RecordingApplication(Sink sink, DispatchQueue& mainQueue = DispatchQueue::main());

    void setActivationPolicy(ActivationPolicy policy) override;
    void setNotificationDelegate(const std::string& name) override;
    void requestNotificationAuthorization(
        std::function<void(bool granted, std::optional<Error> error)> completion) override;
    void registerForRemoteNotifications(TokenHandler onToken, FailureHandler onFailure) override;
    FullDiskAccessStatus fullDiskAccessStatus() override;
    void requestFullDiskAccess() override;
    void requestMicrophoneAccess(std::function<void(bool granted)> completion) override;
    void setURLEventHandler(URLEventHandler handler) override;

    // Switches for tests.
    void setFullDiskAccessStatus(FullDiskAccessStatus status);

    // Calls so far, without the "[UI] " prefix.
    std::vector<std::string> calls() const;
    // Delivers a URL event to the installed handler, as the framework would.
    void deliverURLEvent(std::optional<std::string> url);

    // The error a failed push registration reports on this platform.
    static constexpr const char* kPushUnavailable =
        "Push notifications are not supported on this platform";

  private:
    void record(const std::string& call);

    const Sink sink_;
    DispatchQueue& mainQueue_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;                                          // guarded by mutex_
    FullDiskAccessStatus fullDiskAccess_ = FullDiskAccessStatus::authorized;  // guarded by mutex_
    URLEventHandler urlHandler_;                                              // guarded by mutex_
};

std::string_view fullDiskAccessStatusName(FullDiskAccessStatus status);

}  // namespace corvane::ui
