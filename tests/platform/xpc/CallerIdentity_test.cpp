#include "platform/xpc/CallerIdentity.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/TempRoot.h"

namespace corvane::xpc {
namespace {

TEST(CallerIdentity, KernelNamesTheProcessAtTheOtherEnd) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    auto caller = identifyCaller(ends[0]);
    ::close(ends[0]);
    ::close(ends[1]);
    ASSERT_TRUE(caller.ok()) << caller.error().description;
    EXPECT_EQ(caller.value().pid, ::getpid());
    EXPECT_EQ(caller.value().executablePath, std::filesystem::read_symlink("/proc/self/exe"));
    EXPECT_EQ(caller.value().sha256, fileSha256("/proc/self/exe").value());
}

TEST(CallerIdentity, NotASocketIsAnError) {
    testing::TempRoot root;
    root.writeFile("file", "x");
    const int fd = ::open((root.path() / "file").c_str(), O_RDONLY | O_CLOEXEC);
    auto caller = identifyCaller(fd);
    ::close(fd);
    EXPECT_FALSE(caller.ok());
}

TEST(CallerIdentity, FileDigestIsSha256InLowerCaseHex) {
    testing::TempRoot root;
    root.writeFile("abc", "abc");
    EXPECT_EQ(fileSha256(root.path() / "abc").value(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_FALSE(fileSha256(root.path() / "missing").ok());
}

TEST(CallerIdentity, RequirementNeedsThePathAndTheDigest) {
    const CallerIdentity caller{42, 0, 0, "/opt/agent/bin/agent", std::string(64, 'a')};
    struct Case {
        Requirement requirement;
        bool met;
        const char* reason;
    };
    const Case cases[] = {
        {{"/opt/agent/bin/agent", std::string(64, 'a')}, true, ""},
        {{"/opt/agent/bin/agent", std::string(64, 'A')}, true, ""},
        {{"/opt/other/agent", std::string(64, 'a')},
         false,
         "The caller runs /opt/agent/bin/agent, not /opt/other/agent"},
        {{"/opt/agent/bin/agent", std::string(64, 'b')},
         false,
         "The SHA-256 digest of /opt/agent/bin/agent is "},
    };
    for (const auto& testCase : cases) {
        const auto unmet = unmetRequirement(caller, testCase.requirement);
        EXPECT_EQ(!unmet.has_value(), testCase.met) << testCase.requirement.executablePath;
        if (unmet) {
            EXPECT_EQ(unmet->rfind(testCase.reason, 0), 0u) << *unmet;
        }
    }
}

}  // namespace
}  // namespace corvane::xpc
