#include "platform/directory/AttributeStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>

#include "platform/base/ErrnoText.h"
#include "platform/base/FolderLock.h"
#include "platform/base/OwnedDescriptor.h"
#include "platform/defaults/PlistFile.h"
#include "platform/directory/DirectoryLimits.h"

namespace corvane::directory {

namespace {

namespace fs = std::filesystem;

using Attributes = PlistDictionary;

DirectoryError storeError(int code, std::string description, const fs::path& path) {
    return DirectoryError{
        std::string(kErrorDomain), code, std::move(description), {{"path", path.string()}}};
}

Error folderFailure(const fs::path& path, int code) {
    return Error{std::string(kErrorDomain), permissionDenied,
                 path.string() + ": " + errnoText(code)};
}

// The account's attributes; none stored is an empty dictionary.
DirectoryResult<Attributes> readAttributes(const fs::path& file) {
    const OwnedDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        const int code = errno;
        if (code == ENOENT) {
            return Attributes{};
        }
        if (code == ELOOP) {
            return storeError(permissionDenied, "The attribute file is a symbolic link", file);
        }
        return storeError(databaseUnreadable,
                          "The attribute file cannot be read: " + errnoText(code), file);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return storeError(permissionDenied, "The attribute file is not a private file of this user",
                          file);
    }
    if (static_cast<std::size_t>(status.st_size) > kMaxAttributeFileBytes) {
        return storeError(databaseUnreadable, "The attribute file is too large", file);
    }
    std::string content(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t got = 0;
    while (got < content.size()) {
        const ssize_t now = ::read(fd.get(), content.data() + got, content.size() - got);
        if (now < 0 && errno == EINTR) {
            continue;
        }
        if (now <= 0) {
            break;
        }
        got += static_cast<std::size_t>(now);
    }
    content.resize(got);
    auto plist = parsePlist(content, file);
    const auto* attributes = plist ? plist.value().getIf<PlistDictionary>() : nullptr;
    if (attributes == nullptr) {
        return storeError(databaseUnreadable, "The attribute file is damaged", file);
    }
    return *attributes;
}

}  // namespace

DirectoryResult<AttributeValues> AttributeStore::read(std::string_view account,
                                                      std::string_view attribute) const {
    if (!isUsableRecordName(account)) {
        return storeError(invalidName, "Not a usable record name", folder_);
    }
    auto attributes = readAttributes(folder_ / account);
    if (!attributes) {
        return attributes.error();
    }
    const auto found = attributes.value().find(std::string(attribute));
    const auto* listed =
        found != attributes.value().end() ? found->second.getIf<PlistArray>() : nullptr;
    if (listed == nullptr) {
        return DirectoryError{std::string(kErrorDomain),
                              attributeNotFound,
                              "No such key: " + std::string(attribute),
                              {}};
    }
    AttributeValues values;
    for (const auto& item : *listed) {
        if (const auto* text = item.getIf<std::string>()) {
            values.emplace_back(*text);
        } else if (const auto* data = item.getIf<PlistData>()) {
            values.emplace_back(*data);
        }
    }
    return values;
}

DirectoryStatus AttributeStore::write(std::string_view account, std::string_view attribute,
                                      const std::vector<std::string>& values) const {
    if (!isUsableRecordName(account)) {
        return storeError(invalidName, "Not a usable record name", folder_);
    }
    // The data folder above is an ordinary one; only the store itself is root's alone.
    if (auto made = makeFolders(folder_.parent_path(), kDataFolderMode, folderFailure); !made) {
        return storeError(permissionDenied, made.error().description, folder_);
    }
    auto lock = FolderLock::take(folder_, true, kAttributeFolderMode, folderFailure);
    if (!lock) {
        return storeError(permissionDenied, lock.error().description, folder_);
    }
    const fs::path file = folder_ / account;
    auto attributes = readAttributes(file);
    if (!attributes) {
        return attributes.error();
    }
    Attributes merged = std::move(attributes).value();
    merged[std::string(attribute)] = PlistArray(values.begin(), values.end());
    if (auto written = writePlistFile(file, PlistValue(std::move(merged)), kAttributeFileMode);
        !written) {
        return storeError(permissionDenied, written.error().description, file);
    }
    return std::monostate{};
}

}  // namespace corvane::directory
