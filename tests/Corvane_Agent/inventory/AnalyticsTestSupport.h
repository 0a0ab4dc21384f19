#pragma once

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/core/AgentConfig.h"
#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/core/DateUtil.h"
#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/inventory/AnalyticsHelper.h"
#include "platform/defaults/DefaultsLimits.h"
#include "platform/defaults/PlistFile.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/Corvane_Agent/core/RootStepsTestSupport.h"
#include "tests/Corvane_Agent/core/SettingsTestSupport.h"
#include "tests/support/LockedList.h"
#include "tests/support/MainLoop.h"

// The analytics helper over a real database file, the real helper tool with the maintenance
// script stubs, a manual clock in a pinned zone (Berlin), fresh preferences with the settings
// plist's bundle, a recording remote-support fake and a post that records each request and
// answers from a list (then with an empty reply).
namespace corvane::testing {

class RecordingRemoteSessionEnder : public inventory::RemoteSessionEnder {
  public:
    void endNextGenRemoteSession(bool terminateApp) override { calls_.push(terminateApp); }
    std::vector<bool> calls() const { return calls_.all(); }

  private:
    LockedList<bool> calls_;
};

class AnalyticsTest : public RootStepsTest {
  protected:
    static constexpr std::string_view kBundle = "Applications/Corvane Agent.app/Contents";

    AnalyticsTest() {
        const auto templateFile = bed_.root.path() / kBundle / "Resources" / kPlistName;
        std::filesystem::create_directories(templateFile.parent_path());
        std::filesystem::create_directories(bed_.root.path() / kBundle / "MacOS");
        EXPECT_TRUE(writePlistFile(templateFile, PlistValue(PlistDictionary{})));
        setNow("2024-03-05T13:05:00Z");  // 14:05 in Berlin
        analytics_ = std::make_unique<inventory::AnalyticsHelper>(neighbours());
    }
    ~AnalyticsTest() override {
        sessionQueue_->sync([] {});
        reportQueue_->sync([] {});
        pumpMainUntilIdle();
        settleDatabase();
        analytics_.reset();
        database_.reset();
    }

    inventory::AnalyticsHelper::Neighbours neighbours() {
        inventory::AnalyticsHelper::Neighbours n;
        n.database = database_.get();
        n.dates = std::shared_ptr<const DateUtil>(std::shared_ptr<void>(), &dates_);
        n.cipher = &EncryptionManager::shared();
        n.helper = &bed_.remote;
        n.loginLogoutScript = launchhd() / "SystemLoginLogoutInfo.sh";
        n.userName = [] { return std::string("student"); };
        n.remoteSupport = nextGen_;
        n.frontmostApplication = [this] { return frontmost_; };
        n.deviceId = [] { return std::string("D1"); };
        n.customerId = [] { return std::string("C1"); };
        n.sessionQueue = sessionQueue_.get();
        n.reportQueue = reportQueue_.get();
        n.post = [this](const std::string&, const std::string& body, const std::string&,
                        std::function<void(Result<std::string>)> completion) {
            std::string reply;
            {
                std::lock_guard lock(postMutex_);
                bodies_.push_back(body);
                if (!replies_.empty()) {
                    reply = replies_.front();
                    replies_.erase(replies_.begin());
                }
            }
            completion(reply);
        };
        return n;
    }

    // `iso` in UTC, as "2024-03-05T13:05:00Z".
    void setNow(const std::string& iso) {
        const auto at = DateUtil(bed_.clock, "UTC", "en_US_POSIX")
                            .dateFromString(iso, "yyyy-MM-dd'T'HH:mm:ss'Z'", true);
        ASSERT_TRUE(at) << iso;
        bed_.clock.setNow(*at);
    }

