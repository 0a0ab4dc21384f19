#include "user_worker/DownloadSources.h"

#include <string>
#include <system_error>

namespace corvane::user_worker::download_sources {

namespace {

namespace fs = std::filesystem;

Error refusal(std::errc code) {
    return Error{"DownloadSources", static_cast<int>(code), std::make_error_code(code).message()};
}

Error refusal(const std::error_code& error) {
    return Error{"DownloadSources", error.value(), error.message()};
}

// The path's last component, trailing separators aside ("a/b/" ends in "b").
fs::path lastComponent(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return fs::path(path).filename();
}

bool namesOneItem(const fs::path& component) {
    return !component.empty() && component != "." && component != "..";
}

// Adds the size of a regular file; links and other kinds weigh nothing, as they are copied as
// they are.
void addRegular(const fs::path& path, const fs::file_status& status, std::uintmax_t& total,
                std::error_code& error) {
    if (fs::is_regular_file(status)) {
        total += fs::file_size(path, error);
    }
}

}  // namespace

Result<Source> check(const std::string& path, std::uintmax_t counted, std::uintmax_t maxBytes) {
    if (!namesOneItem(lastComponent(path))) {
        return refusal(std::errc::invalid_argument);
    }
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(path, error);
    if (error) {
        return refusal(error);
    }
    // A link may lead to the root, which has no name to copy it under.
    if (!namesOneItem(resolved.filename())) {
        return refusal(std::errc::invalid_argument);
    }
    const fs::file_status status = fs::symlink_status(resolved, error);
    if (error) {
        return refusal(error);
    }
    std::uintmax_t total = counted;
    addRegular(resolved, status, total, error);
    if (fs::is_directory(status)) {
        // What the user cannot read is left to the copy, which reports it.
        for (fs::recursive_directory_iterator
                 it(resolved, fs::directory_options::skip_permission_denied, error),
             end;
             !error && it != end && total <= maxBytes; it.increment(error)) {
            const fs::file_status entry = it->symlink_status(error);
            if (!error) {
                addRegular(it->path(), entry, total, error);
            }
        }
    }
    if (error) {
        return refusal(error);
    }
    if (total > maxBytes) {
        return Error{
            "DownloadSources", static_cast<int>(std::errc::file_too_large),
            "the files of the request come to more than " + std::to_string(maxBytes) + " bytes"};
    }
    return Source{resolved, total - counted};
}

}  // namespace corvane::user_worker::download_sources
