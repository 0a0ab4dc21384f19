#include "Corvane_Agent/jobs/JobAckManager.h"

#include <gtest/gtest.h>

#include <future>
#include <map>

#include "Corvane_Agent/server/Reachability.h"
#include "platform/reachability/NetworkReachability.h"
#include "tests/Corvane_Agent/jobs/JobTestSupport.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

class JobAckManagerTest : public JobEngineTest {
  protected:
    ~JobAckManagerTest() override {
        if (ackManager_) {
            ackManager_->stopAckManager();
            run([](store::Context&) {});
        }
    }
    void queueAck(const std::string& jobId, std::string endPoint = "/deviceservices.ashx",
                  std::string status = "Pending", std::int32_t retryCount = 0) {
        run([&](store::Context& context) {
            auto row = StaticJobAckTable::makeNew(
                jobId, "Q" + jobId, endPoint, jobs::encodeAckDocument("<Ack>" + jobId + "</Ack>"),
                clock_);
            row.jobStatus = status;
            row.retryCount = retryCount;
            context.insert(row);
        });
    }
    // One tick, then its replies' updates.
    void tick() {
        ackManager_->processJobAckInOrder();
        flush();
    }
    void flush() {
        run([](store::Context&) {});
        ASSERT_TRUE(eventually([&] { return transport_.heldCount() == 0 || holding_; }));
        run([](store::Context&) {});
    }
    StaticJobAckTable onlyRow() {
        auto rows = acks();
        EXPECT_EQ(rows.size(), 1u);
        return rows.empty() ? StaticJobAckTable{} : rows.front();
    }
    bool holding_ = false;
};

TEST_F(JobAckManagerTest, NewRowSentAtFirstTickAndDeletedAfterReply) {
    makeAckManager();
    queueAck("J1");
    queueAck("J2", "/vornservice");
    clock_.advance(1ms);
    ackManager_->startAckManager();
    ASSERT_TRUE(eventually([&] { return transport_.count() == 2; }));
    flush();
    const auto posts = transport_.posts();
    EXPECT_EQ(posts[0].endPoint, "/deviceservices.ashx");
    EXPECT_EQ(posts[0].body, "<Ack>J1</Ack>");
    EXPECT_EQ(posts[1].endPoint, "/vornservice");
    for (const auto& row : acks()) {
        EXPECT_EQ(row.jobStatus, "Completed");
    }
    advanceSeconds(30);
    EXPECT_TRUE(eventually([&] { return acks().empty(); }));
    EXPECT_EQ(transport_.count(), 2u);
}

TEST_F(JobAckManagerTest, FailuresBackOffAndGiveUpAfterEleven) {
    makeAckManager();
    transport_.replyWith(Error{"Something went wrong", 0, "status 500"});
    queueAck("J1");
    const std::int64_t expected[] = {130,  250,   490,   970,   1930,  3850,
                                     7690, 15370, 30730, 61450, 122890};
    for (int n = 1; n <= 11; ++n) {
        clock_.advance(1ms);
        const auto before = transport_.count();
        tick();
        ASSERT_EQ(transport_.count(), before + 1) << "try " << n;
        const auto row = onlyRow();
        EXPECT_EQ(row.jobStatus, "InProgress");
        EXPECT_EQ(row.retryCount, n);
        EXPECT_EQ(*row.nextRetryTime, clock_.now() + std::chrono::seconds(expected[n - 1]));
        clock_.setNow(*row.nextRetryTime);
    }
    clock_.advance(1s);
    tick();
    EXPECT_EQ(transport_.count(), 11u) << "not sent after the 11th failure";
    EXPECT_EQ(acks().size(), 1u);

    makeAckManager();
    ackManager_->startJobAckManagerAndMoveAllInprogressToPending();
    // The start's first tick comes after the manager reports running.
    EXPECT_TRUE(eventually([&] { return acks().empty(); }));
    EXPECT_EQ(transport_.count(), 11u);
    EXPECT_TRUE(log_->contains("retry count exceed"));
}

TEST_F(JobAckManagerTest, PendingRowOverTheLimitIsDeletedUnsent) {
    makeAckManager();
    queueAck("J1", "/deviceservices.ashx", "Pending", 11);
    queueAck("J2", "/deviceservices.ashx", "Pending", 12);
    clock_.advance(1ms);
    tick();
    EXPECT_TRUE(acks().empty());
    EXPECT_EQ(transport_.count(), 0u);
}

TEST_F(JobAckManagerTest, SlowReplyIsNotSentTwice) {
    makeAckManager();
    transport_.hold(true);
    holding_ = true;
    queueAck("J1");
    clock_.advance(1ms);
    ackManager_->startAckManager();
    ASSERT_TRUE(eventually([&] { return transport_.heldCount() == 1; }));
    advanceSeconds(45);
    EXPECT_EQ(transport_.count(), 1u);
    transport_.releaseAll(std::string("<ok/>"));
    run([](store::Context&) {});
    EXPECT_EQ(onlyRow().jobStatus, "Completed");
    advanceSeconds(30);
    EXPECT_TRUE(eventually([&] { return acks().empty(); }));
    EXPECT_EQ(transport_.count(), 1u);
}

