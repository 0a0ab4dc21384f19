#include "Corvane_Agent/jobs/JobFetcher.h"

#include <array>
#include <string_view>
#include <utility>

#include "Corvane_Agent/core/CompletionUtil.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/SecretRedaction.h"
#include "Corvane_Agent/core/XMLUtil.h"
#include "Corvane_Agent/jobs/JobAckHandler.h"
#include "Corvane_Agent/jobs/JobDBHelper.h"
#include "Corvane_Agent/jobs/JobDispatcher.h"
#include "Corvane_Agent/jobs/JobDocuments.h"
#include "Corvane_Agent/jobs/JobLimits.h"
#include "Corvane_Agent/server/MDMService.h"

namespace corvane {

namespace {

constexpr const char* kDeclaration = "<?xml version='1.0' standalone='yes' ?>";
constexpr const char* kNoDeviceId = "Failed to retrieve serverPath or deviceId";

// Types that never wait in the job table.
constexpr std::array<std::string_view, 6> kRunAtOnceTypes = {
    "CORVANE_AGENT_LOGS", "Attributes", "EnableUser", "DeleteUser", "DisableUser", "AllowedUsers"};
// A run-script job that mentions one of these anywhere in its reply runs at once.
constexpr std::array<std::string_view, 3> kRunScriptAtOnceMarkers = {
    "JobExecutionTimeout", "RuvuvuZuecutionTimeout", "clearstaticjobtable"};

bool isCompositeType(std::string_view type) {
    return type == "Composite" || type == "Multi Install" || type == "Install";
}

bool runsAtOnce(std::string_view type, std::string_view reply) {
    for (std::string_view candidate : kRunAtOnceTypes) {
        if (type == candidate) {
            return true;
        }
    }
    if (type != "RunScript") {
        return false;
    }
    for (std::string_view marker : kRunScriptAtOnceMarkers) {
        if (reply.find(marker) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

std::string describe(const Error& error) {
    if (error.description.empty()) {
        return error.domain;
    }
    return error.domain + ": " + error.description;
}

std::string describe(const Result<std::string>& outcome) {
    if (outcome.ok()) {
        return "success(" + redactSecrets(outcome.value()) + ")";
    }
    return "failure(" + describe(outcome.error()) + ")";
}

std::string getNextJobRequest(const std::string& deviceId) {
    XMLUtil xml;
    xml.appendRaw(kDeclaration).startElement("Request");
    xml.startElement("MsgType").appendText("Job").endElement();
    xml.startElement("SubMsgType").appendText("GetNextJob").endElement();
    xml.startElement("DeviceID").appendText(deviceId).endElement();
    xml.startElement("XMLVersion").appendText("1").endElement();
    xml.startElement("Success").appendText("true").endElement();
    xml.startElement("RequestType").appendText("VORN").endElement();
    xml.endElement();
    return xml.build();
}

std::string jobProgressAckRequest(const std::string& deviceId, const std::string& jobId,
                                  const std::string& jobQueueId) {
    XMLUtil xml;
    xml.appendRaw(kDeclaration).startElement("Request");
    xml.startElement("MsgType").appendText("Job").endElement();
    xml.startElement("SubMsgType").appendText("JobProgressAck").endElement();
    xml.startElement("DeviceID").appendText(deviceId).endElement();
    xml.startElement("JobID").appendText(jobId).endElement();
    xml.startElement("JobQueueID").appendText(jobQueueId).endElement();
    xml.startElement("XMLVersion").appendText("0").endElement();
    xml.endElement();
    return xml.build();
}

// A text that is no XML, or nests too deep, counts as an empty document rather than as whatever was
// read before the error.
std::shared_ptr<pugi::xml_document> parse(const std::string& text,
                                          unsigned options = pugi::parse_default) {
    auto document = std::make_shared<pugi::xml_document>();
    jobs::loadJobDocument(*document, text, options);
    return document;
}

}  // namespace

struct JobFetcher::Loop {
    Completion completion;
    // Replies in a row that were neither a job nor a dynamic job; steps of one loop run one after
    // another, so no lock is needed.
    int consecutiveNonJobReplies = 0;
};

JobFetcher::JobFetcher(Collaborators collaborators) : c_(std::move(collaborators)) {}

std::shared_ptr<JobFetcher> JobFetcher::create(Collaborators collaborators) {
    return std::shared_ptr<JobFetcher>(new JobFetcher(std::move(collaborators)));
}

bool JobFetcher::getNextJobRunningStatus() const {
    std::lock_guard lock(mutex_);
    return getNextJobRunningStatus_;
}

void JobFetcher::getNextJobQueue(Completion completion) {
    enum class Admission { drop, wait, start } admission;
    bool waiting = false;
    bool running = false;
    {
        std::lock_guard lock(mutex_);
        waiting = queue_.has_value();
        running = getNextJobRunningStatus_;
        if (waiting) {
            admission = Admission::drop;
        } else if (running) {
            queue_ = std::move(completion);
            admission = Admission::wait;
        } else {
            // Claimed here, under the same lock as the test, so that two callers cannot both
            // start a loop.
            getNextJobRunningStatus_ = true;
            admission = Admission::start;
        }
    }
    LOG_INFO(" JobService getNextJobQueue queue.count :- " + std::string(waiting ? "1" : "0") +
             "\n getNextJobRunningStatus :-  " + (running ? "1" : "0"));
    if (admission == Admission::drop) {
        CompletionUtil::callIfPresent(completion);
    } else if (admission == Admission::start) {
        performTask(std::move(completion));
    }
}

void JobFetcher::performTask(Completion completion) {
    LOG_INFO("performing get Next Job");
    auto loop = std::make_shared<Loop>();
    loop->completion = std::move(completion);
    getNextJob(loop);
}

void JobFetcher::endLoop(const std::shared_ptr<Loop>& loop, bool kickJobQueue) {
    // Whatever ended the loop, the fetcher is idle again, so later requests are served.
    {
        std::lock_guard lock(mutex_);
        getNextJobRunningStatus_ = false;
    }
    if (kickJobQueue) {
        CompletionUtil::callIfPresent(c_.processJobsInOrder);
    }
    LOG_INFO("completed get Next Job");
    CompletionUtil::callIfPresent(loop->completion);
    std::optional<Completion> waiting;
    {
        std::lock_guard lock(mutex_);
        if (queue_) {
            waiting = std::move(queue_);
            queue_.reset();
            getNextJobRunningStatus_ = true;
        }
    }
    if (waiting) {
        LOG_INFO("getNextJob() queue.popLast() and calling performTask()");
        performTask(std::move(*waiting));
    }
}

void JobFetcher::getNextJob(const std::shared_ptr<Loop>& loop) {
    if (c_.settings(EncryptedSettingKey::custemerID).empty()) {
        endLoop(loop, false);
        return;
    }
    LOG_INFO("received and getNextJobRunningStatus value is 0");
    {
        std::lock_guard lock(mutex_);
        getNextJobRunningStatus_ = true;
    }
    LOG_INFO("setting getNextJobRunningStatus value to 1");
    fetchJobData([self = shared_from_this(), loop](Result<std::string> reply) {
        self->handleFetchReply(loop, std::move(reply));
    });
}

void JobFetcher::fetchJobData(ReplyCompletion completion) {
    LOG_INFO("fetchJobData got called");
    const std::string deviceId = c_.settings(EncryptedSettingKey::deviceId);
    if (deviceId.empty()) {
        LOG_ERROR(kNoDeviceId);
        completion(Error{kNoDeviceId, 0, ""});
        return;
    }
    c_.transport.post(MDMService::kDeviceServicesEndpoint, getNextJobRequest(deviceId),
                      "fetchJobData(completion:)", std::move(completion));
}

void JobFetcher::handleFetchReply(const std::shared_ptr<Loop>& loop, Result<std::string> reply) {
    LOG_INFO("fetchJobData response: " + describe(reply));
    if (!reply.ok()) {
        LOG_INFO("fetchJobData failure:  " + describe(reply.error()));
        LOG_INFO("getNextJob setting getNextJobRunningStatus value to 0");
        endLoop(loop, false);
        return;
    }
    std::string text = std::move(reply).value();
    if (text.empty()) {
        LOG_INFO("fetchJobData response: ' ' or 503 Service Temporarily Unavailable ");
        LOG_INFO("getNextJob setting getNextJobRunningStatus value to 0");
        endLoop(loop, true);
        return;
    }
    replacePropertyPlaceholders(std::move(text),
                                [self = shared_from_this(), loop](std::string processed) {
                                    self->routeReply(loop, processed);
                                });
}

void JobFetcher::routeReply(const std::shared_ptr<Loop>& loop, const std::string& text) {
    LOG_INFO("Processed Response: " + redactSecrets(text));
    const auto document = parse(text);
    const pugi::xml_node response = document->child("Response");
    const pugi::xml_node jobId = response.child("JobID");
    const pugi::xml_node jobQueueId = response.child("JobQueueID");
    if (jobId && jobQueueId) {
        loop->consecutiveNonJobReplies = 0;
        routeStaticJob(loop, text, document, jobId.text().as_string(),
                       jobQueueId.text().as_string());
        return;
    }

    const bool isDynamicJob = static_cast<bool>(response.child("JobName"));
    c_.dynamicJobs.processDynamicJob(*document);
    if (isDynamicJob) {
        loop->consecutiveNonJobReplies = 0;
    } else if (++loop->consecutiveNonJobReplies >= jobs::kMaxConsecutiveNonJobReplies) {
        LOG_ERROR("fetchJobData failure:  " + std::to_string(loop->consecutiveNonJobReplies) +
                  " replies in a row were no job");
        LOG_INFO("getNextJob setting getNextJobRunningStatus value to 0");
        endLoop(loop, false);
        return;
    }
    LOG_INFO("getNextJob: calling getNextJob() below processDynamicJob");
    getNextJob(loop);
}

void JobFetcher::routeStaticJob(const std::shared_ptr<Loop>& loop, const std::string& text,
                                std::shared_ptr<const pugi::xml_document> document,
                                const std::string& jobId, const std::string& jobQueueId) {
    sendJobInProgressAck(
        jobId, jobQueueId,
        [self = shared_from_this(), loop, text, document = std::move(document), jobId,
         jobQueueId](Result<std::string> reply) {
            auto fetchNext = [self, loop] {
                LOG_INFO("fetchJobData: calling getNextJob()");
                self->getNextJob(loop);
            };
            if (!reply.ok()) {
                LOG_INFO("Job Progress Acknowledgement failed: " + describe(reply.error()));
                fetchNext();
                return;
            }
            LOG_INFO("Job Progress Acknowledged: " + redactSecrets(reply.value()) +
                     " for j:" + jobId + " and r:" + jobQueueId + "\n, now will add job in db.");

            const pugi::xml_node type =
                document->child("Response").child("JobXmlData").child("Job").child("Type");
            const std::string typeText = type.text().as_string();
            if (!type) {
                LOG_ERROR("Job type is missing");
                self->c_.ackHandler.scheduleJobAckToDeviceService(
                    jobQueueId, jobId, false, "Job xml type is missing",
                    JobAckHandler::Parameters{}, std::nullopt);
            } else if (isCompositeType(typeText)) {
                // Parsed again keeping white space, so that line breaks around a sub-job survive.
                self->handleCompositeJob(typeText,
                                         *parse(text, pugi::parse_default | pugi::parse_ws_pcdata),
                                         jobId, jobQueueId);
            } else if (runsAtOnce(typeText, text)) {
                self->c_.staticJobs.processStaticJob(*document);
            } else {
                self->c_.jobStore.insertJobIntoCoredata(
                    jobId, jobQueueId, "Pending", text, self->c_.clock.now(), std::nullopt,
                    std::nullopt, [jobId, fetchNext](bool stored) {
                        if (!stored) {
                            LOG_ERROR("fetchJobData: job " + jobId + " could not be stored");
                        }
                        fetchNext();
                    });
                return;
            }
            fetchNext();
        });
}

void JobFetcher::sendJobInProgressAck(const std::string& jobID, const std::string& jobQueueID,
                                      ReplyCompletion completion) {
    LOG_INFO("calling sendJobProgressAck for jobID: " + jobID + " and jobQueueID: " + jobQueueID);
    const std::string deviceId = c_.settings(EncryptedSettingKey::deviceId);
    if (deviceId.empty()) {
        LOG_ERROR(kNoDeviceId);
        completion(Error{kNoDeviceId, 0, ""});
        return;
    }
    c_.transport.post(
        MDMService::kDeviceServicesEndpoint, jobProgressAckRequest(deviceId, jobID, jobQueueID),
        "sendJobInProgressAck(jobID:jobQueueID:completion:)",
        [jobID, jobQueueID, completion = std::move(completion)](Result<std::string> reply) {
            if (reply.ok()) {
                LOG_INFO(
                    " sendJobProgressAck for jobID: " + jobID + " and jobQueueID: " + jobQueueID +
                    "\n passed got response sendJobProgressAck: " + redactSecrets(reply.value()));
            } else {
                LOG_INFO("    sendJobProgressAck for jobID: " + jobID + " and jobQueueID: " +
                         jobQueueID + "\n    failed with error=" + describe(reply.error()));
            }
            completion(std::move(reply));
        });
}

void MDMServiceJobTransport::post(const std::string& endPoint, const std::string& body,
                                  const std::string& sourceFunction, Completion completion) {
    service_.post(endPoint, body, sourceFunction, std::move(completion));
}

}  // namespace corvane
