#include "Corvane_Agent/script_jobs/FileTransferHandler.h"

#include <utility>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/script_jobs/ScriptJobLimits.h"
#include "platform/paths/Paths.h"

namespace corvane {

namespace {

constexpr const char* kNotEveryFilePlaced = "Not every file of this job was placed";

std::map<std::string, std::string> jobKindParameter(const JobModel& jobModel) {
    return {{"jobKind", jobModel.jobKind.value_or("")}};
}

}  // namespace

std::shared_ptr<FileTransferHandler> FileTransferHandler::create(
    FileTransferJobServices services, std::vector<JFileTransferModel> pendingFiles,
    bool allSuccess) {
    return std::shared_ptr<FileTransferHandler>(
        new FileTransferHandler(std::move(services), std::move(pendingFiles), allSuccess));
}

FileTransferJobsFactory FileTransferHandler::factory(FileTransferJobServices services) {
    return [services = std::move(services)](std::vector<JFileTransferModel> pendingFiles,
                                            bool allSuccess) -> std::shared_ptr<FileTransferJobs> {
        return create(services, std::move(pendingFiles), allSuccess);
    };
}

FileTransferHandler::FileTransferHandler(FileTransferJobServices services,
                                         std::vector<JFileTransferModel> pendingFiles,
                                         bool allSuccess)
    : services_(std::move(services)),
      pendingFiles_(pendingFiles.begin(), pendingFiles.end()),
      allSuccess_(allSuccess) {}

std::string FileTransferHandler::fileNameOf(const JFileTransferModel::FileJob& job) {
    if (job.fileExtension.starts_with(".")) {
        return job.fileName + job.fileExtension;
    }
    return job.fileName + "." + job.fileExtension;
}

void FileTransferHandler::execute(const JobModel& jobModel) {
    if (pendingFiles_.empty()) {
        LOG_INFO("All execution completed");
        if (outcome_) {
            outcome_(allSuccess_, allSuccess_ ? "" : firstFailure_.value_or(kNotEveryFilePlaced));
            return;
        }
        sendParentJobAck(jobModel);
        return;
    }
    const JFileTransferModel file = std::move(pendingFiles_.front());
    pendingFiles_.pop_front();
    handleFile(file, jobModel, [self = shared_from_this(), jobModel](bool success) {
        if (!success) {
            self->allSuccess_ = false;
        }
        self->execute(jobModel);
    });
}

void FileTransferHandler::executeLeavingParent(const JobModel& jobModel, SubJobsOutcome outcome) {
    outcome_ = std::move(outcome);
    execute(jobModel);
}

void FileTransferHandler::handleFile(const JFileTransferModel& file, const JobModel& jobModel,
                                     std::function<void(bool)> completion) {
    if (!file.subJobs) {
        LOG_ERROR("Job details are missing");
        if (!firstFailure_) {
            firstFailure_ = "Job details are missing";
        }
        completion(false);
        return;
    }
    const auto& job = file.subJobs->job;
    const std::string fileName = fileNameOf(job);
    sendInProgress(file.jobId, file.jobQueueId);

    auto manager = FileTransferManager::create(services_.files);
    manager->jobId = file.jobId;
    manager->jobQueueId = file.jobQueueId;
    // The device's absolute folder lies under the root folder, which is "/" on a real machine.
    const Url folder = Url::fileURL(paths::resolve(job.devicePath));
    manager->downloadFileFromURL(
        job.localPath, folder, fileName, script_job_limits::kFileTransferRetryBudget,
        [self = shared_from_this(), file, jobModel, completion = std::move(completion)](
            bool success, const std::string& message) {
            // A file that was not placed makes the whole job's answer a failure as well: the
            // parent never reports success for files that are not there.
            if (!success && !self->firstFailure_ && !message.empty()) {
                self->firstFailure_ = message;
            }
            self->sendAck(file, jobModel, success, message,
                          [completion, success] { completion(success); });
        });
}

void FileTransferHandler::sendInProgress(const std::string& jobId, const std::string& jobQueueId) {
    services_.sendJobInProgressAck(jobId, jobQueueId, [](const Result<std::string>& reply) {
        if (reply) {
            LOG_INFO("Job Progress Acknowledged: " + reply.value());
        } else {
            LOG_INFO("Job Progress Acknowledgement failed: " + reply.error().description);
        }
    });
}

void FileTransferHandler::sendAck(const JFileTransferModel& file, const JobModel& jobModel,
                                  bool success, const std::string& ackMsg,
                                  std::function<void()> completion) {
    LOG_INFO("Sending ack for file transfer job");
    if (file.jobId == jobModel.jobId && file.jobQueueId == jobModel.rowId) {
        parentAnswered_ = true;
    }
    services_.scheduleJobAck(file.jobQueueId, file.jobId, success, ackMsg,
                             jobKindParameter(jobModel),
                             [completion = std::move(completion)](bool) { completion(); });
}

void FileTransferHandler::sendParentJobAck(const JobModel& jobModel) {
    if (!jobModel.jobId || !jobModel.rowId) {
        return;
    }
    // A stored file sub-job reaches the dispatcher as a job of its own and is its own only file:
    // that file's answer already was the job's one answer.
    if (parentAnswered_) {
        return;
    }
    services_.scheduleJobAck(*jobModel.rowId, *jobModel.jobId, allSuccess_, "",
                             jobKindParameter(jobModel),
                             [](bool) { LOG_INFO("Ack Scheduled to queue Successfully"); });
}

}  // namespace corvane
