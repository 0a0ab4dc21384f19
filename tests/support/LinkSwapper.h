#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

// A user racing a root reader of their folder: a child process that is that user and, until the
// object ends, keeps putting a link to `target` at `file` and then a regular file of its own
// again, each by a rename, so the name never goes missing.
namespace corvane::testing {

class LinkSwapper {
  public:
    LinkSwapper(const std::filesystem::path& file, const std::filesystem::path& target, uid_t uid)
        : file_(file.string()),
          link_(file.string() + ".link"),
          plain_(file.string() + ".plain"),
          target_(target.string()) {
        // Everything the child uses is made before the fork: it only makes system calls.
        child_ = ::fork();
        if (child_ == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
                ::setresuid(uid, uid, uid) != 0) {
                ::_exit(2);
            }
            for (;;) {
                ::unlink(link_.c_str());
                if (::symlink(target_.c_str(), link_.c_str()) == 0) {
                    ::rename(link_.c_str(), file_.c_str());
                }
                const int fd = ::open(plain_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd >= 0) {
                    (void)!::write(fd, "USER-PORT\n", 10);
                    ::close(fd);
                    ::rename(plain_.c_str(), file_.c_str());
                }
            }
        }
        EXPECT_GT(child_, 0);
    }
    ~LinkSwapper() {
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
    }
    LinkSwapper(const LinkSwapper&) = delete;
    LinkSwapper& operator=(const LinkSwapper&) = delete;

  private:
    const std::string file_, link_, plain_, target_;
    pid_t child_ = -1;
};

}  // namespace corvane::testing
