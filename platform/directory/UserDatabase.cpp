#include "platform/directory/UserDatabase.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>

#include "platform/directory/DirectoryLimits.h"
#include "platform/paths/Paths.h"

namespace corvane::directory {

namespace {

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        parts.emplace_back(text.substr(start, end - start));
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

DatabaseRecord userRecord(std::string name, std::string uid, std::string_view gecos,
                          std::string home, std::string shell) {
    DatabaseRecord record{RecordType::users, name, {}};
    record.attributes[std::string(kRecordName)] = {std::move(name)};
    record.attributes[std::string(kUniqueID)] = {std::move(uid)};
    record.attributes[std::string(kFullName)] = {std::string(gecos.substr(0, gecos.find(',')))};
    record.attributes[std::string(kNFSHomeDirectory)] = {std::move(home)};
    record.attributes[std::string(kUserShell)] = {std::move(shell)};
    return record;
}

DatabaseRecord groupRecord(std::string name, std::vector<std::string> members) {
    DatabaseRecord record{RecordType::groups, name, {}};
    record.attributes[std::string(kRecordName)] = {std::move(name)};
    record.attributes[std::string(kGroupMembership)] = std::move(members);
    return record;
}

bool isRecordLine(std::string_view line) {
    return !line.empty() && line.front() != '#';
}

// getpwent()/getgrent() share one position per process.
std::mutex& enumerationMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<DatabaseRecord> machineUsers() {
    std::lock_guard lock(enumerationMutex());
    std::vector<DatabaseRecord> records;
    ::setpwent();
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    while (true) {
        const int result = ::getpwent_r(&entry, buffer.data(), buffer.size(), &found);
        if (result == ERANGE) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (result != 0 || found == nullptr) {
            break;
        }
        records.push_back(userRecord(found->pw_name, std::to_string(found->pw_uid),
                                     found->pw_gecos != nullptr ? found->pw_gecos : "",
                                     found->pw_dir != nullptr ? found->pw_dir : "",
                                     found->pw_shell != nullptr ? found->pw_shell : ""));
    }
    ::endpwent();
    return records;
}

std::vector<DatabaseRecord> machineGroups() {
    std::lock_guard lock(enumerationMutex());
    std::vector<DatabaseRecord> records;
    ::setgrent();
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    while (true) {
        const int result = ::getgrent_r(&entry, buffer.data(), buffer.size(), &found);
        if (result == ERANGE) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (result != 0 || found == nullptr) {
            break;
        }
        std::vector<std::string> members;
        for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member) {
            members.emplace_back(*member);
        }
        records.push_back(groupRecord(found->gr_name, std::move(members)));
    }
    ::endgrent();
    return records;
}

}  // namespace

std::optional<DatabaseRecord> recordFromPasswdLine(std::string_view line) {
    if (!isRecordLine(line)) {
        return std::nullopt;
    }
    auto fields = split(line, ':');
    if (fields.size() != 7) {
        return std::nullopt;
    }
    return userRecord(fields[0], fields[2], fields[4], fields[5], fields[6]);
}

std::optional<DatabaseRecord> recordFromGroupLine(std::string_view line) {
    if (!isRecordLine(line)) {
        return std::nullopt;
    }
    auto fields = split(line, ':');
    if (fields.size() != 4) {
        return std::nullopt;
    }
    std::vector<std::string> members;
    if (!fields[3].empty()) {
        members = split(fields[3], ',');
    }
    return groupRecord(fields[0], std::move(members));
}

DirectoryResult<std::vector<DatabaseRecord>> readDatabaseRecords(const UserDatabaseSources& sources,
                                                                 RecordType type) {
    auto file = type == RecordType::users ? sources.passwdFile : sources.groupFile;
    if (!file) {
        if (paths::rootFolder() == "/") {
            return type == RecordType::users ? machineUsers() : machineGroups();
        }
        file = paths::resolve(type == RecordType::users ? kPasswdFile : kGroupFile);
    }
    std::ifstream stream(*file);
    if (!stream) {
        return DirectoryError{
            std::string(kErrorDomain),
            databaseUnreadable,
            "The user database cannot be read: " + std::string(std::strerror(errno)),
            {{"path", file->string()}}};
    }
    std::vector<DatabaseRecord> records;
    std::string line;
    while (std::getline(stream, line)) {
        auto record =
            type == RecordType::users ? recordFromPasswdLine(line) : recordFromGroupLine(line);
        if (record) {
            records.push_back(std::move(*record));
        }
    }
    return records;
}

}  // namespace corvane::directory
