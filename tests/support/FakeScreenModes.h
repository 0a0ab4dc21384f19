#pragma once

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/screen/ScreenModes.h"

// A screen's output with the modes a test gives it; it records every switch asked of it and takes
// only an offered mode, and none at all while `refuse` is set.
namespace corvane::testing {

class FakeScreenModes : public screen::ScreenModes {
  public:
    FakeScreenModes(std::optional<screen::ScreenMode> shown, std::vector<screen::ScreenMode> offers)
        : shown_(shown), offers_(std::move(offers)) {}

    std::optional<screen::ScreenMode> current() override {
        std::lock_guard lock(mutex_);
        return shown_;
    }
    std::vector<screen::ScreenMode> offered() override {
        std::lock_guard lock(mutex_);
        return offers_;
    }
    bool switchTo(screen::ScreenMode mode) override {
        std::lock_guard lock(mutex_);
        switches_.push_back(mode);
        if (refuse_ || std::find(offers_.begin(), offers_.end(), mode) == offers_.end()) {
            return false;
        }
        shown_ = mode;
        return true;
    }

    void setRefuse(bool refuse) {
        std::lock_guard lock(mutex_);
        refuse_ = refuse;
    }
    std::vector<screen::ScreenMode> switches() const {
        std::lock_guard lock(mutex_);
        return switches_;
    }

  private:
    mutable std::mutex mutex_;
    std::optional<screen::ScreenMode> shown_;   // guarded by mutex_
    std::vector<screen::ScreenMode> offers_;    // guarded by mutex_
    std::vector<screen::ScreenMode> switches_;  // guarded by mutex_
    bool refuse_ = false;                       // guarded by mutex_
};

}  // namespace corvane::testing
