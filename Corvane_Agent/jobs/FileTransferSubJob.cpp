#include "Corvane_Agent/jobs/FileTransferSubJob.h"

#include <utility>

namespace corvane {

namespace {

constexpr const char* kFileTransferType = "File Transfer";

}  // namespace

std::optional<std::map<std::string, std::string>> fileTransferDescription(
    const pugi::xml_node& subJob) {
    const auto job = subJob.child("JobXmlData").child("Job");
    const auto subJobType = job.child("SubJobType");
    if (!subJobType || std::string(subJobType.text().as_string()) != kFileTransferType) {
        return std::nullopt;
    }
    const std::pair<const char*, pugi::xml_node> required[] = {
        {"fileName", job.child("FileName")},     {"fileExtension", job.child("FileExtension")},
        {"downloadURL", job.child("LocalPath")}, {"fileURL", job.child("DevicePath")},
        {"jobID", subJob.child("JobID")},        {"jobQueueID", subJob.child("JobQueueID")}};
    std::map<std::string, std::string> description;
    for (const auto& [key, node] : required) {
        if (!node) {
            return std::nullopt;
        }
        description[key] = node.text().as_string();
    }
    description["jobKind"] = subJob.child("JobKind").text().as_string();
    return description;
}

}  // namespace corvane
