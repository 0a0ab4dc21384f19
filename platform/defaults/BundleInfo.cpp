#include "platform/defaults/BundleInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "platform/defaults/PlistFile.h"

namespace corvane {
namespace {

// The bytes of "Info.plist" in `contents`, opened without following a symbolic link at either
// name: the folder may belong to anyone, and what is read here reaches the log.
std::optional<std::string> readBundleInfoPlist(const std::filesystem::path& contents) {
    const int folder = ::open(contents.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        return std::nullopt;
    }
    const int fd = ::openat(folder, "Info.plist", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    ::close(folder);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat status {};
    std::optional<std::string> content;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        static_cast<std::uintmax_t>(status.st_size) <= kMaxBundleInfoPlistBytes) {
        std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
        std::size_t filled = 0;
        ssize_t count = 0;
        while (filled < bytes.size() &&
               (count = ::read(fd, bytes.data() + filled, bytes.size() - filled)) > 0) {
            filled += static_cast<std::size_t>(count);
        }
        if (count >= 0) {
            bytes.resize(filled);
            content = std::move(bytes);
        }
    }
    ::close(fd);
    return content;
}

}  // namespace

std::optional<std::string> bundleInfoText(const std::filesystem::path& executable,
                                          const char* key) {
    const auto contents = executable.parent_path().parent_path();
    if (executable.parent_path().filename() != "MacOS" || contents.filename() != "Contents") {
        return std::nullopt;
    }
    const auto content = readBundleInfoPlist(contents);
    if (!content) {
        return std::nullopt;
    }
    const auto plist = parsePlist(*content, contents / "Info.plist");
    const auto* root = plist ? plist.value().getIf<PlistDictionary>() : nullptr;
    if (root == nullptr) {
        return std::nullopt;
    }
    const auto found = root->find(key);
    if (found == root->end()) {
        return std::nullopt;
    }
    if (const auto* text = found->second.getIf<PlistValue::Text>()) {
        return *text;
    }
    return std::nullopt;
}

std::string bundleIdentifierOf(const std::filesystem::path& executable) {
    return bundleInfoText(executable, "CFBundleIdentifier").value_or("Unknown");
}

}  // namespace corvane
