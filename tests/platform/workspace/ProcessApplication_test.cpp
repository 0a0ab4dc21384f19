#include "platform/workspace/ProcessApplication.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace corvane::workspace {
namespace {

namespace fs = std::filesystem;

TEST(ProcessApplication, NamedByItsProcessAndIdentifiedByItsProgram) {
    std::string ownName;
    std::getline(std::ifstream("/proc/self/comm"), ownName);
    const auto own = applicationOfProcess(::getpid());
    ASSERT_TRUE(own);
    EXPECT_EQ(own->name, ownName);
    EXPECT_EQ(own->executable, fs::read_symlink("/proc/self/exe"));

    // A folder shaped like /proc: a process whose program cannot be read keeps its name; one
    // without a name, or gone, is no application.
    std::string pattern = (fs::temp_directory_path() / "processes-XXXXXX").string();
    const fs::path processes = ::mkdtemp(pattern.data());
    fs::create_directories(processes / "7");
    std::ofstream(processes / "7/comm") << "editor\n";
    fs::create_directories(processes / "8");
    std::ofstream(processes / "8/comm") << "\n";
    const auto unreadable = applicationOfProcess(7, processes);
    ASSERT_TRUE(unreadable);
    EXPECT_EQ(unreadable->name, "editor");
    EXPECT_EQ(unreadable->executable, fs::path());
    EXPECT_FALSE(applicationOfProcess(8, processes));
    EXPECT_FALSE(applicationOfProcess(9, processes));
    fs::remove_all(processes);
}

TEST(ProcessApplication, ShownByItsBundlesNameElseItsProcesssName) {
    std::string pattern = (fs::temp_directory_path() / "bundles-XXXXXX").string();
    const fs::path folder = ::mkdtemp(pattern.data());
    const fs::path contents = folder / "Editor.app/Contents";
    fs::create_directories(contents / "MacOS");
    std::ofstream(contents / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
           "<key>CFBundleName</key><string>Text Editor</string></dict></plist>";
    EXPECT_EQ(localizedNameOf({"editor", contents / "MacOS/editor"}), "Text Editor");
    EXPECT_EQ(localizedNameOf({"editor", folder / "editor"}), "editor");
    EXPECT_EQ(localizedNameOf({"editor", {}}), "editor");
    fs::remove_all(folder);
}

}  // namespace
}  // namespace corvane::workspace
