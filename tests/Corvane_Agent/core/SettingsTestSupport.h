#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Corvane_Agent/core/AgentConfig.h"
#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/core/PlistStore.h"
#include "platform/defaults/DefaultsLimits.h"
#include "platform/defaults/PlistFile.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/TempRoot.h"

namespace corvane::testing {

// For the life of a test: the agent's own preferences domain installed as the standard one and a
// test stored-data cipher; the ones before come back at its end.
class TestAgentSettings {
  public:
    TestAgentSettings() : previousConfig_(AgentConfig::shared()) {
        AgentConfig config = AgentConfig::defaults();
        config.storedDataKeyMaterial =
            "Test-Key-Materl-and-more-characters-that-only-fill-the-key-material-to-its-size";
        config.cipherIV = "Test-Init-Vector";
        AgentConfig::setShared(config);
        previousDefaults_ = UserDefaults::setStandard(
            std::make_shared<UserDefaults>(std::string(defaults::kStandardDomain)));
    }
    ~TestAgentSettings() {
        UserDefaults::setStandard(previousDefaults_);
        AgentConfig::setShared(previousConfig_);
    }
    TestAgentSettings(const TestAgentSettings&) = delete;
    TestAgentSettings& operator=(const TestAgentSettings&) = delete;

  private:
    AgentConfig previousConfig_;
    std::shared_ptr<UserDefaults> previousDefaults_;
};

// A fresh root folder with the agent's own preferences domain installed as the standard one, a
// test stored-data cipher, and helpers for the bundle's settings plist and the managed file.
// Log lines are recorded.
class SettingsTest : public ::testing::Test {
  protected:
    static constexpr std::string_view kBundle = "Applications/Corvane Agent.app/Contents";

    SettingsTest() { log_ = RecordingLogWriter::install(); }
    ~SettingsTest() override { log_->uninstall(); }

    std::filesystem::path templateFile() const {
        return root_.path() / kBundle / "Resources/com.brimlow.Corvane-Vorn.plist";
    }
    std::filesystem::path workingFolder() const { return root_.path() / kBundle / "MacOS"; }
    std::filesystem::path workingFile() const {
        return workingFolder() / "com.brimlow.Corvane-Vorn.plist";
    }
    std::filesystem::path managedFile() const {
        return root_.path() / "Library/Managed Preferences/com.brimlow.Corvane-Vorn.plist";
    }

    // The bundle as the build lays it out: the template (an empty dictionary unless given) and
    // the executable folder that receives the working file.
    void installBundle(const PlistDictionary& templateContent = {}) const {
        std::filesystem::create_directories(templateFile().parent_path());
        std::filesystem::create_directories(workingFolder());
        EXPECT_TRUE(writePlistFile(templateFile(), PlistValue(templateContent)));
    }
    void writeWorking(const PlistValue& content) const {
        std::filesystem::create_directories(workingFolder());
        EXPECT_TRUE(writePlistFile(workingFile(), content));
    }
    void writeWorkingBytes(const std::string& bytes) const {
        std::filesystem::create_directories(workingFolder());
        std::ofstream(workingFile(), std::ios::binary | std::ios::trunc) << bytes;
    }
    std::optional<PlistDictionary> readWorking() const {
        auto content = readPlistFile(workingFile());
        if (!content || !content->is<PlistDictionary>()) {
            return std::nullopt;
        }
        return *content->getIf<PlistDictionary>();
    }
    std::string workingBytes() const {
        std::ifstream in(workingFile(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    ino_t workingInode() const {
        struct stat status {};
        return ::stat(workingFile().c_str(), &status) == 0 ? status.st_ino : 0;
    }

    // Installs `configuration` as the profile's managed dictionary.
    void writeManaged(const PlistDictionary& configuration) const {
        std::filesystem::create_directories(managedFile().parent_path());
        EXPECT_TRUE(writePlistFile(
            managedFile(), PlistValue(PlistDictionary{
                               {"com.apple.configuration.managed", PlistValue(configuration)}})));
    }

    static UserDefaults& preferences() { return UserDefaults::standard(); }
    static std::string enciphered(std::string_view plain) {
        return EncryptionManager::shared().encryptToBase64(plain).value();
    }
    static std::optional<std::string> deciphered(const PlistValue& stored) {
        const auto* text = stored.getIf<PlistValue::Text>();
        if (text == nullptr) {
            return std::nullopt;
        }
        return EncryptionManager::shared().decryptFromBase64(*text);
    }

    TempRoot root_;
    std::shared_ptr<RecordingLogWriter> log_;

  private:
    TestAgentSettings settings_;
};

}  // namespace corvane::testing
