#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "Corvane_Agent/password_rotation/DailyScheduler.h"
#include "Corvane_Agent/shell/ShellNeighbours.h"

// The password rotation the wiring puts in its slot: the daily scheduler is the real one, made at
// the start-up step that creates it and installed as DailyScheduler::shared(); the rest goes to
// `rest`, the stand-in for what is not built yet.
//
// Thread-safety: createDailyScheduler may be called from any thread (mutex_ guards the
// scheduler); the other members are as thread-safe as `rest`.
namespace corvane::shell {

class AgentPasswordRotation : public PasswordRotation {
  public:
    AgentPasswordRotation(std::shared_ptr<PasswordRotation> rest,
                          DailyScheduler::Services schedulerServices)
        : rest_(std::move(rest)), schedulerServices_(std::move(schedulerServices)) {}
    // Drops the shared scheduler when it is this wiring's.
    ~AgentPasswordRotation() override;

    // Makes the scheduler (once), which registers and arms the built-in triggers.
    void createDailyScheduler() override;
    void createLAPSService() override { rest_->createLAPSService(); }
    void loginSuccess(const std::string& userName) override { rest_->loginSuccess(userName); }
    void setUpForUnEnrolledState() override { rest_->setUpForUnEnrolledState(); }
    // The scheduler's missed-trigger pass; nothing before the scheduler is made.
    void onSystemWakeUp() override;

  private:
    const std::shared_ptr<PasswordRotation> rest_;
    const DailyScheduler::Services schedulerServices_;
    std::mutex mutex_;
    std::shared_ptr<DailyScheduler> scheduler_;  // guarded by mutex_
};

}  // namespace corvane::shell
