#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/asuser/DescriptorChannel.h"
#include "platform/asuser/TaskFields.h"
#include "platform/base/ErrnoText.h"
#include "platform/base/OwnedDescriptor.h"
#include "platform/zip/ZipWriter.h"
#include "user_worker/DownloadSources.h"
#include "user_worker/FileTasks.h"

namespace corvane::user_worker {
namespace {

namespace fs = std::filesystem;

Error requestError(const char* what) {
    return Error{"UserWorker", EINVAL, what};
}

std::optional<std::uintmax_t> number(std::string_view text) {
    std::uintmax_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

Result<std::string> itemKind(std::string_view request) {
    std::error_code error;
    const fs::file_status status = fs::status(fs::path(request), error);
    if (error || !fs::exists(status)) {
        return std::string("missing");
    }
    return std::string(fs::is_directory(status) ? "folder" : "other");
}

Result<std::string> checkSource(std::string_view request) {
    const auto fields = asuser::splitFields(request);
    const auto counted = fields.size() == 3 ? number(fields[1]) : std::nullopt;
    const auto bound = fields.size() == 3 ? number(fields[2]) : std::nullopt;
    if (!counted || !bound) {
        return requestError("A source check names a path, the bytes counted and the bound");
    }
    auto checked = download_sources::check(std::string(fields[0]), *counted, *bound);
    if (!checked) {
        return checked.error();
    }
    return asuser::joinFields(
        {checked.value().path.string(), std::to_string(checked.value().bytes)});
}

Result<std::string> copyItem(std::string_view request) {
    const auto fields = asuser::splitFields(request);
    if (fields.size() != 2) {
        return requestError("A copy names a source and a destination");
    }
    std::error_code error;
    fs::copy(fs::path(fields[0]), fs::path(fields[1]),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error) {
        return Error{"UserWorker", error.value(), error.message()};
    }
    return std::string();
}

Result<std::string> zipItems(std::string_view request) {
    const auto fields = asuser::splitFields(request);
    if (fields.front().empty()) {
        return requestError("A zip names its archive");
    }
    const std::vector<fs::path> items(fields.begin() + 1, fields.end());
    std::vector<std::string> progress;
    if (auto failed = writeZipArchive(items, fs::path(fields[0]), [&](double fraction) {
            progress.push_back(std::to_string(fraction));
        })) {
        return *failed;
    }
    return asuser::joinFields(progress);
}

Result<std::string> openForReading(std::string_view request) {
    const std::string path(request);
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return Error{"UserWorker", errno, errnoText(errno)};
    }
    std::vector<std::string> reply = {
        std::to_string(status.st_mode), std::to_string(status.st_size),
        std::to_string(status.st_mtim.tv_sec), std::to_string(status.st_mtim.tv_nsec)};
    // Only a regular file is opened: a pipe or a device could hold the reader for ever.
    if (!S_ISREG(status.st_mode)) {
        reply.push_back(path + ": not a regular file");
        return asuser::joinFields(reply);
    }
    const OwnedDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat opened {};
    if (file.get() < 0) {
        reply.push_back(path + ": " + errnoText(errno));
    } else if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
        reply.push_back(path + ": not a regular file");
    } else if (!asuser::sendDescriptor(asuser::kTaskChannel, file.get())) {
        return Error{"UserWorker", errno, "Cannot hand the file over: " + errnoText(errno)};
    }
    return asuser::joinFields(reply);
}

}  // namespace corvane::user_worker
