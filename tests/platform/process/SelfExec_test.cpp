#include "platform/process/SelfExec.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace corvane::process {
namespace {

constexpr const char* kProbe = "CORVANE_SELF_EXEC_PROBE";

// The side of the program that was started again: says what reached it.
TEST(SelfExec, ProbeOfTheProgramStartedAgain) {
    const char* value = std::getenv(kProbe);
    if (value == nullptr) {
        GTEST_SKIP() << "only run by the start over below";
    }
    std::printf("probe=%s home=%s\n", value, std::getenv("HOME"));
}

TEST(SelfExec, StartsThisProgramAgainWithItsArgumentsAndTheVariablesReplaced) {
    setenv(kProbe, "old", 1);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(ends[1], STDOUT_FILENO);
        ProcSelfExec exec;
        exec.execAgain({"self", "--gtest_filter=SelfExec.ProbeOfTheProgramStartedAgain"},
                       {std::string(kProbe) + "=new", "HOME=/nowhere"});
        _exit(99);
    }
    unsetenv(kProbe);
    close(ends[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) {
        output.append(buffer, static_cast<std::size_t>(got));
    }
    close(ends[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("probe=new home=/nowhere\n"), std::string::npos) << output;
}

TEST(SelfExec, NoProgramIsAnError) {
    EXPECT_EQ(ProcSelfExec().execAgain({}, {"A=b"}).code, EINVAL);
}

}  // namespace
}  // namespace corvane::process
