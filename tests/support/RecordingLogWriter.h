#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Corvane_Agent/core/Logger.h"

namespace corvane::testing {

// Installs itself as the log destination for its lifetime and keeps every entry.
class RecordingLogWriter : public LogWriter,
                           public std::enable_shared_from_this<RecordingLogWriter> {
  public:
    static std::shared_ptr<RecordingLogWriter> install() {
        auto recorder = std::shared_ptr<RecordingLogWriter>(new RecordingLogWriter);
        recorder->previous_ = Logger::shared().installWriter(recorder);
        return recorder;
    }
    ~RecordingLogWriter() override = default;
    void uninstall() { Logger::shared().installWriter(previous_); }

    void write(const LogEntry& entry) override {
        std::lock_guard lock(mutex_);
        entries_.push_back(entry);
    }
    std::vector<LogEntry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }
    // True when some entry of `level` has exactly `message`.
    bool has(LogLevel level, const std::string& message) const {
        std::lock_guard lock(mutex_);
        for (const auto& entry : entries_) {
            if (entry.level == level && entry.message == message) {
                return true;
            }
        }
        return false;
    }
    // True when some entry's message contains `fragment`.
    bool contains(const std::string& fragment) const {
        std::lock_guard lock(mutex_);
        for (const auto& entry : entries_) {
            if (entry.message.find(fragment) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

  private:
    RecordingLogWriter() = default;
    mutable std::mutex mutex_;
    std::vector<LogEntry> entries_;  // guarded by mutex_
    std::shared_ptr<LogWriter> previous_;
};

}  // namespace corvane::testing
