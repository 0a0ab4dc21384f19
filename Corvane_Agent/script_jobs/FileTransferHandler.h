#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/jobs/JobHandlers.h"
#include "Corvane_Agent/jobs/JobModels.h"
#include "Corvane_Agent/script_jobs/FileTransferManager.h"
#include "platform/base/Result.h"

// The file-transfer sub-jobs of one install job: their files are downloaded one after another,
// each sub-job is reported in progress and then acknowledged with its outcome, and the parent job
// is acknowledged last, as a success only when every file was placed. When the parent is itself
// one of the files (a stored sub-job run on its own), that file's acknowledgement is its only one.
//
// What survives a crash: nothing of a run is stored here; the acknowledgements already queued
// stay queued, and the job's fate lies with the job engine's own tables and time-outs.
//
// Threads: `execute` returns at once. Every later step is started by the completion of the one
// before (download, acknowledgement queue), so the pending list and the overall flag are only
// ever touched by one step at a time and need no lock. The progress acknowledgement runs beside
// the download.
namespace corvane {

struct FileTransferJobServices {
    using ReplyCompletion = std::function<void(Result<std::string>)>;
    using AckScheduler = std::function<void(
        const std::string& rowId, const std::string& jobId, bool success, const std::string& ackMsg,
        const std::map<std::string, std::string>& parameters, std::function<void(bool)> stored)>;

    FileTransferServices files;
    // JobFetcher::sendJobInProgressAck.
    std::function<void(const std::string& jobID, const std::string& jobQueueID,
                       ReplyCompletion completion)>
        sendJobInProgressAck;
    // JobAckHandler::scheduleJobAckToDeviceService; `stored` runs once the acknowledgement row is
    // written (or at once when it cannot be).
    AckScheduler scheduleJobAck;
};

class FileTransferHandler : public FileTransferJobs,
                            public std::enable_shared_from_this<FileTransferHandler> {
  public:
    static std::shared_ptr<FileTransferHandler> create(FileTransferJobServices services,
                                                       std::vector<JFileTransferModel> pendingFiles,
                                                       bool allSuccess);
    // New handlers for the job engine, sharing `services`.
    static FileTransferJobsFactory factory(FileTransferJobServices services);

    void execute(const JobModel& jobModel) override;
    void executeLeavingParent(const JobModel& jobModel, SubJobsOutcome outcome) override;
    void handleFile(const JFileTransferModel& file, const JobModel& jobModel,
                    std::function<void(bool)> completion);
    void sendInProgress(const std::string& jobId, const std::string& jobQueueId);
    void sendAck(const JFileTransferModel& file, const JobModel& jobModel, bool success,
                 const std::string& ackMsg, std::function<void()> completion);
    void sendParentJobAck(const JobModel& jobModel);

    // "FileName" with "FileExtension", a "." put between them unless the extension starts with one.
    static std::string fileNameOf(const JFileTransferModel::FileJob& job);

  private:
    FileTransferHandler(FileTransferJobServices services,
                        std::vector<JFileTransferModel> pendingFiles, bool allSuccess);

    const FileTransferJobServices services_;
    std::deque<JFileTransferModel> pendingFiles_;
    bool allSuccess_;
    bool parentAnswered_ = false;  // one of the files was the parent job itself
    std::optional<std::string> firstFailure_;
    SubJobsOutcome outcome_;  // set: the parent's answer is given elsewhere
};

}  // namespace corvane
