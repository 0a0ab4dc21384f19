#include "Corvane_Agent/core/LogArchive.h"

#include <cstdio>
#include <string>
#include <system_error>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/PrivateZipArchive.h"

namespace corvane {

namespace {

// Fraction of the work between two progress reports.
constexpr double kProgressStep = 0.25;

void printProgress(double progress) {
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
    return !writePrivateZipArchive({file}, archive, printProgress, kProgressStep);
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
