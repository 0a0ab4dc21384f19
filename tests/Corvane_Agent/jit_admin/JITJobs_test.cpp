#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/Corvane_Agent/jit_admin/JITGrantTestSupport.h"
#include "tests/support/HeldMainQueue.h"

namespace corvane::jit {
namespace {

using namespace std::chrono_literals;
using corvane::testing::pumpMainUntil;
using Ack = testing::RecordingJobAcks::Ack;
using Change = corvane::testing::FakeAdminRights::TypeChange;

constexpr const char* kJitId = "JIT1";

Ack ackOf(bool success, std::optional<std::string> message = std::nullopt) {
    return Ack{"Q1", "J1", success, std::move(message), {{"jitId", kJitId}}};
}

class JITJobsTest : public testing::JITGrantTest {
  protected:
    static JJITRequestModel job(const std::string& type, const std::string& status = "") {
        JJITRequestModel param;
        param.jitId = kJitId;
        param.type = type;
        param.status = status;
        param.reason = "m";
        param.reasonFromDevice = "";
        param.userName = "alice";
        param.durationInMinutes = 60;
        return param;
    }
    void invoke(const JJITRequestModel& param) {
        JobModel envelope;
        envelope.jobId = "J1";
        envelope.rowId = "Q1";
        service_->invoke(param, envelope);
    }
    bool acked(std::size_t count) {
        return pumpMainUntil([&] { return acks_->acks().size() >= count; });
    }
    void breakStore() {
        run([](store::Context& context) {
            sqlite3_exec(context.connection(), "DROP TABLE JITJobTable", nullptr, nullptr, nullptr);
        });
    }
};

TEST_F(JITJobsTest, JobChecksAreAnsweredWithTheirTexts) {
    struct Case {
        const char* name;
        std::optional<std::string> hidden;
        std::function<void(JJITRequestModel&)> change;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no type", std::nullopt, [](auto& p) { p.type = ""; }, "Data incorrect"},
        {"hidden True", "True", [](auto&) {}, "JIT is Disabled"},
        {"hidden false", "false", [](auto&) {}, "JIT is Disabled"},
        {"hidden before type", "True", [](auto& p) { p.type = "Other"; }, "JIT is Disabled"},
        {"other type", "False", [](auto& p) { p.type = "Other"; }, "Unsupported JIT type: Other"},
        {"no From", std::nullopt, [](auto& p) { p.from.reset(); }, "Date Parsing Error"},
        {"minutes past 32 bits", std::nullopt,
         [this](auto& p) {
             p.from = clock_.now();
             p.durationInMinutes = 40'000'000;
         },
         "Date Parsing Error"},
        {"no status", std::nullopt, [](auto& p) { p.type = "JitResponse"; },
         "Data incorrect or status missing"},
        {"lower-case status", std::nullopt,
         [](auto& p) {
             p.type = "JitResponse";
             p.status = "active";
         },
         "Unknown JIT status: active"},
    };
    std::size_t count = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.hidden) {
            preferences_.set("IsJITAccesHidden", *c.hidden);
        } else {
            preferences_.remove("IsJITAccesHidden");
        }
        auto param = job("ScheduleJit");
        c.change(param);
        invoke(param);
        ASSERT_TRUE(acked(++count));
        EXPECT_EQ(acks_->acks().back(), ackOf(false, c.message));
    }

    // Without the job's identifiers nothing can be acknowledged.
    auto anonymous = job("");
    anonymous.jitId = "";
    invoke(anonymous);
    settle();
    EXPECT_EQ(acks_->acks().size(), count);
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "Data incorrect"));
}

TEST_F(JITJobsTest, ScheduleJitFromThePastGrantsAtOnce) {
    auto param = job("ScheduleJit");
    param.from = clock_.now() - 10s;
    invoke(param);
    ASSERT_TRUE(acked(1));
    EXPECT_EQ(acks_->acks().front(), ackOf(true));
    const auto stored = row(kJitId);
    EXPECT_EQ(stored->status, "ACTIVE");
    EXPECT_EQ(stored->endTime, *param.from + 60min);
    EXPECT_EQ(accounts_->changes(), (std::vector<Change>{{"", "alice"}}));
    settle();
    ASSERT_FALSE(notices().empty());
    EXPECT_EQ(notices().front().content.title, "JIT Request Approved");
}

