#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

// Whether another user could read a file: tried in a child process that drops to that user, so
// the test itself keeps root (tests run as root).
namespace corvane::testing {

// Whether the user `uid` (group `uid`, no other groups) can open `file` for reading.
inline bool openableBy(const std::filesystem::path& file, uid_t uid) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
            ::setresuid(uid, uid, uid) != 0) {
            ::_exit(2);
        }
        ::_exit(::open(file.c_str(), O_RDONLY | O_CLOEXEC) >= 0 ? 0 : 1);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "could not become uid " << uid;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace corvane::testing
