#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/syslog/SystemLog.h"

// A system-log sink that keeps every line it is given, for tests that check what reached the
// system log. Safe from any thread.
namespace corvane::testing {

class RecordingSystemLogSink : public systemlog::Sink {
  public:
    void write(systemlog::Priority, std::string_view line) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;  // guarded by mutex_
};

}  // namespace corvane::testing
