#include <sstream>
#include <utility>
#include <vector>

#include "Corvane_Agent/core/CompletionUtil.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/SecretRedaction.h"
#include "Corvane_Agent/jobs/JobDBHelper.h"
#include "Corvane_Agent/jobs/JobFetcher.h"
#include "Corvane_Agent/jobs/JobLimits.h"

namespace corvane {

namespace {

// One sub-job, with its document taken out of the composite's tree at once: the tree belongs to
// the caller and is gone before the confirmations come back.
struct DataItem {
    std::string jobId;
    std::string rowId;  // the sub-job's JobQueueID
    std::string document;
};

// The sub-job element's children as written back, blanks (not line breaks) trimmed from both
// ends, wrapped so that it reads like a job of its own.
std::string subJobDocument(pugi::xml_node subJob) {
    std::ostringstream out;
    for (pugi::xml_node child : subJob.children()) {
        child.print(out, "", pugi::format_raw);
    }
    std::string inner = out.str();
    const std::size_t first = inner.find_first_not_of(" \t");
    if (first == std::string::npos) {
        inner.clear();
    } else {
        inner = inner.substr(first, inner.find_last_not_of(" \t") - first + 1);
    }
    return "<Response>" + inner + "</Response>";
}

}  // namespace

void JobFetcher::handleCompositeJob(const std::string& type, const pugi::xml_document& xml,
                                    const std::string& mainJobId, const std::string& mainRowId) {
    std::vector<DataItem> items;
    for (pugi::xml_node subJob :
         xml.child("Response").child("SubJobList").children("SubJobXmlData")) {
        const pugi::xml_node jobId = subJob.child("JobID");
        const pugi::xml_node rowId = subJob.child("JobQueueID");
        if (!jobId || !rowId) {
            continue;
        }
        items.push_back(
            DataItem{jobId.text().as_string(), rowId.text().as_string(), subJobDocument(subJob)});
    }

    using Executor = CompletionUtil::ConcurrentOrderedExecutor<DataItem, std::string>;
    Executor executor;
    std::vector<Executor::Operation> operations(
        items.size(),
        [self = shared_from_this()](const DataItem& item, Executor::ResultCompletion completion) {
            self->sendJobInProgressAck(item.jobId, item.rowId, std::move(completion));
        });

    // Only a "Composite" job's sub-jobs report back to it; the install types' sub-jobs stand alone.
    std::optional<std::string> compositeJobId;
    std::optional<std::string> compositeJobQueueId;
    if (type == "Composite") {
        compositeJobId = mainJobId;
        compositeJobQueueId = mainRowId;
    }
    executor.execute(
        std::move(items), std::move(operations), jobs::kCompositeAckLimit,
        [self = shared_from_this(), compositeJobId,
         compositeJobQueueId](const Executor::OperationResult& outcome) {
            const std::string number = std::to_string(outcome.index + 1);
            if (!outcome.result.ok()) {
                const Error& error = outcome.result.error();
                LOG_INFO("Job Progress Acknowledgement failed for subJob " + number + ": " +
                         error.domain +
                         (error.description.empty() ? "" : ": " + error.description));
                return;
            }
            LOG_INFO("Job Progress Acknowledged for subJob " + number + ": " +
                     redactSecrets(outcome.result.value()));
            self->c_.jobStore.insertJobIntoCoredata(
                outcome.item.jobId, outcome.item.rowId, "Pending", outcome.item.document,
                self->c_.clock.now(), compositeJobId, compositeJobQueueId);
        },
        [](std::size_t finished, std::size_t total) {
            LOG_INFO("Composite job progress: " + std::to_string(finished) + "/" +
                     std::to_string(total) + " sub-jobs completed");
        },
        [] { LOG_INFO("All composite sub-jobs completed in order"); });
}

}  // namespace corvane
