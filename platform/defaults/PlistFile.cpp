#include "platform/defaults/PlistFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/base/ErrnoText.h"
#include "platform/defaults/AtomicFile.h"
#include "platform/defaults/PlistReadBudget.h"
#include "platform/defaults/PlistReaders.h"
#include "platform/syslog/SystemLog.h"

namespace corvane {

namespace {

Error notAPropertyList(std::string why) {
    return Error{std::string(kPlistErrorDomain), static_cast<int>(PlistErrorCode::notAPropertyList),
                 std::move(why)};
}

detail::PlistReading readEitherForm(std::string_view bytes, detail::ReadBudget::Share& share) {
    return bytes.starts_with("bplist00") ? detail::readBinaryPlist(bytes)
                                         : detail::readXmlPlist(bytes, share);
}

// The answer to a reading: a refusal for what the plist holds is logged, one of bytes that are no
// plist at all is not.
Result<PlistValue> answer(detail::PlistReading reading, const std::filesystem::path& source) {
    if (auto* refusal = std::get_if<detail::PlistRefusal>(&reading)) {
        if (!refusal->malformed) {
            systemlog::warning("Property list " + (source.empty() ? "" : source.string() + " ") +
                               "refused: " + refusal->why);
        }
        return notAPropertyList(std::move(refusal->why));
    }
    return std::get<PlistValue>(std::move(reading));
}

// The file's bytes into `bytes`, their memory taken from `share`; the refusal when the share
// cannot hold them, or the error text when reading fails.
std::variant<std::monostate, detail::PlistRefusal, std::string> readAll(
    int fd, std::size_t expected, detail::ReadBudget::Share& share, std::string& bytes) {
    const auto tooLarge = [&share] {
        return detail::PlistRefusal{detail::plistReadTooLargeText(share.budgetBytes())};
    };
    if (!share.take(expected)) {
        return tooLarge();
    }
    bytes.reserve(expected);
    std::size_t taken = expected;
    char buffer[8192];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errnoText(errno);
        }
        if (count == 0) {
            return std::monostate{};
        }
        // A file that grew since it was measured: what its text grows by is taken too.
        const std::size_t before = bytes.capacity();
        bytes.append(buffer, static_cast<std::size_t>(count));
        if (bytes.capacity() > taken && !share.take(bytes.capacity() - before)) {
            return tooLarge();
        }
        taken = std::max(taken, bytes.capacity());
    }
}

}  // namespace

Result<PlistValue> parsePlist(std::string_view bytes, const std::filesystem::path& source) {
    return answer(detail::ReadBudget::process().run([bytes](detail::ReadBudget::Share& share) {
        return readEitherForm(bytes, share);
    }),
                  source);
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
    std::optional<std::string> failedRead;
    auto reading = detail::ReadBudget::process().run([&](detail::ReadBudget::Share& share) {
        if (::lseek(fd, 0, SEEK_SET) != 0) {
            failedRead = errnoText(errno);
            return detail::PlistReading(detail::malformedPlist());
        }
        std::string bytes;
        auto read = readAll(fd, static_cast<std::size_t>(status.st_size), share, bytes);
        if (auto* refusal = std::get_if<detail::PlistRefusal>(&read)) {
            return detail::PlistReading(std::move(*refusal));
        }
        if (auto* error = std::get_if<std::string>(&read)) {
            failedRead = std::move(*error);
            return detail::PlistReading(detail::malformedPlist());
        }
        failedRead.reset();
        return readEitherForm(bytes, share);
    });
    if (failedRead) {
        return unreadable(*failedRead);
    }
    return answer(std::move(reading), path);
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
