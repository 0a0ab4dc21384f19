#include "platform/paths/Paths.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

TEST(Paths, FixedPathsResolveUnderTheRootFolder) {
    testing::TempRoot root;
    EXPECT_EQ(paths::resolve("/Library/Application Support/CorvaneVornMac"),
              root.path() / "Library/Application Support/CorvaneVornMac");
    EXPECT_EQ(paths::resolve("~/Library/Preferences"),
              root.path() / paths::homeFolder().relative_path() / "Library/Preferences");
    EXPECT_EQ(paths::resolve("relative/file"), "relative/file");
}

TEST(Paths, WithoutRootFolderPathsAreUnchanged) {
    testing::TempRoot root;
    unsetenv("CORVANE_ROOT");
    EXPECT_EQ(paths::rootFolder(), "/");
    EXPECT_EQ(paths::resolve("/Library/Application Support/CorvaneVornMac"),
              "/Library/Application Support/CorvaneVornMac");
    EXPECT_EQ(paths::resolve("~/Library/Preferences"), paths::homeFolder() / "Library/Preferences");
}

}  // namespace
}  // namespace corvane
