#include "Corvane_Agent/remote_support/RemoteSupportNotices.h"

#include <random>
#include <sstream>

#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/helper_client/ProcUtil.h"
#include "Corvane_Agent/remote_support/RemoteService.h"
#include "Corvane_Agent/remote_support/RemoteSupportLimits.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/UserNotifications.h"

namespace corvane::remote_support {
namespace {

std::string trimmed(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(kSpace);
    return std::string(text.substr(first, last - first + 1));
}

// Drawn once per agent process. Where no boot time is known, it stands in for one, so that a
// till-reboot answer lasts until the agent restarts rather than for ever.
const std::string& agentRun() {
    static const std::string run = [] {
        std::random_device source;
        std::ostringstream text;
        text << std::hex << source() << source();
        return text.str();
    }();
    return run;
}

}  // namespace

bool hasRebootedSinceLastCheck() {
    const std::string output = ProcUtil::runShellCommand("who -b");
    const std::string_view tail =
        output.size() > limits::kBootTimeCharacters
            ? std::string_view(output).substr(output.size() - limits::kBootTimeCharacters)
            : std::string_view(output);
    std::string bootTime = trimmed(tail);
    if (bootTime.empty()) {
        bootTime = std::string(kUnknownBootPrefix) + agentRun();
    }
    UserDefaults& defaults = UserDefaults::standard();
    if (defaults.string("LastRebootTime") == bootTime) {
        return false;
    }
    defaults.set("LastRebootTime", bootTime);
    return true;
}

void postStatusBarIconChange(const RemoteService& service, bool active) {
    if (active) {
        NotificationCenter::shared().post("changeStatusbarIconForRS");
        return;
    }
    if (service.arrRemoteSupportSocketId().empty() && service.peerIds().empty()) {
        NotificationCenter::shared().post("changeStatusbarIconToNormal");
    }
}

void showRemoteSessionNotification(const RemoteService& service, bool started) {
    postStatusBarIconChange(service, started);
    Utility::shared().checkNotificationAuthorization([started](bool authorized) {
        if (!authorized) {
            return;
        }
        auto center = Utility::shared().neighbours().notifications;
        if (started) {
            showRemoteControlNotice(center);
        } else {
            Utility::shared().showRemoteSessionClosedNotice(center);
        }
    });
}

void showRemoteControlNotice(const std::shared_ptr<ui::UserNotificationCenter>& center) {
    if (!center) {
        return;
    }
    center->add(ui::NotificationRequest{"remote_notification",
                                        ui::NotificationContent{
                                            "Your administrator has taken remote control of your "
                                            "device",
                                            {}},
                                        limits::kRemoteControlNoticeDelay},
                nullptr);
}

void requestRemoteControlNotice() {
    Utility::shared().checkNotificationAuthorization([](bool authorized) {
        if (authorized) {
            showRemoteControlNotice(Utility::shared().neighbours().notifications);
        }
    });
}

}  // namespace corvane::remote_support
