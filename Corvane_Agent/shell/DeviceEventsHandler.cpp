#include "Corvane_Agent/shell/DeviceEventsHandler.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <limits>
#include <utility>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/shell/DeviceJobLimits.h"
#include "platform/dispatch/DispatchQueue.h"

namespace corvane {

namespace {

using shell::device_job_limits::kAnswerDeliveryBound;
using shell::device_job_limits::kNoticeCountdownSeconds;
constexpr std::int64_t kSecondNoticeLeadSeconds =
    shell::device_job_limits::kSecondNoticeLead.count();
constexpr std::int64_t kSecondsPerMinute = 60;
constexpr int kNotEnrolled = 0;
constexpr const char* kNotEnrolledMessage = "The device is not enrolled: not executing ";

struct NoticeTexts {
    std::string firstPrefix;
    std::string twoMinutes;
};

NoticeTexts noticeTexts(const std::string& eventType) {
    if (eventType == "sleep") {
        return {
            "Your IT Admin has initiated sleep mode on your device. This device will enter "
            "sleep mode after ",
            "Your IT Admin has initiated sleep mode on your device. This device will enter "
            "sleep mode after 2 mins."};
    }
    if (eventType == "shutdown") {
        return {
            "Your IT Admin has initiated shut down on your device. This device will shut "
            "down after ",
            "Your IT Admin has initiated shut down on your device. This device will shut "
            "down after 2 mins."};
    }
    return {"Your IT Admin has initiated reboot on your device. This device will reboot after ",
            "Your IT Admin has initiated reboot on your device. This device will reboot after 2 "
            "mins."};
}

// The logind action behind an event type; none for a type the script does not know, which it
// refuses itself.
std::optional<power::PowerAction> powerAction(const std::string& eventType) {
    if (eventType == "sleep") {
        return power::PowerAction::suspend;
    }
    if (eventType == "shutdown") {
        return power::PowerAction::powerOff;
    }
    if (eventType == "reboot") {
        return power::PowerAction::reboot;
    }
    return std::nullopt;
}

std::string heading(const std::string& eventType) {
    std::string text = eventType;
    if (!text.empty()) {
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    }
    return text + " Alert";
}

}  // namespace

std::shared_ptr<DeviceEventsHandler> DeviceEventsHandler::create(DeviceEventsServices services) {
    return std::shared_ptr<DeviceEventsHandler>(new DeviceEventsHandler(std::move(services)));
}

DeviceEventsHandler::DeviceEventsHandler(DeviceEventsServices services)
    : services_(std::move(services)) {}

std::optional<std::int64_t> DeviceEventsHandler::parseDelayMinutes(const std::string& text) {
    std::size_t index = 0;
    bool negative = false;
    if (index < text.size() && (text[index] == '+' || text[index] == '-')) {
        negative = text[index] == '-';
        ++index;
    }
    if (index == text.size()) {
        return std::nullopt;
    }
    // Accumulated as a negative number, whose range holds every valid value.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    for (; index < text.size(); ++index) {
        const char c = text[index];
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const int digit = c - '0';
        if (value < (kMin + digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 - digit;
    }
    if (!negative && value == kMin) {
        return std::nullopt;
    }
    const std::int64_t minutes = negative ? value : -value;
    constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / kSecondsPerMinute;
    if (minutes > kLimit || minutes < -kLimit) {
        return std::nullopt;
    }
    return minutes;
}

void DeviceEventsHandler::handleEvent(const std::string& timeString, const std::string& jobId,
                                      const std::string& rowId, const std::string& eventType,
                                      bool isDynamic) {
    if (services_.enrollmentState() == kNotEnrolled) {
        LOG_INFO("DeviceEventsHandler handleEvent not enrolled so ,\nnot executing " + eventType +
                 " whose jobId -> " + jobId + " and rowid -> " + rowId);
        // A static job stays with the job engine unanswered; a dynamic one is not kept, so it is
        // told that nothing will happen.
        if (isDynamic) {
            answerFailure(rowId, jobId, true, kNotEnrolledMessage + eventType + ".");
        }
        return;
    }
    const auto minutes = parseDelayMinutes(timeString);
    if (!minutes) {
        answerFailure(rowId, jobId, isDynamic,
                      std::string("Invalid time format: ") + "0" + ", App Data Incorrect");
        return;
    }
    deviceEvent(eventType, *minutes, jobId, rowId, isDynamic);
}

void DeviceEventsHandler::deviceEvent(const std::string& type, std::int64_t minutes,
                                      const std::string& jobId, const std::string& rowId,
                                      bool isDynamic) {
    if (!isDynamic && (jobId.empty() || rowId.empty())) {
        return;
    }
    auto self = shared_from_this();
    // A dynamic event is carried out at once, without notice.
    if (!isDynamic) {
        // The notice texts are whole minutes; a delay beyond an int is shown at that bound.
        const int shownMinutes = static_cast<int>(std::clamp<std::int64_t>(
            minutes, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
        DispatchQueue::main().async([self, type, shownMinutes] {
            self->services_.utility->showDeviceActivityAlertAfterDelay(*self, type, shownMinutes);
        });
    }
    const auto delay = std::chrono::seconds(std::max<std::int64_t>(minutes, 0) * kSecondsPerMinute);
    DispatchQueue::global().asyncAfter(
        *services_.clock, delay, [self, type, jobId, rowId, isDynamic] {
            // The success is answered before the action, which ends or suspends the agent: only
            // when the script is there to run and logind lets the action happen.
            auto missing = self->services_.utility->whyDeviceActivityCannotRun();
            if (const auto action = powerAction(type); !missing && action) {
                if (const auto refusal = self->services_.power->whyCannot(*action)) {
                    missing = refusal->description;
                }
            }
            if (missing) {
                LOG_INFO("deviceEvent -> " + type + " task execution failed due to: " + *missing);
                self->answerFailure(rowId, jobId, isDynamic, *missing);
                return;
            }
            self->acknowledgeThenAct(
                rowId, jobId, isDynamic, [self, type, jobId, rowId, isDynamic] {
                    LOG_INFO("DeviceEventsHandler deviceEvent executing action: " + type +
                             " for jobId: " + jobId + " ");
                    self->executeDeviceAction(
                        type, [self, jobId, rowId, isDynamic](const std::string& reason) {
                            const auto& revise = isDynamic ? self->services_.reviseDynamicAck
                                                           : self->services_.reviseJobAck;
                            revise(rowId, jobId, false, reason, [jobId](bool revised) {
                                if (revised) {
                                    LOG_INFO("DeviceEventsHandler: the queued answer for jobId " +
                                             jobId + " now tells the action's failure");
                                }
                            });
                        });
                });
        });
}

void DeviceEventsHandler::answerFailure(const std::string& rowId, const std::string& jobId,
                                        bool isDynamic, const std::string& message) {
    if (isDynamic) {
        services_.answerDynamic(false, message, jobId);
    } else {
        services_.scheduleJobAck(rowId, jobId, false, message, nullptr);
    }
}

void DeviceEventsHandler::acknowledgeThenAct(const std::string& rowId, const std::string& jobId,
                                             bool isDynamic, std::function<void()> act) {
    auto deliver = [self = shared_from_this(), rowId, jobId, act = std::move(act)](bool accepted) {
        LOG_INFO("DeviceEventsHandler deviceEvent recieved success as " +
                 std::string(accepted ? "true" : "false") + " for jobId: " + jobId);
        if (!accepted) {
            return;
        }
        // Whichever comes first, the delivery's end or the bound, acts; the other finds it done.
        auto ended = std::make_shared<std::atomic<bool>>(false);
        auto actOnce = [act, jobId, ended](bool delivered) {
            if (ended->exchange(true)) {
                return;
            }
            if (!delivered) {
                LOG_INFO("DeviceEventsHandler: the answer for jobId " + jobId +
                         " is not at the server yet and stays queued");
            }
            act();
        };
        DispatchQueue::global().asyncAfter(*self->services_.clock, kAnswerDeliveryBound,
                                           [actOnce] { actOnce(false); });
        self->services_.deliverAck(rowId, jobId, actOnce);
    };
    const auto& schedule = isDynamic ? services_.scheduleDynamicAck : services_.scheduleJobAck;
    schedule(rowId, jobId, true, std::nullopt, std::move(deliver));
}

void DeviceEventsHandler::showDeviceEventAlert(const std::string& eventType,
                                               const std::string& minutes) {
    const auto delay = parseDelayMinutes(minutes);
    if (!delay) {
        return;
    }
    const std::string title = heading(eventType);
    if (*delay > 2) {
        auto self = shared_from_this();
        DispatchQueue::main().asyncAfter(
            *services_.clock,
            std::chrono::seconds(*delay * kSecondsPerMinute - kSecondNoticeLeadSeconds),
            [self, eventType, title] { self->showTwoMinuteNotice(eventType, title); });
    }
    if (*delay >= 1) {
        services_.utility->showDeviceActivityAlert(
            title, noticeTexts(eventType).firstPrefix + minutes + " mins.", std::nullopt,
            kNoticeCountdownSeconds, false, std::nullopt);
    }
}

void DeviceEventsHandler::showTwoMinuteNotice(const std::string& eventType,
                                              const std::string& title) {
    if (services_.enrollmentState() == kNotEnrolled) {
        return;
    }
    services_.utility->showDeviceActivityAlert(title, noticeTexts(eventType).twoMinutes,
                                               std::nullopt, kNoticeCountdownSeconds, false,
                                               std::nullopt);
}

void DeviceEventsHandler::executeDeviceAction(
    const std::string& type, std::function<void(const std::string& reason)> failed) {
    services_.utility->performDeviceActivity(
        type, "0", [type, failed = std::move(failed)](std::optional<std::string> failure) {
            if (failure) {
                LOG_INFO("deviceEvent -> " + type + " task execution failed due to: " + *failure);
                if (failed) {
                    failed(*failure);
                }
            }
        });
}

}  // namespace corvane
