#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/defaults/PlistFile.h"
#include "uninstaller/ViewController.h"

// What the uninstaller's tests share: the installed bundle, the preferences it reads and a
// presenter that records what the window was asked to show.
namespace corvane::testing {

inline constexpr std::string_view kUninstallerBundle =
    "Applications/Corvane Agent.app/Contents/uninstall/Uninstall Corvane Agent.app";

// The bundle under `root`: `program` (when given) as its executable, its Info.plist and its
// uninstall script, as the agent's bundle ships them. Returns the program's path.
inline std::filesystem::path installUninstaller(const std::filesystem::path& root,
                                                const std::filesystem::path& program = {}) {
    namespace fs = std::filesystem;
    const fs::path contents = root / kUninstallerBundle / "Contents";
    fs::create_directories(contents / "MacOS");
    fs::create_directories(contents / "Resources");
    const fs::path source = fs::path(CORVANE_SOURCE_DIR) / "uninstaller";
    fs::copy_file(source / "Info.plist", contents / "Info.plist",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(source / "uninstall.sh", contents / "Resources" / "uninstall.sh",
                  fs::copy_options::overwrite_existing);
    const fs::path installed = contents / "MacOS" / "Uninstall Corvane Agent";
    if (!program.empty()) {
        fs::copy_file(program, installed, fs::copy_options::overwrite_existing);
    }
    return installed;
}

// The hash text the settings job stores for "Secret pw" (salt bytes 0 to 15), written out: each
// derivation takes a second under the sanitizers.
inline constexpr const char* kStoredHashOfSecret =
    "pbkdf2-sha256$600000$AAECAwQFBgcICQoLDA0ODw==$V3bHIXl5SIhVKMTsCm02I6LAcjWRf1ezfiF4nVYg2g8=";

// Writes the agent's preferences file with the given entries.
inline void writeAgentPreferences(const std::filesystem::path& file, PlistDictionary entries) {
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(writePlistFile(file, PlistValue(std::move(entries))));
}

class RecordingUninstallerPresenter : public uninstaller::UninstallerPresenter {
  public:
    bool showPasswordSheet(const uninstaller::PasswordAlert& alert) override {
        if (!windowVisible) {
            return false;
        }
        sheets.push_back(alert);
        return true;
    }
    void showAlert(const uninstaller::MessageAlert& alert) override { alerts.push_back(alert); }
    void showFailure(const std::string& why) override { failures.push_back(why); }
    void quit() override { ++quits; }

    bool windowVisible = true;
    std::vector<uninstaller::PasswordAlert> sheets;
    std::vector<uninstaller::MessageAlert> alerts;
    std::vector<std::string> failures;
    int quits = 0;
};

}  // namespace corvane::testing
