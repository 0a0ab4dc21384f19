#pragma once

#include <memory>
#include <string>
#include <utility>

#include "Corvane_Agent/shell/ShellNeighbours.h"
#include "tests/Corvane_Agent/shell/StandInCalls.h"

// The password-rotation slot for shell test beds without a database: every call is only recorded
// in the stand-ins' trace, under the name of the service member it stands for.
namespace corvane::testing {

class RecordingPasswordRotation : public shell::PasswordRotation {
  public:
    explicit RecordingPasswordRotation(std::shared_ptr<shell::StandInCalls> calls)
        : calls_(std::move(calls)) {}
    void createDailyScheduler() override { calls_->record("DailyScheduler::shared"); }
    void createLAPSService() override { calls_->record("LAPSService::shared"); }
    void loginSuccess(const std::string& userName) override {
        calls_->record("LAPSService::loginSuccess " + userName);
    }
    void setUpForUnEnrolledState() override {
        calls_->record("LAPSService::setUpForUnEnrolledState");
    }
    void onSystemWakeUp() override { calls_->record("DailyScheduler::onSystemWakeUp"); }

  private:
    const std::shared_ptr<shell::StandInCalls> calls_;
};

}  // namespace corvane::testing
