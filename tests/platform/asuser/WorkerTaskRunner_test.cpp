#include "platform/asuser/WorkerTaskRunner.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "tests/support/StubTools.h"
#include "tests/support/TempRoot.h"

namespace corvane::asuser {
namespace {

namespace fs = std::filesystem;

// The value after "Name:" on the line of /proc/<pid>/status or /proc/<pid>/limits that starts so.
std::string field(const std::string& text, const std::string& name) {
    const auto start = text.find("\n" + name);
    if (start == std::string::npos) {
        return "(none)";
    }
    const auto valueStart = start + 1 + name.size();
    std::string value = text.substr(valueStart, text.find('\n', valueStart) - valueStart);
    const auto first = value.find_first_not_of(" \t");
    const auto last = value.find_last_not_of(" \t");
    return first == std::string::npos ? "" : value.substr(first, last + 1 - first);
}

class WorkerTaskRunnerTest : public ::testing::Test {
  protected:
    WorkerTaskRunner probe_{testing::reachableProgram(CORVANE_PROBE_WORKER_PATH)};
};

TEST_F(WorkerTaskRunnerTest, TaskRunsAsTheUserWithoutCapabilitiesConfined) {
    // Whether this process may leave a core dump: a change of its own credentials would clear it.
    ASSERT_EQ(::prctl(PR_SET_DUMPABLE, 1), 0);
    const auto reply = probe_.run("nobody", "status", "");
    ASSERT_TRUE(reply) << reply.error().description;
    const std::string& status = "\n" + reply.value();
    EXPECT_EQ(field(status, "Uid:"), "65534\t65534\t65534\t65534");
    EXPECT_EQ(field(status, "Gid:"), "65534\t65534\t65534\t65534");
    EXPECT_EQ(field(status, "Groups:"), "65534");
    for (const char* capabilities : {"CapInh:", "CapPrm:", "CapEff:", "CapBnd:", "CapAmb:"}) {
        EXPECT_EQ(field(status, capabilities), "0000000000000000") << capabilities;
    }
    EXPECT_EQ(field(status, "NoNewPrivs:"), "1");
    EXPECT_EQ(field(status, "Max open files"), std::to_string(kOpenFiles) + "                   " +
                                                   std::to_string(kOpenFiles) +
                                                   "                   files");
    EXPECT_NE(field(status, "Max cpu time").find(std::to_string(kCpuSeconds)), std::string::npos);
    EXPECT_NE(field(status, "Max file size").find(std::to_string(kFileBytes)), std::string::npos);
    // Standard input, output and error, and the channel: nothing else of this process's.
    EXPECT_EQ(field(status, "Descriptors:"), "0 1 2 3");
    // This process changed none of its own credentials and can still leave a core dump.
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 1);

    // Root at the console is root without its capabilities.
    const auto asRoot = probe_.run("root", "status", "");
    ASSERT_TRUE(asRoot) << asRoot.error().description;
    const std::string rootStatus = "\n" + asRoot.value();
    EXPECT_EQ(field(rootStatus, "Uid:"), "0\t0\t0\t0");
    for (const char* capabilities : {"CapPrm:", "CapEff:", "CapBnd:"}) {
        EXPECT_EQ(field(rootStatus, capabilities), "0000000000000000") << capabilities;
    }
}

TEST_F(WorkerTaskRunnerTest, TaskKilledAfterItsTimeLimit) {
    UserTaskLimits limits;
    limits.time = std::chrono::milliseconds(300);
    const auto reply = probe_.run("nobody", "hang", "", limits);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code, ETIMEDOUT);
    EXPECT_EQ(reply.error().description, "The task ran longer than 300 ms");
}

TEST_F(WorkerTaskRunnerTest, ReplyOverTheBoundIsRefusedWhole) {
    UserTaskLimits limits;
    limits.replyBytes = 100'000;
    const auto within = probe_.run("nobody", "spill", "100000", limits);
    ASSERT_TRUE(within) << within.error().description;
    EXPECT_EQ(within.value().size(), 100'000u);

    const auto over = probe_.run("nobody", "spill", "100001", limits);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().code, EMSGSIZE);
}

TEST_F(WorkerTaskRunnerTest, LongRequestReachesTheTaskWhole) {
    const std::string request(3 * 1024 * 1024 + 7, 'r');
    const auto reply = probe_.run("nobody", "count", request);
    ASSERT_TRUE(reply) << reply.error().description;
    EXPECT_EQ(reply.value(), std::to_string(request.size()));
}