    // Waits until every database task queued so far has run.
    void settleDatabase() {
        if (!database_) {
            return;
        }
        std::promise<void> done;
        database_->performBackgroundTask([](store::Context&) {}, [&](bool) { done.set_value(); });
        done.get_future().wait();
    }
    // Waits until the sessions' bookkeeping queued so far and its database tasks have run.
    void settleSessions() {
        sessionQueue_->sync([] {});
        settleDatabase();
    }
    // Every row, in insertion order, after the queued bookkeeping and tasks. Never pumps the main
    // queue.
    std::vector<AppAnalyticsTable> rows() {
        settleSessions();
        std::vector<AppAnalyticsTable> result;
        std::promise<void> done;
        database_->performBackgroundTask(
            [&](store::Context& context) {
                auto fetched = fetchEntities<AppAnalyticsTable>(
                    std::nullopt, std::nullopt, std::nullopt, std::nullopt, context);
                if (fetched) {
                    result = fetched.value();
                }
            },
            [&](bool) { done.set_value(); });
        done.get_future().wait();
        return result;
    }
    void insertRow(const std::string& app, const std::string& start, const std::string& end,
                   int duration) {
        analytics_->addNewItemInAppAnalyticsTable(app, "/usr/bin/" + app, start, "student",
                                                  duration, end);
    }
    // The usage data of `day`, as getUptimeData hands it over.
    Result<std::string> uptimeData(const std::string& day) {
        settleDatabase();
        std::optional<Result<std::string>> outcome;
        std::promise<void> done;
        database_->performBackgroundTask(
            [&](store::Context& context) {
                analytics_->getUptimeData(context, day,
                                          [&](Result<std::string> result) { outcome = result; });
            },
            [&](bool) { done.set_value(); });
        done.get_future().wait();
        return outcome.value_or(Error{"none", 0, "none"});
    }

    void switchOn(const std::string& prefix, const std::string& lastDay) {
        UserDefaults& preferences = UserDefaults::standard();
        preferences.set("ServerPath", "U0VSVkVS");
        preferences.set("custemerID", "Q1VTVA==");
        preferences.set(prefix + "TrackingEnabledOrNot", "true");
        preferences.set(prefix + "TrackingCustomerDetail", "U0VSVkVS--Q1VTVA==");
        preferences.set(prefix + "LastDateDataSent", lastDay);
    }
    std::optional<std::string> stored(const std::string& key) const {
        return UserDefaults::standard().string(key);
    }
    // The settings plist's entry for `key`, deciphered.
    std::optional<std::string> mirrored(const std::string& key) const {
        const auto content =
            readPlistFile(bed_.root.path() / kBundle / "MacOS" / std::string(kPlistName));
        const auto* dictionary = content ? content->getIf<PlistDictionary>() : nullptr;
        if (dictionary == nullptr) {
            return std::nullopt;
        }
        const auto found = dictionary->find(key);
        if (found == dictionary->end() || !found->second.is<std::string>()) {
            return std::nullopt;
        }
        return EncryptionManager::shared().decryptFromBase64(*found->second.getIf<std::string>());
    }

    std::vector<std::string> bodies() const {
        std::lock_guard lock(postMutex_);
        return bodies_;
    }
    void setReplies(std::vector<std::string> replies) {
        std::lock_guard lock(postMutex_);
        replies_ = std::move(replies);
    }

    static constexpr std::string_view kPlistName = "com.brimlow.Corvane-Vorn.plist";

    TestAgentSettings settings_;
    DateUtil dates_{bed_.clock, "Europe/Berlin", "en_US_POSIX"};
    std::unique_ptr<CoreDataHelper> database_ = std::make_unique<CoreDataHelper>(dataFolder());
    std::shared_ptr<RecordingRemoteSessionEnder> nextGen_ =
        std::make_shared<RecordingRemoteSessionEnder>();
    std::optional<inventory::FrontmostApplication> frontmost_;
    mutable std::mutex postMutex_;
    std::vector<std::string> bodies_;   // guarded by postMutex_
    std::vector<std::string> replies_;  // guarded by postMutex_
    std::shared_ptr<DispatchQueue> sessionQueue_ = DispatchQueue::serial("test.analyticsSessions");
    std::shared_ptr<DispatchQueue> reportQueue_ = DispatchQueue::serial("test.analyticsReports");
    std::unique_ptr<inventory::AnalyticsHelper> analytics_;
};

}  // namespace corvane::testing
