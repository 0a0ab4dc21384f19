#pragma once

#include <crypt.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// The account files of a throw-away root (passwd, shadow, group, gshadow, login.defs), laid out
// so that Debian's account tools and the agent's directory reads work on them, and read back by
// the tests: the machine's own accounts are never looked at or changed.
namespace corvane::testing {

// One account of the root. Its private group has the same name and ID.
struct FixtureAccount {
    std::string name;
    int uid = 0;
    std::string fullName;
    // Empty: the account has no password ("!" in shadow).
    std::string password;
    bool administrator = false;
};

// A SHA-512 crypt hash of `password`, as `chpasswd -c SHA512` writes one.
inline std::string shadowHashOf(const std::string& password) {
    crypt_data data{};
    const char* hash = crypt_r(password.c_str(), "$6$corvanefixture$", &data);
    return hash != nullptr ? hash : "!";
}

// Writes the account files of `root` anew: root, daemon (a system account) and nobody, then
// `accounts`; the administrators are the members of "sudo". Ordinary accounts are UIDs 1000-60000.
inline void writeAccountFiles(const std::filesystem::path& root,
                              const std::vector<FixtureAccount>& accounts) {
    namespace fs = std::filesystem;
    fs::create_directories(root / "etc");
    fs::create_directories(root / "home");
    std::string passwd =
        "root:x:0:0:root:/root:/bin/bash\n"
        "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
        "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n";
    std::string shadow =
        "root:*:19700:0:99999:7:::\ndaemon:*:19700:0:99999:7:::\nnobody:*:19700:0:99999:7:::\n";
    std::string administrators;
    std::string ownGroups;
    std::string ownGroupShadows;
    for (const auto& account : accounts) {
        const std::string id = std::to_string(account.uid);
        passwd += account.name + ":x:" + id + ":" + id + ":" + account.fullName + ",,,:/home/" +
                  account.name + ":/bin/bash\n";
        shadow += account.name + ":" +
                  (account.password.empty() ? "!" : shadowHashOf(account.password)) +
                  ":19700:0:99999:7:::\n";
        ownGroups += account.name + ":x:" + id + ":\n";
        ownGroupShadows += account.name + ":!::\n";
        if (account.administrator) {
            administrators += (administrators.empty() ? "" : ",") + account.name;
        }
    }
    const auto write = [&](const char* name, const std::string& text, fs::perms mode) {
        std::ofstream(root / "etc" / name, std::ios::trunc) << text;
        fs::permissions(root / "etc" / name, mode);
    };
    const auto readable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                          fs::perms::others_read;
    const auto secret = fs::perms::owner_read | fs::perms::owner_write;
    write("passwd", passwd, readable);
    write("shadow", shadow, secret);
    write("group",
          "root:x:0:\ndaemon:x:1:\nsudo:x:27:" + administrators +
              "\nnogroup:x:65534:\nusers:x:100:\n" + ownGroups,
          readable);
    write("gshadow",
          "root:*::\ndaemon:*::\nsudo:*::" + administrators + "\nnogroup:*::\nusers:*::\n" +
              ownGroupShadows,
          secret);
    write("login.defs",
          "UID_MIN 1000\nUID_MAX 60000\nGID_MIN 1000\nGID_MAX 60000\nSYS_UID_MIN 100\n"
          "SYS_UID_MAX 999\nSYS_GID_MIN 100\nSYS_GID_MAX 999\nENCRYPT_METHOD SHA512\n",
          readable);
}

// The fields of `name`'s line in the root's `file` ("passwd", "group", "shadow"), none without one.
inline std::optional<std::vector<std::string>> accountFileEntry(const std::filesystem::path& root,
                                                                const std::string& file,
                                                                const std::string& name) {
    std::ifstream in(root / "etc" / file);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::stringstream parts(line);
        for (std::string field; std::getline(parts, field, ':');) {
            fields.push_back(field);
        }
        if (!line.empty() && line.back() == ':') {
            fields.emplace_back();
        }
        if (!fields.empty() && fields.front() == name) {
            return fields;
        }
    }
    return std::nullopt;
}

// Whether the root's group file lists `user` as a member of `group`.
inline bool groupHolds(const std::filesystem::path& root, const std::string& group,
                       const std::string& user) {
    const auto entry = accountFileEntry(root, "group", group);
    if (!entry || entry->size() < 4) {
        return false;
    }
    std::stringstream members((*entry)[3]);
    for (std::string member; std::getline(members, member, ',');) {
        if (member == user) {
            return true;
        }
    }
    return false;
}

// Whether `password` verifies against `user`'s hash in the root's shadow file.
inline bool passwordVerifies(const std::filesystem::path& root, const std::string& user,
                             const std::string& password) {
    const auto entry = accountFileEntry(root, "shadow", user);
    if (!entry || entry->size() < 2 || (*entry)[1].rfind("$", 0) != 0) {
        return false;
    }
    crypt_data data{};
    const char* hash = crypt_r(password.c_str(), (*entry)[1].c_str(), &data);
    return hash != nullptr && (*entry)[1] == hash;
}

}  // namespace corvane::testing
