#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Corvane_Agent/core/Utility.h"
#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

TEST(CommandLine, ExecutableCommandNeedsRegularFileWithExecuteBit) {
    testing::TempRoot root;
    const fs::path plain = root.path() / "plain";
    const fs::path ownerOnly = root.path() / "owner-only";
    for (const auto& [path, mode] : {std::pair{plain, 0644}, std::pair{ownerOnly, 0700}}) {
        std::ofstream(path) << "#!/bin/sh\n";
        ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(mode)), 0);
    }
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/usr/bin/env", true},
        {"/usr/bin/env -i x", true},
        {"/usr/bin/env\t-i", true},
        {ownerOnly.string(), true},
        {(root.path() / "missing").string() + " /usr/bin/env", false},
        {" /usr/bin/env", false},
        {"\t/usr/bin/env", false},
        {"", false},
        {plain.string(), false},
        {root.path().string(), false},
        {"/usr/bin/env\n-i", false},
    };
    for (const auto& [command, expected] : cases) {
        EXPECT_EQ(Utility::isExecutableCommand(command), expected) << "[" << command << "]";
    }
}

TEST(CommandLine, RemoveLinesContainingDropsLinesWithAnyFragment) {
    const std::vector<std::string> output = {"Mounting image", "Volume found :  : /Volumes/App",
                                             "file -> /Applications/App.app", "Installed"};
    EXPECT_EQ(
        Utility::removeLinesContaining({output[0], output[1], output[3]}, {"Volume found :  : "}),
        (std::vector<std::string>{"Mounting image", "Installed"}));
    EXPECT_EQ(Utility::removeLinesContaining(output, {"file ->", "Volume found :  : "}),
              (std::vector<std::string>{"Mounting image", "Installed"}));
    EXPECT_EQ(Utility::removeLinesContaining(output, {}), output);
    EXPECT_EQ(Utility::removeLinesContaining(output, {"volume found", "Volume found : : "}),
              output);
}

}  // namespace
}  // namespace corvane
