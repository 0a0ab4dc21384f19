#pragma once

#include <memory>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/Application.h"
#include "platform/ui/UserNotifications.h"
#include "platform/ui/Windows.h"

// The desktop application on Qt: the activation policy goes to the window layer, notification
// permission to the notification centre when there is one. What the desktop has no counterpart
// for is answered as RecordingApplication answers it, and every call is written to `sink` as
// "[UI] " + the call: Full Disk Access authorized, the microphone not granted, push registration
// failed (on the main queue), notifications not granted without a centre. The URL handler is
// kept; nothing delivers URL events yet.
//
// Thread-safety: setActivationPolicy() on the main thread only (it shows and hides windows); every
// other member from any thread, as RecordingApplication allows. Notification permission answers
// on the thread the centre completes on.
namespace corvane::ui::qt {

class QtApplication : public Application {
  public:
    // `notifications` may be null: permission is then never granted.
    QtApplication(std::shared_ptr<WindowLayer> windows, RecordingApplication::Sink sink,
                  DispatchQueue& mainQueue = DispatchQueue::main(),
                  std::shared_ptr<UserNotificationCenter> notifications = nullptr);

    void setActivationPolicy(ActivationPolicy policy) override;
    void setNotificationDelegate(const std::string& name) override;
    void requestNotificationAuthorization(
        std::function<void(bool granted, std::optional<Error> error)> completion) override;
    void registerForRemoteNotifications(TokenHandler onToken, FailureHandler onFailure) override;
    FullDiskAccessStatus fullDiskAccessStatus() override;
    void requestFullDiskAccess() override;
    void requestMicrophoneAccess(std::function<void(bool granted)> completion) override;
    void setURLEventHandler(URLEventHandler handler) override;

  private:
    const std::shared_ptr<WindowLayer> windows_;
    const std::shared_ptr<UserNotificationCenter> notifications_;
    RecordingApplication platformAnswers_;
};

}  // namespace corvane::ui::qt
