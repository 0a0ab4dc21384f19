#include "Corvane_Agent/script_jobs/FileTransferHandler.h"

#include <utility>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/script_jobs/ScriptJobLimits.h"
#include "platform/paths/Paths.h"

namespace corvane {

namespace {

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

void FileTransferHandler::handleFile(const JFileTransferModel& file, const JobModel& jobModel,
                                     std::function<void(bool)> completion) {
    if (!file.subJobs) {
        LOG_ERROR("Job details are missing");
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
            self->sendAck(file, jobModel, success, message, [completion] { completion(true); });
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
    services_.scheduleJobAck(file.jobQueueId, file.jobId, success, ackMsg,
                             jobKindParameter(jobModel),
                             [completion = std::move(completion)](bool) { completion(); });
}

void FileTransferHandler::sendParentJobAck(const JobModel& jobModel) {
    if (!jobModel.jobId || !jobModel.rowId) {
        return;
    }
    services_.scheduleJobAck(*jobModel.rowId, *jobModel.jobId, allSuccess_, "",
                             jobKindParameter(jobModel),
                             [](bool) { LOG_INFO("Ack Scheduled to queue Successfully"); });
}

}  // namespace corvane
