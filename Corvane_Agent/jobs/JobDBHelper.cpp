#include "Corvane_Agent/jobs/JobDBHelper.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/jobs/JobDocuments.h"
#include "platform/base/SharedInstance.h"

namespace corvane {

namespace {

SharedInstance<JobDBHelper> sharedHelper("JobDBHelper::shared()");

}  // namespace

JobDBHelper::JobDBHelper(CoreDataHelper& database, const EncryptionManager& cipher)
    : database_(database), cipher_(cipher) {}

JobDBHelper& JobDBHelper::shared() {
    return *sharedHelper.get();
}

void JobDBHelper::setShared(std::shared_ptr<JobDBHelper> helper) {
    sharedHelper.set(std::move(helper));
}

void JobDBHelper::insertJobIntoCoredata(const std::string& jobID, const std::string& jobQueueID,
                                        const std::string& jobStatus, const std::string& jobXml,
                                        Clock::TimePoint insertedTime,
                                        const std::optional<std::string>& compositeJobId,
                                        const std::optional<std::string>& compositeJobQueueId,
                                        std::function<void(bool)> completion) const {
    LOG_INFO("insertJobIntoCoredata: with jobId: " + jobID + ", jobQueueID: " + jobQueueID);
    auto stored = jobs::encodeJobDocument(jobXml, cipher_);
    if (!stored) {
        LOG_ERROR("insertJobIntoCoredata: the job document could not be enciphered");
        if (completion) {
            completion(false);
        }
        return;
    }
    StaticJobTable row;
    row.jobID = jobID;
    row.jobQueueID = jobQueueID;
    row.jobStatus = jobStatus;
    row.insertedTime = insertedTime;
    row.encodedJobXMLData = std::move(*stored);
    if (compositeJobId && compositeJobQueueId) {
        row.compositeJobId = compositeJobId;
        row.compositeJobQueueId = compositeJobQueueId;
    }
    database_.performBackgroundTask([row](store::Context& context) mutable { context.insert(row); },
                                    std::move(completion));
}

}  // namespace corvane
