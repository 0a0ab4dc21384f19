#pragma once

#include <map>
#include <optional>
#include <string>

#include <pugixml.hpp>

// Tells file-transfer sub-jobs of an install job apart from the others. Pure and thread-safe.
namespace corvane {

// The file-transfer description of one sub-job element: its "JobXmlData"/"Job" has the
// "SubJobType" "File Transfer", and "FileName", "FileExtension", "LocalPath", "DevicePath" (in
// "Job"), "JobID" and "JobQueueID" (directly) are all present. The keys are "fileName",
// "fileExtension", "downloadURL", "fileURL", "jobID", "jobQueueID" and "jobKind" ("JobKind",
// empty when missing). None for every other element, a file transfer with a field missing
// included.
std::optional<std::map<std::string, std::string>> fileTransferDescription(
    const pugi::xml_node& subJob);

}  // namespace corvane
