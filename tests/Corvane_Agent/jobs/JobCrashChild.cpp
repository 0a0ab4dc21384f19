// The job runner, acknowledgement handler and acknowledgement queue of one agent process, on a
// clock that runs a hundred times faster than real time, against the server given. Each job is
// acknowledged after a short random delay. Runs until killed.
//
// Usage: JobCrashChild <data folder> <server path> <seed>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <random>
#include <vector>

#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/jobs/JobAckHandler.h"
#include "Corvane_Agent/jobs/JobAckManager.h"
#include "Corvane_Agent/jobs/JobAckTransport.h"
#include "Corvane_Agent/jobs/JobDispatcher.h"
#include "Corvane_Agent/jobs/JobManager.h"
#include "Corvane_Agent/server/HMACService.h"
#include "Corvane_Agent/server/MDMService.h"
#include "platform/dispatch/DispatchTimer.h"
#include "tests/Corvane_Agent/jobs/JobCrashSupport.h"
#include "tests/Corvane_Agent/server/ServerTestSupport.h"

namespace corvane::testing {
namespace {

constexpr int kSpeedUp = 100;

class FastClock : public Clock {
  public:
    TimePoint now() const override { return toVirtual(base_.now()); }
    void sleepFor(Duration duration) override { base_.sleepFor(duration / kSpeedUp); }
    TimerId callAt(TimePoint when, std::function<void()> fire) override {
        return base_.callAt(realStart_ + (when - virtualStart_) / kSpeedUp, std::move(fire));
    }
    void cancel(TimerId id) override { base_.cancel(id); }

  private:
    TimePoint toVirtual(TimePoint real) const {
        return virtualStart_ + (real - realStart_) * kSpeedUp;
    }
    SystemClock base_;
    const TimePoint realStart_ = base_.now();
    const TimePoint virtualStart_ = realStart_;
};

class DelayedAckDispatcher : public JobDispatcher {
  public:
    DelayedAckDispatcher(Clock& realClock, JobAckHandler& handler, unsigned seed)
        : clock_(realClock), handler_(handler), random_(seed) {}

    void processStaticJob(const pugi::xml_document& document) override {
        const std::string jobId = document.child("Response").child("JobID").text().as_string();
        const std::string rowId = document.child("Response").child("JobQueueID").text().as_string();
        std::lock_guard lock(mutex_);
        const auto delay = std::chrono::milliseconds(random_() % 20);
        timers_.push_back(
            DispatchTimer::oneShot(clock_, DispatchQueue::global(), delay, [this, jobId, rowId] {
                handler_.scheduleJobAckToDeviceService(rowId, jobId, true, "done", std::nullopt,
                                                       std::nullopt);
            }));
    }

  private:
    Clock& clock_;
    JobAckHandler& handler_;
    std::mutex mutex_;
    std::mt19937 random_;                                 // guarded by mutex_
    std::vector<std::shared_ptr<DispatchTimer>> timers_;  // guarded by mutex_
};

int runChild(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: JobCrashChild <data folder> <server path> <seed>\n";
        return 2;
    }
    const std::filesystem::path dataFolder = argv[1];
    const std::string serverPath = argv[2];
    const auto seed = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));

    static const EncryptionManager cipher(kCrashKeyMaterial, kCrashIV);
    static CoreDataHelper database(dataFolder, makeStoredDataCipher(cipher));
    static FastClock clock;
    static SystemClock realClock;
    static FakeSettings settings;
    settings.set(EncryptedSettingKey::serverPath, serverPath);
    settings.set(EncryptedSettingKey::deviceId, "DEV-CRASH");
    settings.set(EncryptedSettingKey::custemerID, "CUST-CRASH");
    static HMACService hmac(
        std::make_shared<FakeKeychain>(),
        [](const std::string&, const std::string&, HMACService::HandshakeCompletion) {});
    static MDMService mdm(hmac, http::Session::shared(), settings.reader(),
                          UuidSource::seeded(seed), clock);
    static MDMServiceAckTransport transport(mdm);
    static NotificationCenter notifications;
    static std::shared_ptr<JobManager> manager;
    static JobAckHandler handler(database, transport, settings.reader(), clock, [] {
        if (auto current = std::atomic_load(&manager)) {
            current->processJobsInOrder();
        }
    });
    static DelayedAckDispatcher dispatcher(realClock, handler, seed);
    std::atomic_store(&manager,
                      JobManager::create(JobManager::Collaborators{
                          database, cipher, dispatcher, handler, settings.reader(),
                          [] { return std::optional<std::int64_t>(); }, clock, notifications}));
    auto ackManager = JobAckManager::create(
        JobAckManager::Collaborators{database, transport, clock, notifications});
    manager->startJobManagerAndMoveAllInprogressToPending();
    ackManager->startJobAckManagerAndMoveAllInprogressToPending();
    std::cout << "ready" << std::endl;
    for (;;) {
        ::pause();
    }
}

}  // namespace
}  // namespace corvane::testing

int main(int argc, char** argv) {
    return corvane::testing::runChild(argc, argv);
}
