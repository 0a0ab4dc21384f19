#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Corvane_Agent/core/AgentConfig.h"
#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/core/PlistStore.h"
#include "Corvane_Agent/enrollment/DmiSerialNumber.h"
#include "Corvane_Agent/enrollment/EnrollmentService.h"
#include "Corvane_Agent/enrollment/ProfileCheck.h"
#include "platform/defaults/DefaultsLimits.h"
#include "platform/defaults/PlistFile.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notify/NotificationCenter.h"
#include "tests/Corvane_Agent/helper_client/HelperTestBed.h"
#include "tests/fixtures/FakeManagementServer.h"
#include "tests/platform/profiles/ProfileFixtures.h"
#include "tests/support/Delivered.h"
#include "tests/support/MainLoop.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/StubTools.h"

// A root folder (with the helper tool ready to be installed from it, and its record of profiles),
// the agent's preferences and settings plist, a test cipher, the stub tools first on PATH, a
// loopback management server, a manual clock and recording stand-ins for every neighbour of the
// enrollment service.
namespace corvane::testing {

// Every neighbour call and watched notification, in the order they happened.
class CallLog {
  public:
    void add(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::size_t count(const std::string& call) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), call));
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;  // guarded by mutex_
};

// Stands in for the enrolled services and every clean-up step owned elsewhere. `onCall` (set
// before use) runs with each call's name first, so a test can look at the stores at that moment.
class RecordingNeighbours : public EnrolledServices,
                            public CustomPropertyRunner,
                            public JITSessions,
                            public MailboxCleaner,
                            public LoginPluginCleanup,
                            public ServiceAccountCleanup,
                            public RecoveryKeyRevealFlag,
                            public PasswordRotationCleanup {
  public:
    explicit RecordingNeighbours(CallLog& log) : log_(log) {}

    std::function<void(const std::string&)> onCall;
    std::atomic<bool> jobManagerRunning{false};
    std::atomic<bool> jobAckManagerRunning{false};

    void startHMAC() override { record("startHMAC"); }
    void stopHMAC() override { record("stopHMAC"); }
    void startPollingAfterDelay() override { record("startPollingAfterDelay"); }
    bool isJobManagerRunning() override { return jobManagerRunning.load(); }
    void startJobManagerAndMoveAllInprogressToPending() override { record("startJobManager"); }
    void stopJobManager() override { record("stopJobManager"); }
    bool isJobAckManagerRunning() override { return jobAckManagerRunning.load(); }
    void startJobAckManagerAndMoveAllInprogressToPending() override {
        record("startJobAckManager");
    }
    void stopAckManager() override { record("stopAckManager"); }
    void stopLongPoll() override { record("stopLongPoll"); }
    void stopLongPollTimer() override { record("stopLongPollTimer"); }
    void startScriptRunner() override { record("startScriptRunner"); }
    void stopScriptRunner() override { record("stopScriptRunner"); }
    void endAllJITSessions() override { record("endAllJITSessions"); }
    void cleanMailboxMessagesInTask() override { record("cleanMailboxMessagesInTask"); }
    void clearAADConfiguration() override { record("clearAADConfiguration"); }
    void removeOSLoginConfig() override { record("removeOSLoginConfig"); }
    void deleteServiceAccount() override { record("deleteServiceAccount"); }
    void invalidatePromptTimer() override { record("invalidatePromptTimer"); }
    void setRevealed(bool revealed) override {
        record(revealed ? "setRevealed(true)" : "setRevealed(false)");
    }
    void setUpForUnEnrolledState(std::function<void()> completion) override {
        record("setUpForUnEnrolledState");
        completion();
    }

  private:
    void record(const std::string& call) {
        if (onCall) {
            onCall(call);
        }
        log_.add(call);
    }
    CallLog& log_;
};

class EnrollmentTest : public ::testing::Test {
  protected:
    static constexpr std::string_view kBundle = "Applications/Corvane Agent.app/Contents";
    static constexpr std::string_view kSerial = "C02TEST1234";

