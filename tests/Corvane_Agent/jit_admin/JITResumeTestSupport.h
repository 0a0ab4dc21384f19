#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "Corvane_Agent/server/Reachability.h"
#include "platform/reachability/NetworkReachability.h"
#include "tests/Corvane_Agent/jit_admin/JITGrantTestSupport.h"

namespace corvane::jit::testing {

// Stored rows as a grant, a pause or a server job left them, resume passes that are waited for
// to their end, and a network the service's own monitor watches.
class JITResumeTest : public JITGrantTest {
  protected:
    using FakeChange = corvane::testing::FakeAdminRights::TypeChange;

    struct Row {
        std::string jitId;
        std::optional<std::string> status = "ACTIVE";
        // From now; none: no end.
        std::optional<Clock::Duration> left = std::chrono::minutes(10);
        std::optional<std::string> users = "alice";
        // What a grant recorded as raised.
        std::optional<std::string> raised = "alice";
        bool enforceInternet = false;
        // From now; none: no start.
        std::optional<Clock::Duration> startsIn = std::nullopt;
        // Before now; none: no request time.
        std::optional<Clock::Duration> requestedAgo = std::nullopt;
    };

    void store(const Row& row) {
        JJITRequestModel record;
        record.jitId = row.jitId;
        record.status = row.status;
        record.userName = row.users;
        record.durationInMinutes = 10;
        record.reason = "m";
        record.enforceInternet = row.enforceInternet;
        if (row.left) {
            record.endTime = clock_.now() + *row.left;
        }
        if (row.startsIn) {
            record.startTimeInUtc = clock_.now() + *row.startsIn;
        }
        if (row.requestedAgo) {
            record.requestedDateTime = clock_.now() - *row.requestedAgo;
        }
        std::promise<void> stored;
        store_->addJITRequestInDB(record, [&](bool, auto) { stored.set_value(); });
        stored.get_future().wait();
        if (row.raised) {
            std::promise<void> recorded;
            store_->updateRaisedAccounts(row.jitId, *row.raised,
                                         [&](bool) { recorded.set_value(); });
            recorded.get_future().wait();
        }
    }

    // Runs a pass and waits for its last line and for what it started.
    void pass(const std::string& event) {
        const auto before = linesWith("Resume JIT requests completed");
        service_->resumeJitRequestsInBackground(event);
        ASSERT_TRUE(corvane::testing::pumpMainUntil(
            [&] { return linesWith("Resume JIT requests completed") == before + 1; }));
        settle();
    }

    bool becomes(const std::string& jitId, const std::string& status) {
        return corvane::testing::pumpMainUntil([&] {
            const auto stored = row(jitId);
            return stored && stored->status == status;
        });
    }
    bool lineAppears(const std::string& fragment, std::size_t count = 1) {
        return corvane::testing::pumpMainUntil([&] { return linesWith(fragment) >= count; });
    }
    // The position of the first log line holding `fragment`; past the end when none does.
    std::size_t firstIndexOf(const std::string& fragment) const {
        const auto entries = log_->entries();
        for (std::size_t index = 0; index < entries.size(); ++index) {
            if (entries[index].message.find(fragment) != std::string::npos) {
                return index;
            }
        }
        return entries.size();
    }
    std::vector<std::string> noticeTitles() const {
        std::vector<std::string> titles;
        for (const auto& notice : notices()) {
            titles.push_back(notice.content.title);
        }
        return titles;
    }

    // Sets the service up with its own monitor over `network_`, which starts reachable or not.
    void setUpService(bool reachable) {
        network_->report(reachable ? reachability::kReachable : 0);
        service_->setUp({center_,
                         [target = network_]() -> Result<std::shared_ptr<reachability::Target>> {
                             return std::static_pointer_cast<reachability::Target>(target);
                         },
                         std::string("HOURLY_TRIGGER_FIRED")});
    }
    // The network as the monitor reports it; waits for the service to act on it.
    void networkIs(bool reachable) {
        const auto came = linesWith("Internet came");
        const auto gone = linesWith("Internet gone");
        network_->report(reachable ? reachability::kReachable : 0);
        ASSERT_TRUE(corvane::testing::pumpMainUntil([&] {
            return reachable ? linesWith("Internet came") > came
                             : linesWith("Internet gone") > gone;
        }));
    }

    std::shared_ptr<reachability::ManualTarget> network_ =
        std::make_shared<reachability::ManualTarget>();
};

}  // namespace corvane::jit::testing
