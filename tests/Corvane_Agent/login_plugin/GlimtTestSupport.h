#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/login_plugin/GlimtData.h"
#include "tests/Corvane_Agent/core/SettingsTestSupport.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/TempRoot.h"

// A profile store over a temporary folder, a file writer that can fail, and neighbours that
// record what the store asks of them.
namespace corvane::testing {

// Writes by a temporary name and a rename, as the helper tool does.
class FolderProfileWriter : public login::ProfileFileWriter {
  public:
    explicit FolderProfileWriter(std::filesystem::path folder) : folder_(std::move(folder)) {}

    Result<bool> prepareFolder() override {
        std::filesystem::create_directories(folder_);
        std::filesystem::permissions(folder_, std::filesystem::perms(0755));
        return true;
    }
    Result<std::string> writeProfile(const std::vector<unsigned char>& bytes) override {
        std::lock_guard lock(mutex_);
        ++writes_;
        if (failWrites_) {
            return Error{"Test", 1, "disk full"};
        }
        std::filesystem::create_directories(folder_);
        const auto path = folder_ / login::GlimtData::kProfileFileName;
        const auto temporary = folder_ / ".profile.new";
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        }
        std::filesystem::rename(temporary, path);
        return path.string();
    }

    int writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }
    void setFailWrites(bool fail) {
        std::lock_guard lock(mutex_);
        failWrites_ = fail;
    }

  private:
    const std::filesystem::path folder_;
    mutable std::mutex mutex_;
    int writes_ = 0;           // guarded by mutex_
    bool failWrites_ = false;  // guarded by mutex_
};

class RecordingGlimtNeighbours : public login::GlimtNeighbours {
  public:
    std::string consoleUser() override {
        std::lock_guard lock(mutex_);
        return consoleUser_;
    }
    void loadServiceAccountStatus(
        std::function<void(std::optional<std::string>)> completion) override {
        record("loadServiceAccountStatus");
        completion(status());
    }
    void readServiceAccountPassword(
        std::function<void(std::optional<std::string>)> completion) override {
        record("readServiceAccountPassword");
        std::optional<std::string> password;
        {
            std::lock_guard lock(mutex_);
            password = password_;
        }
        completion(password);
    }
    void needToDoCACheckForThis(const std::string& accountName,
                                std::function<void(bool)> completion) override {
        record("needToDoCACheckForThis " + accountName);
        bool needed = false;
        {
            std::lock_guard lock(mutex_);
            needed = caNeeded_;
        }
        completion(needed);
    }
    void setupOSConfiguration(bool enable, int retryCount) override {
        record(std::string("setupOSConfiguration ") + (enable ? "true " : "false ") +
               std::to_string(retryCount));
    }
    void setHostNameConfig(const login::HostNameConfig& config) override {
        record("setHostNameConfig " + config.customHostnameConfiguration.value_or("<none>") + " " +
               std::to_string(config.hostnameLength.value_or(-1)) +
               (config.enableHostname ? " true" : " false"));
    }
    void setUpdateHostNameUsingOSLoginProfile(bool update) override {
        record(std::string("setUpdateHostNameUsingOSLoginProfile ") + (update ? "true" : "false"));
    }
    void getS3BaseURLtoDownloadFile(const std::string& storagePath, const std::string& imageName,
                                    const std::string& folderName) override {
        record("getS3BaseURLtoDownloadFile " + storagePath + " " + imageName + " " + folderName);
    }

    void setConsoleUser(std::string user) {
        std::lock_guard lock(mutex_);
        consoleUser_ = std::move(user);
    }
    void setServiceAccount(std::optional<std::string> status, std::optional<std::string> password) {
        std::lock_guard lock(mutex_);
        status_ = std::move(status);
        password_ = std::move(password);
    }
    void setCANeeded(bool needed) {
        std::lock_guard lock(mutex_);
        caNeeded_ = needed;
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void clearCalls() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

  private:
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::optional<std::string> status() const {
        std::lock_guard lock(mutex_);
        return status_;
    }

    mutable std::mutex mutex_;
    std::string consoleUser_;              // guarded by mutex_
    std::optional<std::string> status_;    // guarded by mutex_
    std::optional<std::string> password_;  // guarded by mutex_
    bool caNeeded_ = false;                // guarded by mutex_
    std::vector<std::string> calls_;       // guarded by mutex_
};

// A fresh root, the agent's preferences and a test cipher, recorded log lines and a store over
// "Glimt" in the root's data folder (not started).
class GlimtStoreTest : public ::testing::Test {
  protected:
    GlimtStoreTest() : log_(RecordingLogWriter::install()) { glimt_ = makeStore(false); }
    ~GlimtStoreTest() override { log_->uninstall(); }

    std::shared_ptr<login::GlimtData> makeStore(bool debugMode) {
        login::GlimtData::Collaborators collaborators;
        collaborators.folderPath = folder().string();
        collaborators.writer = writer_;
        collaborators.neighbours = neighbours_;
        collaborators.debugMode = debugMode;
        return std::make_shared<login::GlimtData>(std::move(collaborators));
    }

    std::filesystem::path folder() const { return root_.dataFolder() / "Glimt"; }
    std::filesystem::path profileFile() const { return folder() / "GlimtLogin.vornprofile"; }
    std::string fileBytes() const {
        std::ifstream in(profileFile(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    void writeFileBytes(const std::string& bytes) const {
        std::filesystem::create_directories(folder());
        std::ofstream(profileFile(), std::ios::binary) << bytes;
    }
    // The stored profile as the store reads it back.
    login::ProfileData stored() { return *glimt_->loadProfileData(); }
    bool logged(const std::string& line) const { return log_->has(LogLevel::INFO, line); }
    bool loggedStart(const std::string& start) const {
        for (const auto& entry : log_->entries()) {
            if (entry.message.rfind(start, 0) == 0) {
                return true;
            }
        }
        return false;
    }

    TempRoot root_;
    TestAgentSettings settings_;
    std::shared_ptr<RecordingLogWriter> log_;
    std::shared_ptr<FolderProfileWriter> writer_ = std::make_shared<FolderProfileWriter>(folder());
    std::shared_ptr<RecordingGlimtNeighbours> neighbours_ =
        std::make_shared<RecordingGlimtNeighbours>();
    std::shared_ptr<login::GlimtData> glimt_;
};

}  // namespace corvane::testing
