#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Corvane_Agent/core/UtilityNeighbours.h"
#include "Corvane_Agent/jobs/JobHandlers.h"
#include "platform/dispatch/Clock.h"

// Sleep, shut-down and reboot jobs: the user is told at once and again two minutes before, then,
// when the delay has passed, the job is acknowledged and the installed "DeviceEvents.sh" performs
// the action as root. The success goes out before the script runs, because a shut-down or reboot
// ends the agent and a sleep suspends it before it could report; so it goes out only when the
// script is there to run, and otherwise the job fails with the text that names what is missing.
// The dynamic sleep ("SLEEP", its DJobID as the job ID) is answered here the same way; it also
// fails when the device is not enrolled or the delay is invalid, where a static job gets no
// answer or the invalid-time failure.
//
// What survives a crash: nothing. Pending notices, the acknowledgement and the action are queued
// work only; the job's row stays with the job engine, which starts the job anew after a restart.
//
// Threads: `handleEvent` returns at once. Notices run on the main queue, the acknowledgement and
// the action on the global queue after the delay; the pieces share only immutable texts.
namespace corvane {

class Utility;

struct DeviceEventsServices {
    using AckScheduler = std::function<void(const std::string& rowId, const std::string& jobId,
                                            bool success, const std::optional<std::string>& ackMsg,
                                            std::function<void(bool)> accepted)>;
    // The waits run on this clock.
    Clock* clock = nullptr;
    // EnrollmentService's state: 0 is not enrolled.
    std::function<int()> enrollmentState;
    // JobAckHandler::scheduleJobAckToDeviceService; `accepted` tells whether it was queued.
    AckScheduler scheduleJobAck;
    // JobService::sendVornSettingAckForDynamicJob: answers a dynamic job by its DJobID.
    std::function<void(bool success, const std::optional<std::string>& message,
                       const std::string& dJobId)>
        answerDynamic;
    // Notices and the action.
    Utility* utility = nullptr;
};

class DeviceEventsHandler : public DeviceEventsJobs,
                            public DeviceEventNotice,
                            public std::enable_shared_from_this<DeviceEventsHandler> {
  public:
    static std::shared_ptr<DeviceEventsHandler> create(DeviceEventsServices services);

    void handleEvent(const std::string& timeString, const std::string& jobId,
                     const std::string& rowId, const std::string& eventType,
                     bool isDynamic) override;
    void deviceEvent(const std::string& type, std::int64_t minutes, const std::string& jobId,
                     const std::string& rowId, bool isDynamic);
    void showDeviceEventAlert(const std::string& eventType, const std::string& minutes) override;
    void showTwoMinuteNotice(const std::string& eventType, const std::string& heading);
    void executeDeviceAction(const std::string& type);

    // Whole minutes whose seconds fit 64 bits: an optional sign and digits, nothing else.
    static std::optional<std::int64_t> parseDelayMinutes(const std::string& text);

  private:
    explicit DeviceEventsHandler(DeviceEventsServices services);
    // The one answer a job gets from here: a static job's acknowledgement, whose `accepted` tells
    // whether it was queued, or a dynamic job's answer, handed on at once (`accepted` true).
    void answer(const std::string& rowId, const std::string& jobId, bool isDynamic, bool success,
                const std::optional<std::string>& message, std::function<void(bool)> accepted);

    const DeviceEventsServices services_;
};

}  // namespace corvane