    EnrollmentTest() {
        putStubToolsOnPath();
        previousConfig_ = AgentConfig::shared();
        AgentConfig config = AgentConfig::defaults();
        config.storedDataKeyMaterial =
            "Test-Key-Materl-and-more-characters-that-only-fill-the-key-material-to-its-size";
        config.cipherIV = "Test-Init-Vector";
        AgentConfig::setShared(config);
        previousDefaults_ = UserDefaults::setStandard(
            std::make_shared<UserDefaults>(std::string(defaults::kStandardDomain)));
        std::filesystem::create_directories(bed_.root.dataFolder());
        database_ = std::make_unique<CoreDataHelper>(
            bed_.root.dataFolder(), makeStoredDataCipher(EncryptionManager::shared()));
        installBundle();
        bed_.root.writeFile("sys/class/dmi/id/product_serial", std::string(kSerial) + "\n");
        setProfileInstalled(true);
        for (const char* name : {"REFRESH_ServiceAccountStatus", "handleCorvaneJITTab",
                                 "showOrHideUnenrollmentInSettingTab", "refresh"}) {
            notifications_.addObserver(name, nullptr,
                                       [this, name](const Notification&) { calls_.add(name); });
        }
    }
    ~EnrollmentTest() override {
        settle();
        service_.reset();
        database_.reset();
        log_->uninstall();
        UserDefaults::setStandard(previousDefaults_);
        AgentConfig::setShared(previousConfig_);
    }

    // The service with the recording neighbours; `helper` serves the root steps (none: a source
    // that never gives a proxy, so that those steps fail at once).
    EnrollmentService& makeService(HelperProxySource* helper = nullptr) {
        settle();
        EnrollmentService::Collaborators collaborators;
        collaborators.clock = &clock_;
        collaborators.queue = queue_;
        collaborators.notifications = &notifications_;
        collaborators.serialNumber =
            std::make_shared<DmiSerialNumber>(bed_.root.path() / "sys", bed_.root.path() / "none");
        collaborators.post = post_;
        collaborators.helper = helper != nullptr ? helper : &noHelper_;
        collaborators.database = database_.get();
        collaborators.services = neighbours_;
        collaborators.customProperties = neighbours_;
        collaborators.jit = jitSessions_ ? jitSessions_ : neighbours_;
        collaborators.mailbox = neighbours_;
        collaborators.loginPlugin = neighbours_;
        collaborators.serviceAccount = neighbours_;
        collaborators.recoveryKeyReveal = neighbours_;
        collaborators.passwordRotation = neighbours_;
        // The real check, counted; a check may still run on a global queue after the test.
        collaborators.profileInstalled = [checks = profileChecks_] {
            ++*checks;
            return isEnrollmentProfileInstalled();
        };
        service_ = EnrollmentService::create(std::move(collaborators));
        return *service_;
    }

    // Stops the service's timers and waits until no check or reply of it is under way, so that
    // nothing of it runs after the test's neighbours are gone.
    void settle() {
        if (!service_) {
            return;
        }
        service_->stopTimers();
        EXPECT_TRUE(pumpMainUntil(
            [&] {
                queue_->sync([] {});
                return service_.use_count() == 1;
            },
            std::chrono::seconds(30)));
        drain();
    }
    // Runs the service's queue (its ticks and decisions) and the main queue (the status
    // completions) until neither has work.
    void drain() {
        do {
            queue_->sync([] {});
        } while (MainRunLoop::runPending() > 0);
    }

    // The machine's record of profiles: another profile, with or without the enrollment profile.
    void setProfileInstalled(bool installed) {
        profiles::ProfileStore store;
        const auto folder = bed_.root.path() / "profile-files";
        EXPECT_TRUE(installProfile(store, folder, "com.example.wifi", "Office Wi-Fi").ok());
        if (installed) {
            EXPECT_TRUE(installProfile(store, folder, std::string(kEnrollmentProfileIdentifier),
                                       "Corvane Enrollment")
                            .ok());
        } else {
            (void)store.remove(kEnrollmentProfileIdentifier);
        }
    }
    // How many profile checks the service has started so far.
    std::size_t profileChecks() const { return profileChecks_->load(); }

