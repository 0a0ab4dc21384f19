#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "Corvane_Agent/core/CustomerDetailsSources.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/enrollment/DeviceName.h"
#include "platform/notify/NotificationCenter.h"

// Stand-ins shared by the device-name and web-page sheet tests.
namespace corvane::testing {

// Keeps log lines that no test records out of the agent's log files.
class DeviceNameTestsDiscardLog : public ::testing::Environment {
  public:
    void SetUp() override { Logger::shared().installWriter(nullptr); }
};
inline ::testing::Environment* const kDeviceNameTestsDiscardLog =
    ::testing::AddGlobalTestEnvironment(new DeviceNameTestsDiscardLog);

// A serial number source that answers one fixed text.
class FixedSerial : public SerialNumberSource {
  public:
    explicit FixedSerial(std::string serial) : serial_(std::move(serial)) {}
    std::string getSerialNumber() const override { return serial_; }

  private:
    std::string serial_;
};

// Records dismissals; a sheet counts as presented until it is dismissed.
class RecordingSheetPresenter : public SheetPresenter {
  public:
    bool isSheetPresented(std::string_view identifier) const override {
        std::lock_guard lock(mutex_);
        return std::find(dismissed_.begin(), dismissed_.end(), identifier) == dismissed_.end();
    }
    void dismissSheet(std::string_view identifier) override {
        std::lock_guard lock(mutex_);
        dismissed_.emplace_back(identifier);
    }
    std::vector<std::string> dismissed() const {
        std::lock_guard lock(mutex_);
        return dismissed_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> dismissed_;  // guarded by mutex_
};

// Every post of the watched names, in order, from any thread.
class NotificationRecorder {
  public:
    NotificationRecorder(NotificationCenter& center, const std::vector<std::string>& names)
        : center_(center) {
        for (const auto& name : names) {
            tokens_.push_back(center_.addObserver(name, nullptr, [this](const Notification& note) {
                std::lock_guard lock(mutex_);
                posted_.push_back(note.name);
            }));
        }
    }
    ~NotificationRecorder() {
        for (const auto token : tokens_) {
            center_.removeObserver(token);
        }
    }
    std::vector<std::string> posted() const {
        std::lock_guard lock(mutex_);
        return posted_;
    }

  private:
    NotificationCenter& center_;
    std::vector<ObserverToken> tokens_;
    mutable std::mutex mutex_;
    std::vector<std::string> posted_;  // guarded by mutex_
};

// Writes `content` to `path`, creating the folders above it.
inline void writeFixtureFile(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << content;
}

}  // namespace corvane::testing