TEST_F(WorkerTaskRunnerTest, FailuresCarryTheirCause) {
    const struct {
        const char* user;
        const char* task;
        int code;
        const char* description;
    } cases[] = {
        {"nobody", "fail", 1, "disk full"},
        {"nobody", "no-such-task", 2, "No task no-such-task"},
        {"", "status", ENOENT, "No user at the console"},
        {"no-such-user-here", "status", ENOENT, "Unknown user no-such-user-here"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(std::string(each.user) + " " + each.task);
        const auto reply = probe_.run(each.user, each.task, "disk full");
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().domain, kErrorDomain);
        EXPECT_EQ(reply.error().code, each.code);
        EXPECT_EQ(reply.error().description, each.description);
    }
    // A real task's failure carries the errno of its cause, not the worker's exit status.
    const auto exists = probe_.run("nobody", "make-folder", "/");
    ASSERT_FALSE(exists);
    EXPECT_EQ(exists.error().code, EEXIST);
    EXPECT_EQ(exists.error().description, "File exists");
}

TEST_F(WorkerTaskRunnerTest, DescriptorHandedBackIsOpenedWithTheUsersRights) {
    testing::TempRoot root;
    ::chmod(root.path().c_str(), 0755);
    const fs::path open = root.path() / "open";
    const fs::path closed = root.path() / "closed";
    std::ofstream(open) << "for everyone";
    std::ofstream(closed) << "root only";
    ::chmod(open.c_str(), 0644);
    ::chmod(closed.c_str(), 0600);

    auto opened = probe_.perform("nobody", UserTask{"open", open.string(), -1, true}, {});
    ASSERT_TRUE(opened) << opened.error().description;
    char text[32] = {};
    ASSERT_GE(opened.value().descriptor.get(), 0);
    EXPECT_EQ(::read(opened.value().descriptor.get(), text, sizeof text - 1), 12);
    EXPECT_STREQ(text, "for everyone");

    const auto refused = probe_.perform("nobody", UserTask{"open", closed.string(), -1, true}, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EACCES);
    EXPECT_EQ(refused.error().description, "Permission denied");
}

std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

TEST_F(WorkerTaskRunnerTest, AnythingButOneFileOpenForReadingHandedBackIsRefusedAndClosed) {
    testing::TempRoot root;
    ::chmod(root.path().c_str(), 0755);
    const fs::path rootOnly = root.path() / "root-only";
    const fs::path shared = root.path() / "shared";
    std::ofstream(rootOnly) << "root's secret";
    std::ofstream(shared) << "anyone's";
    ::chmod(rootOnly.c_str(), 0600);
    ::chmod(shared.c_str(), 0666);
    const struct {
        const char* task;
        const fs::path& file;
        int code;
    } cases[] = {
        // A user may name any file by O_PATH that they may not read.
        {"open-path", rootOnly, EPERM},
        {"open-write", shared, EPERM},
        {"open-two", shared, EPROTO},
        {"open-twice", shared, EPROTO},
    };
    // A file handed back that was not asked for never reaches this process.
    const auto unasked = probe_.perform("nobody", UserTask{"open", shared.string()}, {});
    ASSERT_TRUE(unasked) << unasked.error().description;
    EXPECT_EQ(unasked.value().descriptor.get(), -1);

    const std::size_t before = openDescriptors();
    for (int round = 0; round < 25; ++round) {
        for (const auto& each : cases) {
            SCOPED_TRACE(each.task);
            const auto reply =
                probe_.perform("nobody", UserTask{each.task, each.file.string(), -1, true}, {});
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error().code, each.code) << reply.error().description;
        }
    }
    EXPECT_EQ(openDescriptors(), before);
}

