#pragma once

#include <memory>
#include <string>
#include <utility>

#include "Corvane_Agent/shell/ShellNeighbours.h"
#include "tests/Corvane_Agent/shell/StandInCalls.h"

// The just-in-time slot for shell test beds that follow the shell's calls rather than the service:
// every call is only recorded in the stand-ins' trace, under the name of the service member it
// stands for.
namespace corvane::testing {

class RecordingJustInTimeAccess : public shell::JustInTimeAccess {
  public:
    explicit RecordingJustInTimeAccess(std::shared_ptr<shell::StandInCalls> calls)
        : calls_(std::move(calls)) {}
    void createJITService() override { calls_->record("JITService::shared"); }
    void cancelTimersOnSleep() override { calls_->record("JITService::cancelTimersOnSleep"); }
    void cancelDisconnectionCountdown() override {
        calls_->record("JITService::cancelDisconnectionCountdown");
    }
    void resumeJitRequestsInBackground(const std::string& eventName) override {
        calls_->record("JITService::resumeJitRequestsInBackground " + eventName);
    }

  private:
    const std::shared_ptr<shell::StandInCalls> calls_;
};

}  // namespace corvane::testing
