#include "helper_tool/CallerCheck.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/syslog/SystemLog.h"
#include "shared/HelperProtocol.h"

namespace corvane::helper {

namespace {

using PlistPointer = std::unique_ptr<void, decltype(&plist_free)>;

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

PlistPointer parsePlist(const std::string& content) {
    plist_t root = nullptr;
    plist_from_memory(content.data(), static_cast<uint32_t>(content.size()), &root);
    return PlistPointer(root, &plist_free);
}

std::optional<std::string> stringEntry(plist_t dictionary, const char* key) {
    plist_t node = plist_dict_get_item(dictionary, key);
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) {
        return std::nullopt;
    }
    char* value = nullptr;
    plist_get_string_val(node, &value);
    if (value == nullptr) {
        return std::nullopt;
    }
    std::string text(value);
    std::free(value);
    return text;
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
    const auto root = parsePlist(content.value());
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) {
        return checkError(EINVAL, infoPlist.string() + " is not a property list");
    }
    plist_t entry = plist_dict_get_item(root.get(), helper_protocol::kClientRequirementKey);
    if (entry == nullptr || plist_get_node_type(entry) != PLIST_DICT) {
        return checkError(ENOENT, infoPlist.string() + " has no " +
                                      helper_protocol::kClientRequirementKey + " entry");
    }
    const auto path = stringEntry(entry, helper_protocol::kRequirementPathKey);
    const auto digest = stringEntry(entry, helper_protocol::kRequirementDigestKey);
    if (!path || path->empty() || path->front() != '/' || !digest || !isSha256Hex(*digest)) {
        return checkError(EINVAL, std::string(helper_protocol::kClientRequirementKey) + " in " +
                                      infoPlist.string() +
                                      " needs an absolute ExecutablePath and a SHA256 of 64 "
                                      "hexadecimal digits");
    }
    return xpc::Requirement{*path, *digest};
}

std::string bundleIdentifierOf(const std::filesystem::path& executable) {
    const auto contents = executable.parent_path().parent_path();
    if (executable.parent_path().filename() != "MacOS" || contents.filename() != "Contents") {
        return "Unknown";
    }
    std::error_code error;
    const auto size = std::filesystem::file_size(contents / "Info.plist", error);
    if (error || size > (1u << 20)) {
        return "Unknown";
    }
    std::string content(size, '\0');
    const int fd = ::open((contents / "Info.plist").c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return "Unknown";
    }
    const ssize_t count = ::read(fd, content.data(), content.size());
    ::close(fd);
    if (count < 0) {
        return "Unknown";
    }
    content.resize(static_cast<std::size_t>(count));
    const auto root = parsePlist(content);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) {
        return "Unknown";
    }
    return stringEntry(root.get(), "CFBundleIdentifier").value_or("Unknown");
}

bool admitCaller(const Result<xpc::CallerIdentity>& caller,
                 const std::filesystem::path& infoPlist) {
    if (!caller) {
        systemlog::error("🛑 Could not get 'secCode' with the audit token. " +
                         caller.error().description);
        return false;
    }
    systemlog::info("Received connection request from app with bundle ID '" +
                    bundleIdentifierOf(caller.value().executablePath) + "'");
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
    return true;
}

}  // namespace corvane::helper
