#include "Corvane_Agent/enrollment/Workspace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

class WorkspaceTest : public ::testing::Test {
  protected:
    WorkspaceTest() {
        const char* path = std::getenv("PATH");
        previousPath_ = path != nullptr ? path : "";
        ::setenv("PATH", (std::string(CORVANE_FIXTURES_BIN) + ":" + previousPath_).c_str(), 1);
    }
    ~WorkspaceTest() override { ::setenv("PATH", previousPath_.c_str(), 1); }

    std::string recordedArguments() const {
        std::ifstream in(root_.path() / "tmp/stubs/xdg-open.args");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    testing::TempRoot root_;
    std::string previousPath_;
    DesktopWorkspace workspace_{std::make_shared<process::SystemProcessRunner>(Clock::system())};
};

TEST_F(WorkspaceTest, AddressAndFileTravelAsOneArgumentEach) {
    const auto address = Url::parse("https://mdm.example/page?id=1&name=R%26D;touch%20x");
    ASSERT_TRUE(address.has_value());
    EXPECT_TRUE(workspace_.openURL(*address));
    EXPECT_TRUE(workspace_.openFile("/tmp/a file; rm -rf x.mobileconfig"));
    EXPECT_EQ(recordedArguments(),
              "https://mdm.example/page?id=1&name=R%26D;touch%20x\n--\n"
              "/tmp/a file; rm -rf x.mobileconfig\n--\n");
}

TEST_F(WorkspaceTest, FailingOrMissingOpenerReportsFalse) {
    root_.writeFile("tmp/stubs/xdg-open.status", "4");
    EXPECT_FALSE(workspace_.openURL(*Url::parse("https://mdm.example/")));

    ::setenv("PATH", (root_.path() / "empty").c_str(), 1);
    EXPECT_FALSE(workspace_.openFile("/tmp/x"));
}

}  // namespace
}  // namespace corvane