TEST_F(JITJobsTest, ScheduleJitAheadIsAcknowledgedAndGrantedWhenItsStartComes) {
    auto param = job("ScheduleJit");
    param.from = clock_.now() + 1h;
    invoke(param);
    ASSERT_TRUE(acked(1));
    EXPECT_EQ(acks_->acks().front(), ackOf(true));
    EXPECT_EQ(row(kJitId)->status, "SCHEDULED");
    EXPECT_TRUE(accounts_->changes().empty());

    advance(3599s);
    EXPECT_TRUE(accounts_->changes().empty());
    advance(1s);
    ASSERT_TRUE(pumpMainUntil([&] { return !accounts_->changes().empty(); }));
    // Logged once the grant has completed, after the change.
    EXPECT_TRUE(
        pumpMainUntil([&] { return log_->has(LogLevel::INFO, "A request got scheduled"); }));
    EXPECT_EQ(acks_->acks().size(), 1u);

    auto soon = job("ScheduleJit");
    soon.jitId = "JIT2";
    soon.from = clock_.now() + 500ms;
    JobModel envelope;
    envelope.jobId = "J2";
    envelope.rowId = "Q2";
    service_->invoke(soon, envelope);
    ASSERT_TRUE(acked(2));
    EXPECT_EQ(
        acks_->acks().back(),
        (Ack{"Q2", "J2", false, "Invalid or negative seconds difference", {{"jitId", "JIT2"}}}));
    EXPECT_EQ(row("JIT2")->status, "SCHEDULED");
}

TEST_F(JITJobsTest, DenialIsStoredShownAndAcknowledged) {
    request(kJitId, "alice", 60, 1h, "PENDING");
    invoke(job("JitResponse", "DENIED"));
    ASSERT_TRUE(acked(1));
    EXPECT_EQ(acks_->acks().back(), ackOf(true));
    EXPECT_EQ(row(kJitId)->status, "DENIED");
    EXPECT_EQ(row(kJitId)->approvedDateTime, clock_.now());

    auto unknown = job("JitResponse", "DENIED");
    unknown.jitId = "JIT-unknown";
    JobModel envelope;
    envelope.jobId = "J1";
    envelope.rowId = "Q1";
    service_->invoke(unknown, envelope);
    ASSERT_TRUE(acked(2));
    EXPECT_TRUE(acks_->acks().back().success);
    settle();
    ASSERT_EQ(notices().size(), 2u);
    EXPECT_EQ(notices().front().content.title, "JIT Request Denied");
}

// A refusal that names a running session refuses its extension: the session keeps its status
// and its end, so no pass ends it before its time.
TEST_F(JITJobsTest, ARefusedExtensionLeavesTheRunningSessionsEnd) {
    ASSERT_TRUE(grant(request(kJitId, "alice", 60, 1h)).first);
    const auto before = row(kJitId);
    invoke(job("JitResponse", "DENIED"));
    ASSERT_TRUE(acked(1));
    EXPECT_EQ(acks_->acks().back(), ackOf(true));
    settle();
    const auto after = row(kJitId);
    EXPECT_EQ(after->status, "ACTIVE");
    EXPECT_EQ(after->endTime, before->endTime);
    EXPECT_EQ(after->raisedAccounts, "alice");
    service_->hourlyTriggerCall();
    settle();
    EXPECT_EQ(accounts_->changes(), (std::vector<Change>{{"", "alice"}}));
    EXPECT_EQ(notices().back().content.title, "JIT Request Denied");
}

TEST_F(JITJobsTest, RevocationEndsTheSessionBeforeItIsAcknowledged) {
    ASSERT_TRUE(grant(request(kJitId, "alice", 60, 1h)).first);
    invoke(job("JitResponse", "REVOKED"));
    ASSERT_TRUE(acked(1));
    EXPECT_EQ(acks_->acks().back(), ackOf(true));
    EXPECT_EQ(accounts_->changes().back(), (Change{"alice", ""}));
    EXPECT_EQ(row(kJitId)->status, "REVOKED");
    settle();
    EXPECT_EQ(notices().back().content.title, "JIT Access Revoked");
    EXPECT_EQ(notices().back().content.body,
              "Your Just-In-Time Admin Access is revoked by your IT Admin. Reason \u2013 Access "
              "revoked by admin");
    EXPECT_FALSE(service_->timerNotify());
    EXPECT_EQ(service_->automaticDowngradeTimerCount(), 0u);
    const auto noticesBefore = notices().size();
    advance(1h);
    EXPECT_EQ(row(kJitId)->status, "REVOKED");
    EXPECT_EQ(notices().size(), noticesBefore);

    // A request that raised nobody changes no account.
    request("JIT2", "alice", 60, 1h);
    auto other = job("JitResponse", "REVOKED");
    other.jitId = "JIT2";
    const auto changes = accounts_->changes().size();
    JobModel envelope;
    envelope.jobId = "J2";
    envelope.rowId = "Q2";
    service_->invoke(other, envelope);
    ASSERT_TRUE(acked(2));
    EXPECT_TRUE(acks_->acks().back().success);
    EXPECT_EQ(accounts_->changes().size(), changes);
}

