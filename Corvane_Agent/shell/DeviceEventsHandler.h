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
#include "platform/power/SystemPower.h"

// Sleep, shut-down and reboot jobs: the user is told at once and again two minutes before, then,
// when the delay has passed, the job is acknowledged and the installed "DeviceEvents.sh" performs
// the action as root. The success goes out before the script runs, because a shut-down or reboot
// ends the agent and a sleep suspends it before it could report: it is queued, then sent at once,
// and the action waits for the server's reply, the send's failure, or kAnswerDeliveryBound on the
// clock, whichever comes first (a server that trickles its reply, or a send waiting behind others,
// holds no action longer); an answer not delivered stays queued for the retries after the restart
// or wake-up. So it goes out only when the script is there to run and logind says the action can
// happen (asked as the agent, root); otherwise the job fails with the text that names what is
// missing or logind's answer. An action that fails while its success is still queued turns that
// answer into a failure with the reason; once the success has been delivered, the failure is only
// logged.
// The dynamic sleep ("SLEEP", its DJobID as the job ID) is answered here the same way, its success
// queued like an acknowledgement; it also fails when the device is not enrolled or the delay is
// invalid, where a static job gets no answer or the invalid-time failure.
//
// What survives a crash: the success, once queued (it is in the acknowledgement table). Pending
// notices and the action are queued work only; before the success is queued the job's row stays
// with the job engine, which starts the job anew after a restart.
//
// Threads: `handleEvent` returns at once. Notices run on the main queue, logind's answer, the
// acknowledgement and the action on the global queue after the delay; the pieces share only
// immutable texts.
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
    // JobAckHandler::scheduleDynamicJobAck: a dynamic job's answer queued the same way (`rowId`
    // is empty).
    AckScheduler scheduleDynamicAck;
    // JobAckHandler::reviseQueuedJobAckToDeviceService and reviseQueuedDynamicJobAck: the queued
    // answer replaced while it has not been delivered; `accepted` tells whether one was.
    AckScheduler reviseJobAck;
    AckScheduler reviseDynamicAck;
    // JobAckManager::deliverNow: sends a queued answer at once; `done` runs after the server's
    // reply or the send's failure.
    std::function<void(const std::string& rowId, const std::string& jobId,
                       std::function<void(bool delivered)> done)>
        deliverAck;
    // JobService::sendVornSettingAckForDynamicJob: answers a dynamic job by its DJobID, once.
    std::function<void(bool success, const std::optional<std::string>& message,
                       const std::string& dJobId)>
        answerDynamic;
    // Notices and the action.
    Utility* utility = nullptr;
    // Whether logind lets the action happen, asked before the success is queued.
    std::shared_ptr<power::SystemPower> power;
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
    // `failed` gets the reason when the action did not happen.
    void executeDeviceAction(const std::string& type,
                             std::function<void(const std::string& reason)> failed = {});

    // Whole minutes whose seconds fit 64 bits: an optional sign and digits, nothing else.
    static std::optional<std::int64_t> parseDelayMinutes(const std::string& text);

  private:
    explicit DeviceEventsHandler(DeviceEventsServices services);
    // A failure, the one answer the job gets: a static job's acknowledgement, queued, or a dynamic
    // job's answer, sent once.
    void answerFailure(const std::string& rowId, const std::string& jobId, bool isDynamic,
                       const std::string& message);
    // The success, queued and then delivered; `act` runs once, when the delivery has ended or the
    // bound has passed, and not at all when the success could not be queued.
    void acknowledgeThenAct(const std::string& rowId, const std::string& jobId, bool isDynamic,
                            std::function<void()> act);

    const DeviceEventsServices services_;
};

}  // namespace corvane
