#include "Corvane_Agent/jobs/JobAckHandler.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/StringUtil.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/jobs/JobAckTransport.h"
#include "Corvane_Agent/jobs/JobDocuments.h"
#include "Corvane_Agent/jobs/JobRows.h"
#include "platform/base/SharedInstance.h"

namespace corvane {

namespace {

// Never destroyed: acknowledgements still being stored at process exit use the shared handler.
SharedInstance<JobAckHandler>& sharedHandler() {
    static auto* holder = new SharedInstance<JobAckHandler>("JobAckHandler::shared()");
    return *holder;
}

std::string trueOrFalse(bool flag) {
    return flag ? "true" : "false";
}

std::string buildXmlAck(const std::string& rowId, const std::string& jobId, bool success,
                        const std::optional<std::string>& ackMsg, const std::string& deviceId,
                        const std::optional<JobAckHandler::Parameters>& parameters,
                        const std::optional<std::string>& remotePolling) {
    return Utility::createJobAckXml({{"rowId", rowId}, {"jobId", jobId}}, success, ackMsg, deviceId,
                                    parameters.value_or(JobAckHandler::Parameters{}),
                                    remotePolling);
}

}  // namespace

JobAckHandler::JobAckHandler(CoreDataHelper& database, JobAckTransport& transport,
                             SettingsReader settings, Clock& clock,
                             std::function<void()> kickJobManager)
    : database_(database),
      transport_(transport),
      settings_(std::move(settings)),
      clock_(clock),
      kickJobManager_(std::move(kickJobManager)) {
    LOG_INFO("JobAckHandler init");
}

JobAckHandler& JobAckHandler::shared() {
    return *sharedHandler().get();
}

void JobAckHandler::setShared(std::shared_ptr<JobAckHandler> handler) {
    sharedHandler().set(std::move(handler));
}

void JobAckHandler::scheduleJobAckToDeviceService(
    const std::string& rowId, const std::string& jobId, bool success,
    const std::optional<std::string>& ackMsg,
    const std::optional<Parameters>& optionalParamDictonary,
    const std::optional<std::string>& remotePolling, Completion completion) {
    LOG_INFO("JobAckHandler scheduleJobAckToDeviceService : succeed with " + trueOrFalse(success) +
             " and ackMsg " + StringUtil::optionalDescription(ackMsg));
    queueAck(rowId, jobId, kAckEndPointDeviceServices, std::move(completion),
             [&](const std::string& deviceId) {
                 return buildXmlAck(rowId, jobId, success, ackMsg, deviceId, optionalParamDictonary,
                                    remotePolling);
             });
}

void JobAckHandler::scheduleJobAckToVornservice(const std::string& rowId, const std::string& jobId,
                                                bool success,
                                                const std::optional<std::string>& ackMsg,
                                                const std::string& msgType, Completion completion) {
    LOG_INFO("JobAckHandler scheduleJobAckToVornservice : succeed " + trueOrFalse(success) +
             " and ackMsg " + StringUtil::optionalDescription(ackMsg));
    queueAck(rowId, jobId, kAckEndPointVornService, std::move(completion),
             [&](const std::string& deviceId) {
                 return jobs::buildJsonAck(msgType, deviceId, jobId, rowId, success, ackMsg);
             });
}

void JobAckHandler::scheduleDynamicJobAck(const std::string& dJobId, bool success,
                                          const std::optional<std::string>& ackMsg,
                                          Completion completion) {
    LOG_INFO("JobAckHandler scheduleDynamicJobAck : succeed " + trueOrFalse(success) +
             " and ackMsg " + StringUtil::optionalDescription(ackMsg));
    queueAck("", dJobId, kAckEndPointDeviceServices, std::move(completion),
             [&](const std::string& deviceId) {
                 return jobs::buildDynamicAnswer(deviceId, dJobId, success, ackMsg);
             });
}

std::optional<std::string> JobAckHandler::deviceIdOrFail(const Completion& completion) const {
    auto deviceId = settings_(EncryptedSettingKey::deviceId);
    if (deviceId.empty()) {
        LOG_INFO("Failed to retrieve serverPath or deviceId");
        if (completion) {
            completion(false);
        }
        return std::nullopt;
    }
    return deviceId;
}

void JobAckHandler::queueAck(const std::string& rowId, const std::string& jobId,
                             std::string_view endPoint, Completion completion,
                             const std::function<std::string(const std::string&)>& build) {
    const auto deviceId = deviceIdOrFail(completion);
    if (!deviceId) {
        return;
    }
    updateJobStatusAndInsertInJobAckTable(rowId, jobId, jobs::encodeAckDocument(build(*deviceId)),
                                          std::string(endPoint), std::move(completion));
}

void JobAckHandler::reviseQueuedJobAckToDeviceService(const std::string& rowId,
                                                      const std::string& jobId, bool success,
                                                      const std::optional<std::string>& ackMsg,
                                                      Completion completion) {
    LOG_INFO("JobAckHandler reviseQueuedJobAckToDeviceService : succeed with " +
             trueOrFalse(success) + " and ackMsg " + StringUtil::optionalDescription(ackMsg));
    reviseQueued(rowId, jobId, std::move(completion), [&](const std::string& deviceId) {
        return buildXmlAck(rowId, jobId, success, ackMsg, deviceId, std::nullopt, std::nullopt);
    });
}

void JobAckHandler::reviseQueuedDynamicJobAck(const std::string& dJobId, bool success,
                                              const std::optional<std::string>& ackMsg,
                                              Completion completion) {
    LOG_INFO("JobAckHandler reviseQueuedDynamicJobAck : succeed " + trueOrFalse(success) +
             " and ackMsg " + StringUtil::optionalDescription(ackMsg));
    reviseQueued("", dJobId, std::move(completion), [&](const std::string& deviceId) {
        return jobs::buildDynamicAnswer(deviceId, dJobId, success, ackMsg);
    });
}

void JobAckHandler::reviseQueued(const std::string& rowId, const std::string& jobId,
                                 Completion completion,
                                 const std::function<std::string(const std::string&)>& build) {
    const auto deviceId = deviceIdOrFail(completion);
    if (!deviceId) {
        return;
    }
    auto revised = std::make_shared<bool>(false);
    database_.performBackgroundTask(
        [rowId, jobId, revised,
         document = jobs::encodeAckDocument(build(*deviceId))](store::Context& context) {
            auto rows = jobs::detail::rowsOrEmpty(fetchEntities<StaticJobAckTable>(
                StaticJobAckTable::byJob(jobId, rowId),
                std::vector<store::SortDescriptor>{{"objectID", false}}, 1, std::nullopt, context));
            if (rows.empty() || rows.front().jobStatus == kJobStatusCompleted) {
                LOG_INFO("JobAckHandler reviseQueued: no undelivered answer for jobId: " + jobId +
                         ", rowId: " + rowId);
                return;
            }
            rows.front().jobXml = document;
            context.update(rows.front());
            *revised = true;
        },
        [revised, completion = std::move(completion)](bool saved) {
            if (completion) {
                completion(saved && *revised);
            }
        });
}

void JobAckHandler::sendCompeteAckToDeviceService(
    const std::string& rowId, const std::string& jobId, bool success,
    const std::optional<std::string>& ackMsg,
    const std::optional<Parameters>& optionalParamDictonary,
    const std::optional<std::string>& remotePolling) {
    LOG_INFO("sendVornSettingAck called with sucess value " + trueOrFalse(success) +
             " and ackMsg " + StringUtil::optionalDescription(ackMsg));
    const auto deviceId = settings_(EncryptedSettingKey::deviceId);
    if (deviceId.empty()) {
        LOG_INFO("Failed to retrieve serverPath or deviceId");
        return;
    }
    const auto xml =
        buildXmlAck(rowId, jobId, success, ackMsg, deviceId, optionalParamDictonary, remotePolling);
    transport_.post(std::string(kAckEndPointDeviceServices), xml,
                    "sendCompeteAckToDeviceService(rowId:jobId:success:ackMsg:"
                    "optionalParamDictonary:remotePolling:)",
                    [](Result<std::string> reply) {
                        if (!reply.ok()) {
                            LOG_ERROR("error=" + reply.error().description);
                            return;
                        }
                        LOG_INFO("Ack: " + *reply);
                    });
}

void JobAckHandler::updateJobStatusAndInsertInJobAckTable(const std::string& rowId,
                                                          const std::string& jobId,
                                                          const std::string& jobXml,
                                                          const std::string& endPoint,
                                                          Completion completion) {
    auto ackRow = StaticJobAckTable::makeNew(jobId, rowId, endPoint, jobXml, clock_);
    database_.performBackgroundTask(
        [jobId, rowId, ackRow](store::Context& context) mutable {
            auto rows = fetchEntities<StaticJobTable>(
                StaticJobTable::byJob(jobId, rowId),
                std::vector<store::SortDescriptor>{{"insertedTime", true}}, 1, std::nullopt,
                context);
            if (rows && !rows->empty()) {
                context.remove(rows->front());
            } else {
                LOG_INFO("JobAckHandler updateJobStatusAndInsertInJobAckTable: job not found");
            }
            context.insert(ackRow);
        },
        [jobId, rowId, kick = kickJobManager_, completion = std::move(completion)](bool saved) {
            LOG_INFO(
                "    JobAckHandler updateJobStatusAndInsertInJobAckTable deleting entry from "
                "db: jobId: \n    " +
                jobId + ", rowId: " + rowId + " got sucess status " + trueOrFalse(saved));
            LOG_INFO(
                "JobAckHandler updateJobStatusAndInsertInJobAckTable adding ack entry to db: "
                "jobId:\n" +
                jobId + ", rowId: " + rowId + " got sucess status " + trueOrFalse(saved));
            if (kick) {
                kick();
            }
            if (completion) {
                completion(saved);
            }
        });
}

}  // namespace corvane