TEST_F(JITJobsTest, StoreFailuresAreAcknowledged) {
    breakStore();
    auto schedule = job("ScheduleJit");
    schedule.from = clock_.now();
    invoke(schedule);
    invoke(job("JitResponse", "DENIED"));
    invoke(job("JitResponse", "REVOKED"));
    ASSERT_TRUE(acked(3));
    std::vector<std::string> messages;
    for (const auto& ack : acks_->acks()) {
        EXPECT_FALSE(ack.success);
        messages.push_back(ack.message.value_or(""));
    }
    std::sort(messages.begin(), messages.end());
    EXPECT_EQ(messages, (std::vector<std::string>{"Failed to save JIT request to database",
                                                  "Failed to update JIT request properties",
                                                  "Failed to update JIT request properties"}));
}

TEST_F(JITJobsTest, ApprovalsAndExtensions) {
    struct Case {
        const char* name;
        std::optional<std::int32_t> storedMinutes;  // none: no stored row
        std::optional<std::int32_t> jobMinutes;
        std::vector<Ack> acks;
        Clock::Duration endFromNow;
    };
    const std::vector<Case> cases = {
        {"longer", 60, 90, {ackOf(true), ackOf(true)}, 90min},
        {"shorter", 60, 30, {ackOf(true), ackOf(true)}, 30min},
        {"stored 0", 0, 30, {ackOf(false, "Missing duration or end time data for extension")}, 0s},
        {"no duration",
         std::nullopt,
         std::nullopt,
         {ackOf(false, "Missing start time or duration for new approval")},
         0s},
        {"unknown jitId",
         std::nullopt,
         30,
         {ackOf(false, "Failed to update JIT request properties")},
         0s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = acks_->acks().size();
        if (c.storedMinutes) {
            request(kJitId, "alice", *c.storedMinutes, 60min);
        }
        auto param = job("JitResponse", "ACTIVE");
        param.durationInMinutes = c.jobMinutes;
        invoke(param);
        ASSERT_TRUE(acked(before + c.acks.size()));
        settle();
        const auto all = acks_->acks();
        EXPECT_EQ(std::vector<Ack>(all.begin() + before, all.end()), c.acks);
        if (c.acks.size() == 2) {
            const auto stored = row(kJitId);
            EXPECT_EQ(stored->endTime, clock_.now() + c.endFromNow);
            EXPECT_EQ(stored->durationInMinutes, *c.jobMinutes);
            EXPECT_TRUE(log_->has(LogLevel::INFO, "A request got extension"));
        }
        run([](store::Context& context) { context.removeAll<JITJobTable>(); });
    }
}

// The console user stops their X server, which holds the main queue: the approval is still
// granted and answered, and the session still ends on time, its account lowered.
TEST_F(JITJobsTest, ApprovedSessionIsAnsweredAndEndsWhileTheMainQueueIsHeld) {
    request(kJitId, "alice", 60, 0s, "PENDING");
    corvane::testing::HeldMainQueue display;

    invoke(job("JitResponse", "ACTIVE"));
    ASSERT_TRUE(testing::eventually([&] {
        return acks_->acks().size() == 2 && service_->automaticDowngradeTimerCount() == 1;
    }));
    // Once stored, then once granted.
    EXPECT_EQ(acks_->acks(), (std::vector<Ack>{ackOf(true), ackOf(true)}));
    EXPECT_EQ(accounts_->changes(), (std::vector<Change>{Change{"", "alice"}}));
    EXPECT_EQ(row(kJitId)->raisedAccounts, "alice");

    clock_.advance(60min);
    ASSERT_TRUE(testing::eventually([&] {
        return service_->automaticDowngradeTimerCount() == 0 && row(kJitId)->raisedAccounts == "";
    }));
    EXPECT_EQ(row(kJitId)->status, "COMPLETED");
    EXPECT_EQ(accounts_->changes().back(), (Change{"alice", ""}));
    EXPECT_EQ(accounts_->administrators().value(), (std::vector<std::string>{"root"}));
    EXPECT_EQ(acks_->acks().size(), 2u);

    // The notices were the windows' to show: they wait for the display.
    EXPECT_TRUE(notices().empty());
    display.release();
    ASSERT_TRUE(pumpMainUntil([&] { return notices().size() == 2; }));
    EXPECT_EQ(notices().back().content.title, "JIT Access Completed");
}

}  // namespace
}  // namespace corvane::jit
