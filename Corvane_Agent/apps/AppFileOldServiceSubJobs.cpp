#include <algorithm>
#include <cctype>
#include <sstream>
#include <utility>

#include "Corvane_Agent/apps/AppFileOldService.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/StringUtil.h"
#include "Corvane_Agent/jobs/FileTransferSubJob.h"

namespace corvane::apps {

namespace {

constexpr const char* kNotEveryApplicationInstalled =
    "Not every application of this job was installed";

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Blanks, tabs and the other space characters, but not line breaks.
bool isSpaceNotLineBreak(unsigned char c) {
    return c != '\n' && c != '\r' && std::isspace(c);
}

std::string withoutMarker(std::string name, const std::string& marker) {
    for (auto at = name.find(marker); at != std::string::npos; at = name.find(marker, at)) {
        name.erase(at, marker.size());
    }
    std::size_t begin = 0;
    std::size_t end = name.size();
    while (begin < end && isSpaceNotLineBreak(static_cast<unsigned char>(name[begin]))) {
        ++begin;
    }
    while (end > begin && isSpaceNotLineBreak(static_cast<unsigned char>(name[end - 1]))) {
        --end;
    }
    return name.substr(begin, end - begin);
}

std::string percentDecoded(const std::string& text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && StringUtil::hexDigitValue(text[i + 1]) >= 0 &&
            StringUtil::hexDigitValue(text[i + 2]) >= 0) {
            decoded += static_cast<char>(StringUtil::hexDigitValue(text[i + 1]) * 16 +
                                         StringUtil::hexDigitValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// The last non-empty segment of the path of `name` read as a relative address.
std::string lastPathComponent(const std::string& name) {
    const std::string path = name.substr(0, name.find_first_of("?#"));
    std::string last;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        if (end > start) {
            last = path.substr(start, end - start);
        }
        start = end + 1;
    }
    return percentDecoded(last);
}

}  // namespace

std::string AppFileOldService::extractFileName(const std::string& from, const std::string& type) {
    std::string cleaned = from;
    if (from.find("(PKG)") != std::string::npos) {
        cleaned = withoutMarker(from, "(PKG)");
    } else if (from.find("(DMG)") != std::string::npos) {
        cleaned = withoutMarker(from, "(DMG)");
    } else {
        LOG_INFO("No sanitisation neeeded");
    }
    const std::string extension = type == "PKG" ? "pkg" : "dmg";
    const std::string component = lastPathComponent(cleaned);
    if (endsWith(component, ".pkg") || endsWith(component, ".dmg")) {
        return component;
    }
    return from + "." + extension;
}

AppFileOldServiceJobs::SubJobKind AppFileOldService::handleFileTransferJobs(
    const pugi::xml_node& subJob) {
    const auto subJobType = subJob.child("JobXmlData").child("Job").child("SubJobType");
    if (subJobType && std::string(subJobType.text().as_string()) == "File Transfer") {
        return {fileTransferDescription(subJob), std::nullopt};
    }
    const auto jobID = subJob.child("JobID");
    const auto jobQueueID = subJob.child("JobQueueID");
    const auto type = subJob.child("JobXmlData").child("Job").child("Type");
    if (!jobID || !jobQueueID || !type) {
        return {};
    }
    std::ostringstream xml;
    subJob.print(xml, "", pugi::format_raw);
    return {std::nullopt, AppJob{jobID.text().as_string(), jobQueueID.text().as_string(), xml.str(),
                                 type.text().as_string()}};
}

void AppFileOldService::handleAppJobs(std::vector<AppJob> jobs, std::size_t startIndex,
                                      const std::string& jobId, const std::string& rowId) {
    runAppJobs(std::move(jobs), startIndex, jobId, rowId, true, nullptr);
}

void AppFileOldService::handleAppJobsLeavingParent(std::vector<AppJob> jobs,
                                                   SubJobsOutcome outcome) {
    runAppJobs(std::move(jobs), 0, "", "", true, std::move(outcome));
}

void AppFileOldService::runAppJobs(std::vector<AppJob> jobs, std::size_t startIndex,
                                   const std::string& jobId, const std::string& rowId,
                                   bool allInstalled, SubJobsOutcome outcome) {
    const auto acks = steps_->jobAcks();
    if (startIndex >= jobs.size()) {
        if (outcome) {
            outcome(allInstalled, allInstalled ? "" : kNotEveryApplicationInstalled);
            return;
        }
        // A stored sub-job reaches the dispatcher as a job of its own and is then its own only
        // sub-job: its answer is the job's one answer.
        const bool answeredAsSubJob = std::any_of(jobs.begin(), jobs.end(), [&](const AppJob& job) {
            return job.jobID == jobId && job.jobQueueID == rowId;
        });
        if (answeredAsSubJob) {
            return;
        }
        if (!acks) {
            LOG_ERROR("No job acknowledger for the application job " + jobId);
            return;
        }
        // The job says it succeeded only when each of its applications was installed.
        acks->scheduleJobAckToDeviceService(
            rowId, jobId, allInstalled,
            allInstalled ? std::nullopt : std::optional<std::string>(kNotEveryApplicationInstalled),
            {}, std::nullopt, [](bool) {});
        return;
    }
    const AppJob job = jobs[startIndex];
    sendProgressAck(job.jobID, job.jobQueueID, "handleInstallAppArray", "");
    auto next = [self = shared_from_this(), jobs = std::move(jobs), startIndex, jobId, rowId,
                 allInstalled, outcome = std::move(outcome)](bool installed) mutable {
        self->runAppJobs(std::move(jobs), startIndex + 1, jobId, rowId, allInstalled && installed,
                         std::move(outcome));
    };
    if (!isInstallType(job.type)) {
        // Nothing would answer a sub-job that no installer takes; it has no row of its own
        // either, so no time-out would answer it later.
        LOG_INFO("jobtype == " + job.type + " so no case matched");
        if (!acks) {
            LOG_ERROR("No job acknowledger for the application job " + job.jobID);
            next(false);
            return;
        }
        acks->scheduleJobAckToDeviceService(
            job.jobQueueID, job.jobID, false,
            "Job type " + job.type + " is not an application install", {}, std::nullopt,
            [next = std::move(next)](bool) mutable { next(false); });
        return;
    }
    pugi::xml_document document;
    document.load_string(job.xml.c_str(), pugi::parse_default | pugi::parse_ws_pcdata);
    installAppJob(job.jobID, job.jobQueueID, document.document_element(), job.type,
                  std::move(next));
}

}  // namespace corvane::apps
