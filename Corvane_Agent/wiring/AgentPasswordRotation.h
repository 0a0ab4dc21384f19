#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Corvane_Agent/password_rotation/DailyScheduler.h"
#include "Corvane_Agent/password_rotation/LAPSService.h"
#include "Corvane_Agent/shell/ShellNeighbours.h"

// The password rotation the wiring puts in its slot: the daily scheduler, made at the start-up
// step that creates it and installed as DailyScheduler::shared(), and the password-rotation
// service, started at its own start-up step or at its first use (a login or the unenrolled set-up
// that comes earlier), always after the scheduler.
//
// Thread-safety: every member may be called from any thread; mutex_ guards the scheduler and the
// service, and is never held while the service is made or started.
namespace corvane::wiring {

class AgentPasswordRotation : public shell::PasswordRotation {
  public:
    // `makeService` gives the service to start, once the scheduler exists.
    AgentPasswordRotation(DailyScheduler::Services schedulerServices,
                          std::function<std::shared_ptr<laps::LAPSService>()> makeService)
        : schedulerServices_(std::move(schedulerServices)), makeService_(std::move(makeService)) {}
    // Drops the shared scheduler when it is this wiring's.
    ~AgentPasswordRotation() override;

    // Makes the scheduler (once), which registers and arms the built-in triggers.
    void createDailyScheduler() override;
    void createLAPSService() override { service(); }
    void loginSuccess(const std::string& userName) override { service()->loginSuccess(userName); }
    void setUpForUnEnrolledState() override { service()->setUpForUnEnrolledState(); }
    // The scheduler's missed-trigger pass; nothing before the scheduler is made.
    void onSystemWakeUp() override;

    // The service, made and started by the first call.
    std::shared_ptr<laps::LAPSService> service();

  private:
    void createSchedulerLocked();

    const DailyScheduler::Services schedulerServices_;
    const std::function<std::shared_ptr<laps::LAPSService>()> makeService_;
    std::mutex mutex_;
    std::shared_ptr<DailyScheduler> scheduler_;   // guarded by mutex_
    std::shared_ptr<laps::LAPSService> service_;  // guarded by mutex_
};

}  // namespace corvane::wiring
