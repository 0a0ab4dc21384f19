#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Corvane_Agent/shell/AgentDeps.h"
#include "Corvane_Agent/shell/AppDelegate.h"
#include "Corvane_Agent/shell/StandIns.h"
#include "platform/ui/Application.h"
#include "tests/Corvane_Agent/enrollment/EnrollmentTestSupport.h"

// The application delegate on its own wiring: the enrollment service of the enrollment tests (a
// loopback server, the `profiles` stub, a manual clock), the logging stand-ins, the recording
// application and a recording job engine. The log is the trace of a run.
namespace corvane::testing {

class RecordingJobQueues : public shell::JobQueues {
  public:
    bool isJobManagerRunning() override { return false; }
    void startJobManagerAndMoveAllInprogressToPending() override { add("startJobManager"); }
    bool isJobAckManagerRunning() override { return false; }
    void startJobAckManagerAndMoveAllInprogressToPending() override { add("startJobAckManager"); }
    void getNextJobQueue(std::function<void()> completion) override {
        add("getNextJobQueue");
        completion();
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    void add(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;  // guarded by mutex_
};

class ShellTest : public EnrollmentTest {
  protected:
    ShellTest() {
        makeService();
        deps_.setClock(clock_);
        deps_.setNotifications(notifications_);
        deps_.setEnrollment(service_);
        deps_.setJobQueues(jobs_);
        deps_.setApplication(application_);
        deps_.setLoginPlugin(loginPlugin_);
        deps_.setHmacStatus([](std::function<void(bool)> completion) {
            DispatchQueue::main().async([completion] { completion(false); });
        });
        deps_.setSaveDatabase([this] { standIns().record("CoreDataHelper::saveContext"); });
        deps_.setMachineName([] { return std::string("x86_64"); });
    }
    ~ShellTest() override {
        delegate_.reset();
        pumpMainUntilIdle();
    }

    AppDelegate& delegate() {
        if (!delegate_) {
            delegate_ = AppDelegate::make(deps_, [this] { terminated_ = true; });
        }
        return *delegate_;
    }
    shell::StandInCalls& standIns() { return deps_.standInCalls(); }
    std::size_t standInCount(const std::string& call) {
        const auto calls = standIns().calls();
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
    }
    // The log's messages from `from` on.
    std::vector<std::string> messages(std::size_t from = 0) const {
        std::vector<std::string> lines;
        const auto entries = log_->entries();
        for (auto i = from; i < entries.size(); ++i) {
            lines.push_back(entries[i].message);
        }
        return lines;
    }
    // Where `line` first appears in the log, or -1.
    long positionOf(const std::string& line) const {
        const auto lines = messages();
        const auto it = std::find(lines.begin(), lines.end(), line);
        return it == lines.end() ? -1 : static_cast<long>(it - lines.begin());
    }
    // The system's record of profiles with the enrollment profile's address, under the root.
    void writeProfileRecord(const std::string& serverURL) const {
        bed_.root.writeFile(
            "var/log/profiledata.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            "<key>_computerlevel</key><array><dict>"
            "<key>ProfileIdentifier</key><string>com.brimlow.marrowbyios</string>"
            "<key>ProfileItems</key><array><dict><key>PayloadContent</key><dict>"
            "<key>ServerURL</key><string>" +
                serverURL + "</string></dict></dict></array></dict></array></dict></plist>\n");
    }

    AgentDeps deps_;
    std::shared_ptr<RecordingJobQueues> jobs_ = std::make_shared<RecordingJobQueues>();
    std::shared_ptr<ui::RecordingApplication> application_ =
        std::make_shared<ui::RecordingApplication>([](const std::string& line) { LOG_INFO(line); });
    std::shared_ptr<shell::StandInLoginPlugin> loginPlugin_ =
        std::make_shared<shell::StandInLoginPlugin>(
            std::shared_ptr<shell::StandInCalls>(std::shared_ptr<void>(), &deps_.standInCalls()));
    std::shared_ptr<AppDelegate> delegate_;
    std::atomic<bool> terminated_{false};
};

}  // namespace corvane::testing
