#include "platform/defaults/PlistFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/ErrnoText.h"
#include "platform/defaults/AtomicFile.h"
#include "platform/defaults/PlistReaders.h"
#include "platform/syslog/SystemLog.h"

namespace corvane {

Result<PlistValue> parsePlist(std::string_view bytes, const std::filesystem::path& source) {
    const auto refuse = [&source](const std::string& why) {
        systemlog::warning("Property list " + (source.empty() ? "" : source.string() + " ") +
                           "refused: " + why);
        return Error{std::string(kPlistErrorDomain),
                     static_cast<int>(PlistErrorCode::notAPropertyList), why};
    };
    const bool binary = bytes.starts_with("bplist00");
    // The XML form cannot hold U+0000 at all.
    if (!binary && bytes.find('\0') != std::string_view::npos) {
        return refuse(std::string(detail::kNulInsideText));
    }
    auto read = binary ? detail::readBinaryPlist(bytes) : detail::readXmlPlist(bytes);
    if (auto* refusal = std::get_if<detail::PlistRefusal>(&read)) {
        if (refusal->malformed) {
            return Error{std::string(kPlistErrorDomain),
                         static_cast<int>(PlistErrorCode::notAPropertyList),
                         std::move(refusal->why)};
        }
        return refuse(refusal->why);
    }
    return std::get<PlistValue>(std::move(read));
}

Result<PlistValue> readPlistFile(const std::filesystem::path& path) {
    const auto unreadable = [&path](const std::string& why) {
        return Error{std::string(kPlistErrorDomain),
                     static_cast<int>(PlistErrorCode::fileUnreadable), path.string() + ": " + why};
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return unreadable(errnoText(errno));
    }
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};

    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return unreadable(errnoText(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        return unreadable("not a regular file");
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(status.st_size));
    char buffer[8192];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return unreadable(errnoText(errno));
        }
        if (count == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    return parsePlist(bytes, path);
}

Result<std::monostate> writePlistFile(const std::filesystem::path& path, const PlistValue& value,
                                      mode_t mode) {
    auto xml = toXmlPlist(value);
    if (!xml) {
        return xml.error();
    }
    auto written = detail::writeFileAtomically(path, xml.value(), mode);
    if (!written) {
        return written.error();
    }
    return std::monostate{};
}

}  // namespace corvane
