#include "platform/xpc/CallerIdentity.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "platform/base/OwnedDescriptor.h"
#include "platform/xpc/XpcLimits.h"

namespace corvane::xpc {

namespace {

Error identityError(int code, std::string description) {
    return Error{kErrorDomain, code, std::move(description)};
}

std::string hex(const unsigned char* bytes, unsigned length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0f];
    }
    return text;
}

Result<std::string> sha256OfDescriptor(int fd, const std::string& name) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return identityError(EIO, "SHA-256 is not available");
    }
    std::array<char, 1 << 16> buffer;
    while (true) {
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count == 0) {
            break;
        }
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return identityError(errno, "Could not read " + name + ": " + std::strerror(errno));
        }
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(count));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return hex(digest, length);
}

// Hashing a large executable for every connection would cost more than the work it guards; a
// file keeps its digest while its identity and change times stay the same. A program's start
// makes many calls at once: callers of one file that arrive while it is being hashed wait for
// that hash rather than each hashing the file again; callers of other files do not wait.
class DigestCache {
  public:
    Result<std::string> digestOf(const struct stat& status, int fd, const std::string& name) {
        const Key key = keyOf(status);
        std::promise<Result<std::string>> hashed;
        std::shared_future<Result<std::string>> othersHash;
        {
            std::lock_guard lock(mutex_);
            if (const auto found = digests_.find(key); found != digests_.end()) {
                return found->second;
            }
            if (const auto pending = hashing_.find(key); pending != hashing_.end()) {
                othersHash = pending->second;
            } else {
                hashing_.emplace(key, hashed.get_future().share());
            }
        }
        if (othersHash.valid()) {
            return othersHash.get();
        }
        auto digest = sha256OfDescriptor(fd, name);
        {
            std::lock_guard lock(mutex_);
            if (digest) {
                if (digests_.size() >= kDigestCacheEntries) {
                    digests_.clear();
                }
                digests_[key] = digest.value();
            }
            hashing_.erase(key);
        }
        hashed.set_value(digest);
        return digest;
    }

  private:
    using Key = std::tuple<dev_t, ino_t, off_t, long, long, long, long>;

    static Key keyOf(const struct stat& status) {
        return Key{status.st_dev,         status.st_ino,          status.st_size,
                   status.st_mtim.tv_sec, status.st_mtim.tv_nsec, status.st_ctim.tv_sec,
                   status.st_ctim.tv_nsec};
    }

    std::mutex mutex_;
    std::map<Key, std::string> digests_;                              // guarded by mutex_
    std::map<Key, std::shared_future<Result<std::string>>> hashing_;  // guarded by mutex_
};

DigestCache& digestCache() {
    static DigestCache* const cache = new DigestCache;
    return *cache;
}

// Field 22 of /proc/<pid>/stat: when the process started, in clock ticks after boot. It changes
// when the number is handed to another process, not when the process executes a new program.
std::optional<std::string> startTime(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    OwnedDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return std::nullopt;
    }
    std::array<char, 4096> buffer;
    const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size() - 1);
    if (count <= 0) {
        return std::nullopt;
    }
    const std::string_view text(buffer.data(), static_cast<std::size_t>(count));
    // The command name in parentheses may hold blanks and parentheses itself.
    std::size_t position = text.rfind(')');
    if (position == std::string_view::npos) {
        return std::nullopt;
    }
    position += 2;  // ") " then field 3
    for (int field = 3; field < 22; ++field) {
        position = text.find(' ', position);
        if (position == std::string_view::npos) {
            return std::nullopt;
        }
        ++position;
    }
    const std::size_t end = text.find(' ', position);
    return std::string(text.substr(position, end - position));
}

}  // namespace

Result<std::string> fileSha256(const std::filesystem::path& file) {
    OwnedDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return identityError(errno,
                             "Could not open " + file.string() + ": " + std::strerror(errno));
    }
    return sha256OfDescriptor(fd.get(), file.string());
}

Result<CallerIdentity> identifyCaller(int connectedSocket) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(connectedSocket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return identityError(
            errno, std::string("Could not get the caller's credentials: ") + std::strerror(errno));
    }
    CallerIdentity caller;
    caller.pid = credentials.pid;
    caller.uid = credentials.uid;
    caller.gid = credentials.gid;
    const std::string pidText = std::to_string(caller.pid);
    const auto gone = [&] {
        return identityError(ESRCH, "The process " + pidText +
                                        " ended or was replaced while it "
                                        "was being checked");
    };

    const auto startedBefore = startTime(caller.pid);
    if (!startedBefore) {
        return gone();
    }
    const std::string exeLink = "/proc/" + pidText + "/exe";
    std::error_code error;
    caller.executablePath = std::filesystem::read_symlink(exeLink, error);
    if (error) {
        return identityError(error.value(), "Could not read " + exeLink + ": " + error.message());
    }
    OwnedDescriptor executable(::open(exeLink.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (executable.get() < 0 || ::fstat(executable.get(), &status) != 0) {
        return identityError(errno, "Could not open " + exeLink + ": " + std::strerror(errno));
    }
    auto digest = digestCache().digestOf(status, executable.get(), exeLink);
    if (!digest) {
        return digest.error();
    }
    caller.sha256 = std::move(digest.value());
    if (startTime(caller.pid) != startedBefore) {
        return gone();
    }
    return caller;
}

std::optional<std::string> unmetRequirement(const CallerIdentity& caller,
                                            const Requirement& requirement) {
    if (caller.executablePath != requirement.executablePath) {
        return "The caller runs " + caller.executablePath.string() + ", not " +
               requirement.executablePath.string();
    }
    std::string expected = requirement.sha256;
    std::transform(expected.begin(), expected.end(), expected.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (caller.sha256 != expected) {
        return "The SHA-256 digest of " + caller.executablePath.string() + " is " + caller.sha256 +
               ", not the required " + expected;
    }
    return std::nullopt;
}

}  // namespace corvane::xpc
