#include "Corvane_Agent/core/LogArchive.h"

#include <sys/stat.h>
#include <zip.h>

#include <cstdio>
#include <string>
#include <system_error>

#include "Corvane_Agent/core/DataFolder.h"
#include "Corvane_Agent/core/Logger.h"

namespace corvane {

namespace {

// Fraction of the work between two progress reports.
constexpr double kProgressStep = 0.25;

void printProgress(zip_t*, double progress, void*) {
    std::printf("%g\n", progress);
    std::fflush(stdout);
}

std::string archiveName(std::string name) {
    static constexpr std::string_view kPlainExtension = ".txt";
    for (auto at = name.find(kPlainExtension); at != std::string::npos;
         at = name.find(kPlainExtension, at)) {
        name.erase(at, kPlainExtension.size());
    }
    return name + ".zip";
}

bool writeArchive(const std::filesystem::path& file, const std::filesystem::path& archive) {
    int openError = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &openError);
    if (zip == nullptr) {
        return false;
    }
    zip_source_t* source = zip_source_file(zip, file.c_str(), 0, -1);
    if (source == nullptr) {
        zip_discard(zip);
        return false;
    }
    if (zip_file_add(zip, file.filename().c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) <
        0) {
        zip_source_free(source);
        zip_discard(zip);
        return false;
    }
    zip_register_progress_callback_with_state(zip, kProgressStep, printProgress, nullptr, nullptr);
    if (zip_close(zip) != 0) {
        zip_discard(zip);
        return false;
    }
    // libzip creates the file with the umask's mode; the archive is complete either way.
    ::chmod(archive.c_str(), dataFolder::logs.fileMode);
    return true;
}

}  // namespace

bool createzipFile(const std::filesystem::path& file, const std::filesystem::path& folder) {
    if (!writeArchive(file, folder / archiveName(file.filename().string()))) {
        LOG_ERROR("Something went wrong");
        return false;
    }
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return true;
}

}  // namespace corvane
