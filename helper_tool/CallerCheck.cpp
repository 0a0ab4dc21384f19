#include "helper_tool/CallerCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "helper_tool/HelperToolLimits.h"
#include "platform/defaults/BundleInfo.h"
#include "platform/defaults/PlistFile.h"
#include "platform/syslog/SystemLog.h"
#include "shared/HelperProtocol.h"

namespace corvane::helper {

namespace {

Error checkError(int code, std::string description) {
    return Error{"CorvaneHelperErrorDomain", code, std::move(description)};
}

// The file's bytes, read from the descriptor whose owner and mode were checked.
Result<std::string> readTrustedFile(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return checkError(errno, "Could not open " + file.string() + ": " + std::strerror(errno));
    }
    struct stat status {};
    std::string content;
    Result<std::string> result = checkError(EIO, "Could not read " + file.string());
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        result = checkError(EINVAL, file.string() + " is not a regular file");
    } else if (status.st_uid != ::geteuid()) {
        result = checkError(EPERM, file.string() + " belongs to another user");
    } else if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        result = checkError(EPERM, file.string() + " is writable by others");
    } else {
        char buffer[4096];
        ssize_t count = 0;
        while ((count = ::read(fd, buffer, sizeof buffer)) > 0) {
            content.append(buffer, static_cast<std::size_t>(count));
        }
        if (count == 0) {
            result = std::move(content);
        }
    }
    ::close(fd);
    return result;
}

std::optional<std::string> stringEntry(const PlistDictionary& dictionary, const char* key) {
    const auto found = dictionary.find(key);
    if (found == dictionary.end()) {
        return std::nullopt;
    }
    if (const auto* text = found->second.getIf<PlistValue::Text>()) {
        return *text;
    }
    return std::nullopt;
}

bool isSha256Hex(const std::string& text) {
    if (text.size() != 64) {
        return false;
    }
    for (const char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::filesystem::path infoPlistPath() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return self.parent_path() / helper_protocol::kHelperInfoPlistName;
}

Result<xpc::Requirement> loadRequirement(const std::filesystem::path& infoPlist) {
    auto content = readTrustedFile(infoPlist);
    if (!content) {
        return content.error();
    }
    const auto plist = parsePlist(content.value(), infoPlist);
    const auto* root = plist ? plist.value().getIf<PlistDictionary>() : nullptr;
    if (root == nullptr) {
        return checkError(EINVAL, infoPlist.string() + " is not a property list");
    }
    const auto found = root->find(helper_protocol::kClientRequirementKey);
    const auto* entry = found != root->end() ? found->second.getIf<PlistDictionary>() : nullptr;
    if (entry == nullptr) {
        return checkError(ENOENT, infoPlist.string() + " has no " +
                                      helper_protocol::kClientRequirementKey + " entry");
    }
    const auto path = stringEntry(*entry, helper_protocol::kRequirementPathKey);
    const auto digest = stringEntry(*entry, helper_protocol::kRequirementDigestKey);
    if (!path || path->empty() || path->front() != '/' || !digest || !isSha256Hex(*digest)) {
        return checkError(EINVAL, std::string(helper_protocol::kClientRequirementKey) + " in " +
                                      infoPlist.string() +
                                      " needs an absolute ExecutablePath and a SHA256 of 64 "
                                      "hexadecimal digits");
    }
    return xpc::Requirement{*path, *digest};
}

bool admitCaller(const Result<xpc::CallerIdentity>& caller,
                 const std::filesystem::path& infoPlist) {
    if (!caller) {
        systemlog::error("🛑 Could not get 'secCode' with the audit token. " +
                         caller.error().description);
        return false;
    }
    systemlog::info("Received connection request from app at '" +
                    caller.value().executablePath.string() + "'");
    const auto requirement = loadRequirement(infoPlist);
    if (!requirement) {
        systemlog::error("🛑 Unable to create the requirement string. " +
                         requirement.error().description);
        return false;
    }
    if (const auto unmet = xpc::unmetRequirement(caller.value(), requirement.value())) {
        systemlog::error("🛑 NSXPC client does not meet the requirements. " + *unmet);
        return false;
    }
    systemlog::info("Received connection request from app with bundle ID '" +
                    bundleIdentifierOf(requirement.value().executablePath) + "'");
    return true;
}

}  // namespace corvane::helper