// The process whose command line is `program` and `task`, waited for as it starts; -1 when none
// came within the task time limit.
pid_t processRunning(const fs::path& program, const std::string& task) {
    const std::string wanted = program.string() + '\0' + task + '\0';
    const auto deadline = std::chrono::steady_clock::now() + kTaskTime;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            std::ifstream file(entry.path() / "cmdline", std::ios::binary);
            const std::string line((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
            if (line == wanted) {
                return static_cast<pid_t>(std::stol(name));
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

// What a process of user 65534 achieves against `target`: bit 1 when it could trace it, bit 2 when
// it could take its standard output (the reply's end) with pidfd_getfd.
int takeOverAsNobody(pid_t target) {
    const pid_t attacker = ::fork();
    if (attacker == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0) {
            ::_exit(100);
        }
        int taken = 0;
        if (::ptrace(PTRACE_ATTACH, target, nullptr, nullptr) == 0) {
            taken |= 1;
        }
        const long process = ::syscall(SYS_pidfd_open, target, 0);
        if (process >= 0 && ::syscall(SYS_pidfd_getfd, process, STDOUT_FILENO, 0) >= 0) {
            taken |= 2;
        }
        ::_exit(taken);
    }
    int status = 0;
    ::waitpid(attacker, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(WorkerTaskRunnerTest, UsersOtherProcessesCannotTakeOverTheRunningWorker) {
    // A process of the same user that may be dumped is open to them: the kernel lets a user trace
    // their own processes here, so what the worker withstands is its own doing.
    const pid_t dumpable = ::fork();
    if (dumpable == 0) {
        if (::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0 &&
            ::prctl(PR_SET_DUMPABLE, 1) == 0) {
            while (true) {
                ::pause();
            }
        }
        ::_exit(1);
    }
    const int takenFromDumpable = takeOverAsNobody(dumpable);
    ::kill(dumpable, SIGKILL);
    ::waitpid(dumpable, nullptr, 0);
    if (takenFromDumpable == 0) {
        GTEST_SKIP() << "This kernel lets no user trace their own processes";
    }
    ASSERT_EQ(takenFromDumpable, 3);

    bool done = false;
    std::thread task([&] { done = probe_.perform("nobody", UserTask{"hang", ""}, {}).ok(); });
    const pid_t worker =
        processRunning(testing::reachableProgram(CORVANE_PROBE_WORKER_PATH), "hang");
    ASSERT_GT(worker, 0);
    EXPECT_EQ(takeOverAsNobody(worker), 0);
    ::kill(worker, SIGKILL);
    task.join();
    EXPECT_FALSE(done);
}

TEST(WorkerProgram, ChangeableWorkerIsRefused) {
    testing::TempRoot root;
    ::chmod(root.path().c_str(), 0755);
    const fs::path folder = root.path() / "MacOS";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    const fs::path worker = folder / kWorkerProgramName;
    fs::copy_file(CORVANE_PROBE_WORKER_PATH, worker);
    const struct {
        const char* change;
        std::function<void()> make;
        std::function<void()> undo;
        const char* refusal;
    } cases[] = {
        {"group-writable", [&] { ::chmod(worker.c_str(), 0731); },
         [&] { ::chmod(worker.c_str(), 0711); }, "may be changed by others than root"},
        {"world-writable", [&] { ::chmod(worker.c_str(), 0713); },
         [&] { ::chmod(worker.c_str(), 0711); }, "may be changed by others than root"},
        {"group-readable", [&] { ::chmod(worker.c_str(), 0751); },
         [&] { ::chmod(worker.c_str(), 0711); }, "may be read by others than root"},
        {"world-readable", [&] { ::chmod(worker.c_str(), 0715); },
         [&] { ::chmod(worker.c_str(), 0711); }, "may be read by others than root"},
        {"someone else's", [&] { ASSERT_EQ(::chown(worker.c_str(), 65534, 65534), 0); },
         [&] { ASSERT_EQ(::chown(worker.c_str(), 0, 0), 0); },
         "may be changed by others than root"},
        {"in a folder others may write", [&] { ::chmod(folder.c_str(), 0777); },
         [&] { ::chmod(folder.c_str(), 0755); }, "may be changed by others than root"},
    };
    ::chmod(worker.c_str(), 0711);
    WorkerTaskRunner runner(worker);
    ASSERT_TRUE(runner.run("nobody", "count", "abc"));
    for (const auto& each : cases) {
        SCOPED_TRACE(each.change);
        each.make();
        const auto reply = runner.run("nobody", "count", "abc");
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().code, EPERM);
        EXPECT_NE(reply.error().description.find(each.refusal), std::string::npos)
            << reply.error().description;
        each.undo();
    }

    const fs::path link = folder / "linked-worker";
    fs::create_symlink(worker, link);
    const auto linked = WorkerTaskRunner(link).run("nobody", "count", "abc");
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().description, link.string() + " is not a regular file");
    const auto missing = WorkerTaskRunner(folder / "none").run("nobody", "count", "abc");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
}

}  // namespace
}  // namespace corvane::asuser
