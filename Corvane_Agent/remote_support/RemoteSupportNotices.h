#pragma once

#include <memory>
#include <string_view>

// The status-bar indicator, the user notices and the reboot test of remote support. Called on the
// consent service's queue (hasRebootedSinceLastCheck() on any thread): the indicator is a
// notification, and the notices go out from the main queue once the authorisation is known.
namespace corvane {
namespace ui {
class UserNotificationCenter;
}

namespace remote_support {

class RemoteService;

// Runs `who -b` (blocking the caller), keeps the boot time in "LastRebootTime" and tells whether
// it changed; the very first test counts as a reboot. When `who` gives no boot time, this agent
// process's run stands in for it (kUnknownBootPrefix and a random text drawn once per process):
// an agent restart then counts as a reboot, so a till-reboot answer never lasts for ever.
inline constexpr std::string_view kUnknownBootPrefix = "unknown boot, agent run ";
bool hasRebootedSinceLastCheck();
// true posts "changeStatusbarIconForRS"; false posts "changeStatusbarIconToNormal", but only
// when no relay session id and no V2 session id remain.
void postStatusBarIconChange(const RemoteService& service, bool active);
// The indicator, then (when the user authorised notifications) the start or the end notice.
void showRemoteSessionNotification(const RemoteService& service, bool started);
// "Your administrator has taken remote control of your device", 1 s later.
void showRemoteControlNotice(const std::shared_ptr<ui::UserNotificationCenter>& center);
// The start notice when the user authorised notifications; nothing, unlogged, otherwise.
void requestRemoteControlNotice();

}  // namespace remote_support
}  // namespace corvane
