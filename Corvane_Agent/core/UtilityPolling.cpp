#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/UserDefaultsUtil.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/core/UtilityLimits.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"

namespace corvane {

namespace {

constexpr const char* kPollingMechanismKey = "RemoteSupportPollingMechanism";
constexpr const char* kPushOnly = "APNs";
constexpr const char* kLongPoll = "LongPoll";

}  // namespace

std::string Utility::getPollingMechanism() {
    return UserDefaults::standard().string(kPollingMechanismKey) == kPushOnly ? kPushOnly
                                                                              : kLongPoll;
}

void Utility::saveRemoteSupportPollingMechanism(const std::string& value) {
    UserDefaults& preferences = UserDefaults::standard();
    preferences.set(kPollingMechanismKey, PlistValue(value));
    preferences.synchronize();
    UserDefaultsUtil::saveData(kPollingMechanismKey, value);
    preferences.synchronize();
}

void Utility::startPollingAfterDelay() {
    const UtilityNeighbours services = neighbours();
    DispatchQueue::global().asyncAfter(
        *services.clock, utility_limits::kPollingStartDelay, [longPoll = services.longPoll] {
            if (!longPoll) {
                LOG_ERROR("No long poll to switch for " + getPollingMechanism());
                return;
            }
            if (getPollingMechanism() == kPushOnly) {
                longPoll->longpollQueue().sync([&] { longPoll->stopLongPoll(); });
                longPoll->backgroundQueue().sync([&] { longPoll->stopLongPollTimer(); });
            } else {
                longPoll->longpollQueue().sync([&] { longPoll->startLongPoll(); });
                longPoll->backgroundQueue().sync([&] { longPoll->startLongPollTimer(); });
            }
        });
}

}  // namespace corvane
