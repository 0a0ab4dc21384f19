#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Corvane_Agent/apps/AppFileOldService.h"
#include "tests/Corvane_Agent/core/CoreServicesTestSupport.h"

// Core's steps for the application jobs as a recording fake: every step is written into the
// acknowledger's step list ("caffeinate Q1", "dmg <url>|<name>", "ack:device", ...), so one list
// shows the order. Downloads and removals complete at once with the configured outcome unless
// held; held completions are run by the test.
namespace corvane::testing {

class FakeAppInstallSteps : public apps::AppInstallSteps {
  public:
    using Outcome = std::optional<std::string>;

    TransferJobPassedDict& transfers() override { return transfers_; }
    void caffineateApp(const std::string& rowId) override {
        transfers_.set(rowId);
        step("caffeinate " + rowId);
    }
    void removeAppCaffeination() override {
        std::lock_guard lock(mutex_);
        // What the map held when the stop was decided: a stop decided by any but the last
        // removal sees entries here.
        sizesAtStop.push_back(transfers_.count());
        acks->steps->completion()("stop");
    }
    void downloadDMGFileFromServer(const std::string& url, const std::string& appName,
                                   MessageCompletion completion) override {
        step("dmg " + url + "|" + appName);
        finish(appName, std::move(completion));
    }
    void downloadPKGFileFromServer(const std::string& url, const std::string& appName,
                                   const std::map<std::string, std::string>& context,
                                   MessageCompletion completion) override {
        step("pkg " + url + "|" + appName + "|" + context.at("jobAckTo"));
        finish(appName, std::move(completion));
    }
    void uninstallAppUsingHelperTool(const std::string& appName, const std::string& bundleId,
                                     MessageCompletion completion) override {
        step("uninstall " + appName + "|" + bundleId);
        finish(appName, std::move(completion));
    }
    std::shared_ptr<JobAcknowledger> jobAcks() override { return acks; }

    // The outcome of the download or removal of `name`; success when not set.
    void setOutcome(const std::string& name, Outcome outcome) {
        std::lock_guard lock(mutex_);
        outcomes_[name] = std::move(outcome);
    }
    // Keeps the completions of `name` until release().
    void hold(const std::string& name) {
        std::lock_guard lock(mutex_);
        held_[name];
    }
    void release(const std::string& name) {
        std::vector<MessageCompletion> completions;
        Outcome outcome;
        {
            std::lock_guard lock(mutex_);
            completions = std::move(held_[name]);
            held_.erase(name);
            outcome = outcomes_[name];
        }
        for (auto& completion : completions) {
            completion(outcome);
        }
    }
    std::vector<std::string> steps() const { return acks->steps->values(); }

    const std::shared_ptr<FakeJobAcks> acks = std::make_shared<FakeJobAcks>();
    std::vector<std::size_t> sizesAtStop;  // guarded by mutex_

  private:
    void step(const std::string& text) { acks->steps->completion()(text); }
    void finish(const std::string& name, MessageCompletion completion) {
        Outcome outcome;
        {
            std::lock_guard lock(mutex_);
            if (const auto held = held_.find(name); held != held_.end()) {
                held->second.push_back(std::move(completion));
                return;
            }
            outcome = outcomes_[name];
        }
        completion(outcome);
    }

    TransferJobPassedDict transfers_;
    mutable std::mutex mutex_;
    std::map<std::string, Outcome> outcomes_;                     // guarded by mutex_
    std::map<std::string, std::vector<MessageCompletion>> held_;  // guarded by mutex_
};

// Receipt confirmations: recorded into the same step list ("progress S1/QS1") and answered at
// once with `reply`, or kept unanswered while `answer` is false.
class FakeProgressAcks : public apps::JobProgressAcks {
  public:
    explicit FakeProgressAcks(std::shared_ptr<Collector<std::string>> steps)
        : steps_(std::move(steps)) {}
    void sendJobInProgressAck(const std::string& jobID, const std::string& jobQueueID,
                              std::function<void(Result<std::string>)> completion) override {
        steps_->completion()("progress " + jobID + "/" + jobQueueID);
        if (answer) {
            completion(reply);
        }
    }
    bool answer = true;
    Result<std::string> reply = std::string("OK");

  private:
    const std::shared_ptr<Collector<std::string>> steps_;
};

}  // namespace corvane::testing
