#include "Corvane_Agent/wiring/AgentDepsSlots.h"

#include <memory>
#include <utility>

#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/script_jobs/LogCollectionHandler.h"
#include "Corvane_Agent/server/APNSService.h"
#include "Corvane_Agent/server/HMACService.h"
#include "Corvane_Agent/server/LongPollControl.h"
#include "Corvane_Agent/server/LongPollThread.h"
#include "Corvane_Agent/server/UtilityPushAdapter.h"
#include "Corvane_Agent/wiring/AgentLocalAccounts.h"
#include "Corvane_Agent/wiring/JobEngineForwarders.h"
#include "Corvane_Agent/wiring/SlotForwarders.h"

namespace corvane {

namespace {

// The push service with the neighbours it refers to, which live as long as it does.
struct WiredPushService {
    WiredPushService(AgentDeps& deps, std::shared_ptr<JobAcknowledger> acks,
                     std::shared_ptr<RemoteSupportHandler> remote,
                     std::shared_ptr<DeviceReports> inventory, std::shared_ptr<LongPollSwitch> poll)
        : jobs(deps),
          acknowledgements(std::move(acks)),
          remoteSupport(std::move(remote)),
          reports(std::move(inventory)),
          longPoll(std::move(poll)),
          service(APNSService::Neighbours{jobs, *acknowledgements, *remoteSupport, *reports,
                                          accounts, *logs, utility,
                                          Utility::shared().allTransferJobPassedDict(), *longPoll},
                  deps.notifications()) {}

    wiring::JobQueuesSlot jobs;
    const std::shared_ptr<JobAcknowledger> acknowledgements;
    const std::shared_ptr<RemoteSupportHandler> remoteSupport;
    const std::shared_ptr<DeviceReports> reports;
    wiring::AgentLocalAccounts accounts;
    // The job engine's log collections go to the same instance: one collection at a time.
    const std::shared_ptr<LogCollectionHandler> logs = LogCollectionHandler::shared();
    UtilityPushAdapter utility{Utility::shared()};
    const std::shared_ptr<LongPollSwitch> longPoll;
    APNSService service;
};

}  // namespace

std::shared_ptr<LongPollSwitch> AgentDeps::wireLongPoll(
    Clock& systemClock, const std::shared_ptr<RemoteSupportHandler>& remote) {
    LongPollControl::Environment pollEnvironment;
    pollEnvironment.reachabilityTargets = networkTargets();
    auto control =
        LongPollControl::make(systemClock, *remote, std::move(pollEnvironment), notifications());
    LongPollControl::setShared(control);
    auto thread = LongPollThread::make(systemClock, *control);
    LongPollThread::setShared(thread);
    const auto poll = std::make_shared<LongPollPair>(*control, *thread);
    {
        std::lock_guard lock(mutex_);
        slots_->longPoll = poll;
    }
    return poll;
}

void AgentDeps::wirePushService(std::shared_ptr<JobAcknowledger> acks,
                                std::shared_ptr<RemoteSupportHandler> remote,
                                std::shared_ptr<LongPollSwitch> poll) {
    auto push = std::make_shared<WiredPushService>(
        *this, std::move(acks), std::move(remote),
        slot(slots_->inventorySlot, deps_detail::forwarder<wiring::InventorySlot>(*this)),
        std::move(poll));
    APNSService::setShared(std::shared_ptr<APNSService>(push, &push->service));
}

std::shared_ptr<LongPollSwitch> AgentDeps::longPoll() {
    std::lock_guard lock(mutex_);
    return slots_->longPoll ? slots_->longPoll : Utility::shared().neighbours().longPoll;
}

void AgentDeps::hmacStatus(std::function<void(bool)> completion) {
    std::function<void(std::function<void(bool)>)> status;
    {
        std::lock_guard lock(mutex_);
        status = slots_->hmacStatus;
    }
    if (status) {
        status(std::move(completion));
        return;
    }
    HMACService::shared().status(
        [completion = std::move(completion)] { completion(HMACService::shared().isRunning()); });
}
void AgentDeps::setHmacStatus(std::function<void(std::function<void(bool)>)> status) {
    std::lock_guard lock(mutex_);
    slots_->hmacStatus = std::move(status);
}

}  // namespace corvane
