#include "Corvane_Agent/core/MaintenanceScripts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "Corvane_Agent/core/URLUtil.h"
#include "platform/defaults/AtomicFile.h"
#include "platform/paths/Paths.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;

// Root runs them: nobody else may change them.
constexpr mode_t kScriptMode = 0755;

std::optional<std::string> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace

std::vector<std::string> installMaintenanceScripts(const fs::path& besideProgram) {
    std::vector<std::string> failures;
    const fs::path source = besideProgram / kMaintenanceScriptsBesideProgram;
    std::error_code error;
    if (!fs::is_directory(source, error)) {
        return failures;
    }
    const fs::path target = paths::resolve(kLaunchHdFolder);
    // An existing folder may have been made by someone else or with a looser mode.
    if (!detail::createFolders(target, kScriptMode) || ::chown(target.c_str(), 0, 0) != 0 ||
        ::chmod(target.c_str(), kScriptMode) != 0) {
        failures.push_back("Cannot prepare " + target.string());
        return failures;
    }
    for (const auto& entry : fs::directory_iterator(source, error)) {
        if (!entry.is_regular_file(error)) {
            continue;
        }
        const fs::path script = target / entry.path().filename();
        const auto bytes = readBytes(entry.path());
        if (!bytes) {
            failures.push_back("Cannot read " + entry.path().string());
            continue;
        }
        if (auto written = detail::writeFileAtomically(script, *bytes, kScriptMode); !written) {
            failures.push_back("Cannot write " + script.string() + ": " +
                               written.error().description);
        }
    }
    if (error) {
        failures.push_back("Cannot list " + source.string() + ": " + error.message());
    }
    return failures;
}

}  // namespace corvane
