#pragma once

#include <filesystem>

#include "platform/base/Result.h"
#include "platform/dispatch/Clock.h"

// When the system last started, to whole seconds.
namespace corvane::inventory {

class BootTimeSource {
  public:
    virtual ~BootTimeSource() = default;
    // Fails with the reason when the time cannot be read. Thread-safe.
    virtual Result<Clock::TimePoint> bootTime() const = 0;
};

// The kernel's "btime" line of "<procRoot>/stat" (seconds since the epoch).
class ProcStatBootTime : public BootTimeSource {
  public:
    explicit ProcStatBootTime(std::filesystem::path procRoot) : procRoot_(std::move(procRoot)) {}
    Result<Clock::TimePoint> bootTime() const override;

  private:
    const std::filesystem::path procRoot_;
};

}  // namespace corvane::inventory
