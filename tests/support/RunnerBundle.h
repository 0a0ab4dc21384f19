#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

// Installs the remote-support runner under a test's root folder the way the agent's bundle holds
// it: the program, an Info plist with its bundle identifier and the engine it starts (a copy of
// `engine`). Returns the installed program's path.
namespace corvane::testing {

inline constexpr const char* kRunnerBundle =
    "Applications/Corvane Agent.app/Contents/remote/Corvane Remote Support.app";
inline constexpr const char* kRunnerBundleIdentifier = "com.brimlow.Corvane-Vorn.RemoteSupport";

inline std::filesystem::path installRunnerBundle(const std::filesystem::path& root,
                                                 const std::filesystem::path& program,
                                                 const std::filesystem::path& engine) {
    namespace fs = std::filesystem;
    const fs::path contents = root / kRunnerBundle / "Contents";
    fs::create_directories(contents / "MacOS");
    const fs::path installed = contents / "MacOS" / "Corvane Remote Support";
    fs::copy_file(program, installed, fs::copy_options::overwrite_existing);
    fs::copy_file(engine, contents / "MacOS" / "engine", fs::copy_options::overwrite_existing);
    std::ofstream(contents / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<plist version=\"1.0\"><dict>\n"
           "<key>CFBundleIdentifier</key><string>"
        << kRunnerBundleIdentifier
        << "</string>\n"
           "<key>CFBundleName</key><string>Corvane Remote Support</string>\n"
           "<key>CorvaneEngineExecutable</key><string>engine</string>\n"
           "</dict></plist>\n";
    // The runner runs as the console user, who must reach it.
    for (fs::path folder = contents.parent_path(); folder != root.parent_path() && folder != root;
         folder = folder.parent_path()) {
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    }
    EXPECT_TRUE(fs::exists(installed));
    return installed;
}

}  // namespace corvane::testing