TEST_F(JobAckManagerTest, RepliesArrivingWhileTheStoreIsBusyAreEachRecorded) {
    makeAckManager();
    transport_.hold(true);
    holding_ = true;
    for (const char* jobId : {"J1", "J2", "J3"}) {
        queueAck(jobId);
    }
    clock_.advance(1ms);
    ackManager_->processJobAckInOrder();
    ASSERT_TRUE(eventually([&] { return transport_.heldCount() == 3; }));

    std::promise<void> storeFree;
    helper().performBackgroundTask(
        [busy = storeFree.get_future().share()](store::Context&) { busy.wait(); });
    transport_.releaseOne(Error{"Something went wrong", 0, "status 500"});
    transport_.releaseAll(std::string("<ok/>"));
    storeFree.set_value();
    run([](store::Context&) {});
    std::map<std::string, StaticJobAckTable> byJob;
    for (const auto& row : acks()) {
        byJob[row.jobID.value_or("")] = row;
    }
    ASSERT_EQ(byJob.size(), 3u);
    EXPECT_EQ(byJob["J1"].jobStatus, "InProgress");
    EXPECT_EQ(byJob["J1"].retryCount, 1);
    EXPECT_EQ(byJob["J2"].jobStatus, "Completed");
    EXPECT_EQ(byJob["J3"].jobStatus, "Completed");

    // A reply after that batch starts one of its own.
    clock_.setNow(*byJob["J1"].nextRetryTime + 1ms);
    ackManager_->processJobAckInOrder();
    ASSERT_TRUE(eventually([&] { return transport_.heldCount() == 1; }));
    transport_.releaseAll(std::string("<ok/>"));
    run([](store::Context&) {});
    for (const auto& row : acks()) {
        EXPECT_EQ(row.jobStatus, "Completed") << row.jobID.value_or("");
    }
}

TEST_F(JobAckManagerTest, ReachabilityStopsAndRestartsWithRowsBackToPending) {
    makeAckManager();
    auto target = std::make_shared<reachability::ManualTarget>(reachability::kReachable);
    auto monitor = Reachability::make(
        nullptr,
        [target]() -> Result<std::shared_ptr<reachability::Target>> {
            return std::shared_ptr<reachability::Target>(target);
        },
        notifications_);
    ASSERT_TRUE(monitor.ok());
    ASSERT_FALSE((*monitor)->startMonitoring());
    ASSERT_TRUE(eventually([&] { return ackManager_->isJobAckManagerRunning(); }));
    target->report(0);
    ASSERT_TRUE(eventually([&] { return !ackManager_->isJobAckManagerRunning(); }));

    queueAck("J1", "/deviceservices.ashx", "InProgress", 3);
    const auto due = clock_.now();
    target->report(reachability::kReachable);
    ASSERT_TRUE(eventually([&] { return ackManager_->isJobAckManagerRunning(); }));
    run([](store::Context&) {});
    const auto row = onlyRow();
    EXPECT_EQ(row.jobStatus, "Pending");
    EXPECT_EQ(row.retryCount, 3);
    EXPECT_EQ(row.nextRetryTime, due);
    (*monitor)->stopMonitoring();
}

// An answer that must be at the server before the agent goes down is sent at once, not at the next
// tick; its caller learns whether the server took it, and a failed send leaves it queued.
TEST_F(JobAckManagerTest, DeliverNowSendsOneJobsRowAtOnceAndTellsTheOutcome) {
    makeAckManager();
    const auto deliver = [&](const std::string& jobId) {
        std::promise<bool> outcome;
        ackManager_->deliverNow(jobId, "Q" + jobId,
                                [&](bool delivered) { outcome.set_value(delivered); });
        return outcome.get_future().get();
    };
    queueAck("J0");
    queueAck("J1");
    EXPECT_TRUE(deliver("J1"));
    ASSERT_EQ(transport_.count(), 1u);
    EXPECT_EQ(transport_.posts()[0].body, "<Ack>J1</Ack>");
    std::map<std::string, std::string> statuses;
    for (const auto& row : acks()) {
        statuses[row.jobID.value_or("")] = row.jobStatus.value_or("");
    }
    EXPECT_EQ(statuses,
              (std::map<std::string, std::string>{{"J0", "Pending"}, {"J1", "Completed"}}));

    EXPECT_FALSE(deliver("J9")) << "no such row";
    EXPECT_EQ(transport_.count(), 1u);

    transport_.replyWith(Error{"Something went wrong", 0, "status 500"});
    queueAck("J2");
    EXPECT_FALSE(deliver("J2"));
    for (const auto& row : acks()) {
        if (row.jobID == "J2") {
            EXPECT_EQ(row.jobStatus, "InProgress");
            EXPECT_EQ(row.retryCount, 1);
        }
    }
    EXPECT_FALSE(deliver("J2")) << "a row in flight is not sent twice";
    EXPECT_EQ(transport_.count(), 2u);
}

}  // namespace
}  // namespace corvane::testing