    void storeEnciphered(const std::string& key, const std::string& value) {
        preferences().set(key,
                          PlistValue(EncryptionManager::shared().encryptToBase64(value).value()));
    }
    void storeIdentity(const std::string& serverPath, const std::string& customer = "CUST-1",
                       const std::string& vendor = "VEND-1") {
        storeEnciphered("ServerPath", serverPath);
        storeEnciphered("custemerID", customer);
        storeEnciphered("vendorID", vendor);
    }
    static std::optional<std::string> decipheredPreference(const std::string& key) {
        const auto stored = preferences().string(key);
        if (!stored) {
            return std::nullopt;
        }
        return EncryptionManager::shared().decryptFromBase64(*stored);
    }

    std::filesystem::path settingsPlist() const {
        return bed_.root.path() / kBundle / "MacOS/com.brimlow.Corvane-Vorn.plist";
    }
    std::optional<PlistDictionary> readSettingsPlist() const {
        auto content = readPlistFile(settingsPlist());
        if (!content || !content->is<PlistDictionary>()) {
            return std::nullopt;
        }
        return *content->getIf<PlistDictionary>();
    }
    void writeManaged(const PlistDictionary& configuration) const {
        const auto file =
            bed_.root.path() / "Library/Managed Preferences/com.brimlow.Corvane-Vorn.plist";
        std::filesystem::create_directories(file.parent_path());
        EXPECT_TRUE(
            writePlistFile(file, PlistValue(PlistDictionary{{"com.apple.configuration.managed",
                                                             PlistValue(configuration)}})));
        preferences().synchronize();
    }

    // Runs the status check from the test thread (the main thread while it pumps) and waits for
    // its completion, which arrives on the service's own queue.
    std::optional<std::optional<bool>> checkStatus() {
        auto outcome = std::make_shared<Delivered<std::optional<bool>>>();
        service_->enrolledStatus(
            true, [outcome](std::optional<bool> enrolled) { outcome->set(enrolled); });
        pumpMainUntil([&] { return outcome->peek().has_value(); }, std::chrono::seconds(30));
        return outcome->peek();
    }

    static UserDefaults& preferences() { return UserDefaults::standard(); }

    HelperTestBed bed_;
    ManualClock& clock_ = bed_.clock;
    FakeManagementServer server_;
    NotificationCenter notifications_;
    std::shared_ptr<DispatchQueue> queue_ = DispatchQueue::serial("test.enrollment");
    CallLog calls_;
    std::shared_ptr<RecordingNeighbours> neighbours_ =
        std::make_shared<RecordingNeighbours>(calls_);
    std::unique_ptr<CoreDataHelper> database_;
    // The sessions unenrollment ends; none: the recording neighbours.
    std::shared_ptr<JITSessions> jitSessions_;
    CountingProxySource noHelper_;
    DeviceServicePost post_;
    std::shared_ptr<EnrollmentService> service_;
    std::shared_ptr<std::atomic<std::size_t>> profileChecks_ =
        std::make_shared<std::atomic<std::size_t>>(0);
    std::shared_ptr<RecordingLogWriter> log_ = RecordingLogWriter::install();

  private:
    void installBundle() const {
        const auto templateFile =
            bed_.root.path() / kBundle / "Resources/com.brimlow.Corvane-Vorn.plist";
        std::filesystem::create_directories(templateFile.parent_path());
        std::filesystem::create_directories(bed_.root.path() / kBundle / "MacOS");
        EXPECT_TRUE(writePlistFile(templateFile, PlistValue(PlistDictionary{})));
    }

    AgentConfig previousConfig_;
    std::shared_ptr<UserDefaults> previousDefaults_;
};

}  // namespace corvane::testing
