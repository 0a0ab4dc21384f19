#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "Corvane_Agent/enrollment/Workspace.h"

namespace corvane::testing {

// Keeps every address and file it was asked to open, from any thread, and opens nothing.
class RecordingWorkspace : public Workspace {
  public:
    bool openURL(const Url& url) override {
        std::lock_guard lock(mutex_);
        opened_.push_back(url.absoluteString());
        return true;
    }
    bool openFile(const std::filesystem::path& path) override {
        std::lock_guard lock(mutex_);
        opened_.push_back(path.string());
        return true;
    }
    std::vector<std::string> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;  // guarded by mutex_
};

}  // namespace corvane::testing
