// The property lists the helper reads while it checks a caller: the Info.plist of the bundle
// around the caller's program and its own Info property list, both through the files, as the
// helper reads them, and the shared plist reader on the bytes themselves.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "fuzz/FuzzSupport.h"
#include "helper_tool/CallerCheck.h"
#include "platform/defaults/BundleInfo.h"
#include "platform/defaults/PlistFile.h"
#include "platform/paths/Paths.h"

namespace {

using namespace corvane;

struct Files {
    std::filesystem::path program;
    std::filesystem::path bundleInfo;
    std::filesystem::path helperInfo;
};

const Files& files() {
    static const Files made = [] {
        const auto root = paths::rootFolder();
        const auto contents = root / "Caller.app" / "Contents";
        std::filesystem::create_directories(contents / "MacOS");
        return Files{contents / "MacOS" / "Caller", contents / "Info.plist",
                     root / "helper-Info.plist"};
    }();
    return made;
}

bool writeFile(const std::filesystem::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const bool whole =
        ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    return whole;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    corvane::fuzz::prepare();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::textOf(data, size);
    (void)parsePlist(bytes);
    if (writeFile(files().bundleInfo, bytes)) {
        (void)bundleIdentifierOf(files().program);
    }
    if (writeFile(files().helperInfo, bytes)) {
        (void)helper::loadRequirement(files().helperInfo);
        // A caller in the bundle above, checked against the requirement these bytes name.
        xpc::CallerIdentity caller;
        caller.pid = ::getpid();
        caller.executablePath = files().program;
        caller.sha256 = std::string(64, '0');
        (void)helper::admitCaller(caller, files().helperInfo);
    }
    return 0;
}
