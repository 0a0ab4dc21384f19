#include "Corvane_Agent/jobs/JobManager.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <future>
#include <thread>

#include "Corvane_Agent/server/Reachability.h"
#include "platform/reachability/NetworkReachability.h"
#include "tests/Corvane_Agent/jobs/JobTestSupport.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

class JobManagerTest : public JobEngineTest {
  protected:
    // Marks a stored row with the given state and resume time.
    void setRow(const std::string& jobId, std::string status,
                std::optional<Clock::TimePoint> resumeTime) {
        run([&](store::Context& context) {
            auto rows = context.fetch<StaticJobTable>(
                {StaticJobTable::byJob(jobId, "Q" + jobId.substr(1)), {}, 1, std::nullopt});
            ASSERT_TRUE(rows && !rows->empty());
            auto row = rows->front();
            row.jobStatus = status;
            row.resumeTime = resumeTime;
            context.update(row);
        });
    }
    // Runs one tick and waits until it has ended and its follow-up work is stored.
    void tick() {
        manager().processJobsInOrder();
        settle();
    }
    void settle() {
        for (int round = 0; round < 3; ++round) {
            ASSERT_TRUE(eventually([&] { return !manager().isJobFetchRequestRunning(); }));
            run([](store::Context&) {});
        }
    }
    std::vector<std::string> ackTexts() {
        std::vector<std::string> texts;
        for (const auto& row : acks()) {
            texts.push_back(jobs::decodeAckDocument(row.jobXml).value_or(""));
        }
        return texts;
    }
};

TEST_F(JobManagerTest, FirstTickAtOnceThenEveryThirtySeconds) {
    makeManager();
    insertJob("J1", "Q1", jobXml("J1", "Q1"));
    manager().startJobManager();
    ASSERT_TRUE(eventually([&] { return dispatcher_.ids().size() == 1; }));
    settle();
    setRow("J1", "Completed", clock_.now());
    insertJob("J2", "Q2", jobXml("J2", "Q2"));
    advanceSeconds(29);
    EXPECT_EQ(dispatcher_.ids().size(), 1u);
    advanceSeconds(1);
    ASSERT_TRUE(eventually([&] { return dispatcher_.ids().size() == 2; }));
    EXPECT_EQ(dispatcher_.ids()[1], "J2")
        << "the completed row was deleted, the next taken at once";
    settle();
    ASSERT_EQ(jobs().size(), 1u);
}

TEST_F(JobManagerTest, PendingRowIsMarkedRunningBeforeDispatch) {
    makeManager();
    std::promise<std::vector<StaticJobTable>> seen;
    dispatcher_.onDispatch = [&](const std::string&) { seen.set_value(jobs()); };
    insertJob("J1", "Q1", jobXml("J1", "Q1", "<A>x &amp;amp; y & z</A>"));
    clock_.advance(7s);
    manager().processJobsInOrder();
    const auto rows = seen.get_future().get();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].jobStatus, "InProgress");
    EXPECT_EQ(rows[0].resumeTime, clock_.now());
    EXPECT_NE(dispatcher_.documents()[0].find("<A>x &amp; y &amp; z</A>"), std::string::npos)
        << dispatcher_.documents()[0];
}

TEST_F(JobManagerTest, RunningRowWithinTimeoutHoldsLaterRows) {
    makeManager();
    insertJob("J1", "Q1", jobXml("J1", "Q1"));
    insertJob("J2", "Q2", jobXml("J2", "Q2"));
    tick();
    clock_.advance(7199s);
    tick();
    tick();
    EXPECT_EQ(dispatcher_.ids(), std::vector<std::string>{"J1"});
    EXPECT_TRUE(acks().empty());
}

TEST_F(JobManagerTest, TimeoutFollowsThePreference) {
    makeManager();
    insertJob("J1", "Q1", jobXml("J1", "Q1"));
    setRow("J1", "InProgress", clock_.now());
    setTimeoutMinutes(5);
    clock_.advance(300s);
    tick();
    EXPECT_EQ(manager().jobTimeoutSeconds(), 300);
    EXPECT_TRUE(acks().empty()) << "exactly the time-out is not over it";
    clock_.advance(500ms);
    tick();
    ASSERT_EQ(acks().size(), 1u);
    EXPECT_NE(ackTexts()[0].find("<JobComments>The job timed out. Please try again.</JobComments>"),
              std::string::npos);
    EXPECT_TRUE(jobs().empty());

    setTimeoutMinutes(std::nullopt);
    insertJob("J2", "Q2", jobXml("J2", "Q2"));
    setRow("J2", "InProgress", clock_.now());
    clock_.advance(301s);
    tick();
    EXPECT_EQ(manager().jobTimeoutSeconds(), 300) << "kept after the preference went";
    EXPECT_TRUE(jobs().empty());

    makeManager();
    EXPECT_EQ(manager().jobTimeoutSeconds(), 7200) << "a new runner starts at the default";

    setTimeoutMinutes(0);
    insertJob("J3", "Q3", jobXml("J3", "Q3"));
    tick();
    EXPECT_EQ(jobs().size(), 1u);
    clock_.advance(1ms);
    tick();
    EXPECT_TRUE(jobs().empty());

    setTimeoutMinutes(std::numeric_limits<std::int64_t>::max() / 2);
    insertJob("J4", "Q4", jobXml("J4", "Q4"));
    setRow("J4", "InProgress", clock_.now());
    tick();
    EXPECT_EQ(manager().jobTimeoutSeconds(), std::numeric_limits<std::int64_t>::max());
}

TEST_F(JobManagerTest, TimedOutCompositeAcknowledgesSubJobsFirst) {
    makeManager();
    insertJob("J1", "Q1",
              jobXml("J1", "Q1",
                     "<SubJobList>"
                     "<SubJobXmlData><JobID>S1</JobID><JobQueueID>SQ1</JobQueueID></SubJobXmlData>"
                     "<SubJobXmlData><JobID>S2</JobID><JobQueueID></JobQueueID></SubJobXmlData>"
                     "<SubJobXmlData><JobID>S3</JobID><JobQueueID>SQ3</JobQueueID></SubJobXmlData>"
                     "</SubJobList>"));
    setRow("J1", "InProgress", clock_.now());
    clock_.advance(7201s);
    tick();
    const auto rows = acks();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].jobID, "S1");
    EXPECT_EQ(rows[1].jobID, "S3");
    EXPECT_EQ(rows[2].jobID, "J1");
    for (const auto& text : ackTexts()) {
        EXPECT_NE(text.find("<Success>false</Success>"), std::string::npos);
    }
}

TEST_F(JobManagerTest, TimedOutAppInstallAcknowledgesByItsDestination) {
    makeManager();
    const struct {
        std::string job;
        std::string endPoint;
        std::vector<std::string> fragments;
    } cases[] = {
        {"<JobXmlData><Job><Type>INSTALL_APPS_URL</Type><JobAckTo>X</JobAckTo></Job></JobXmlData>",
         "/vornservice",
         {"\"MsgType\": \"INTERNALJOBACK\""}},
        {"<JobKind>K</JobKind><JobXmlData><Job><Type>INSTALL_APPS_URL</Type><AppGuid>G</AppGuid>"
         "<RequestFrom/></Job></JobXmlData>",
         "/deviceservices.ashx",
         {"<MsgType>CorvaneAppStoreAck</MsgType><DeviceID>",
          "<JobKind>K</JobKind><AppGuid>G</AppGuid>"}},
        {"<JobXmlData><Job><Type>OTHER</Type><JobAckTo>X</JobAckTo></Job></JobXmlData>",
         "/deviceservices.ashx",
         {"<SubMsgType>JobAck</SubMsgType>"}},
    };
    for (const auto& c : cases) {
        run([](store::Context& context) { context.removeAll<StaticJobAckTable>(); });
        insertJob("J1", "Q1", jobXml("J1", "Q1", c.job));
        setRow("J1", "InProgress", clock_.now());
        clock_.advance(7201s);
        tick();
        const auto rows = acks();
        ASSERT_EQ(rows.size(), 1u) << c.job;
        EXPECT_EQ(rows[0].endPoint, c.endPoint);
        for (const auto& fragment : c.fragments) {
            EXPECT_NE(ackTexts()[0].find(fragment), std::string::npos) << ackTexts()[0];
        }
    }
}

TEST_F(JobManagerTest, UnreadablePendingRowIsAcknowledgedAsFailed) {
    makeManager();
    run([&](store::Context& context) {
        auto row = StaticJobTable::makeNew("J1", "Q1", "not-a-document", clock_);
        context.insert(row);
    });
    insertJob("J2", "Q2", jobXml("J2", "Q2"));
    tick();
    ASSERT_EQ(acks().size(), 1u);
    EXPECT_NE(ackTexts()[0].find("<JobComments>Job xml not found</JobComments>"),
              std::string::npos);
    EXPECT_TRUE(eventually([&] { return dispatcher_.ids().size() == 1; }))
        << "the acknowledgement's kick takes the next job";
}

TEST_F(JobManagerTest, PendingRowNestedTooDeepIsAcknowledgedAsUnreadableAtStart) {
    makeManager();
    std::string deep;
    for (int i = 0; i < 20'000; ++i) {
        deep += "<a>";
    }
    for (int i = 0; i < 20'000; ++i) {
        deep += "</a>";
    }
    insertJob(
        "J1", "Q1",
        jobXml("J1", "Q1", "<JobXmlData><Job><Type>Notify</Type>" + deep + "</Job></JobXmlData>"));
    insertJob("J2", "Q2", jobXml("J2", "Q2"));
    manager().startJobManager();
    ASSERT_TRUE(eventually([&] { return acks().size() == 1; }));
    EXPECT_NE(ackTexts()[0].find("<JobComments>Job xml not found</JobComments>"),
              std::string::npos);
    EXPECT_TRUE(eventually([&] { return dispatcher_.ids() == std::vector<std::string>{"J2"}; }))
        << "the runner goes on with the next row";
}

TEST_F(JobManagerTest, RunningRowWithoutResumeTimeGetsOne) {
    makeManager();
    insertJob("J1", "Q1", jobXml("J1", "Q1"));
    setRow("J1", "InProgress", std::nullopt);
    tick();
    EXPECT_EQ(jobs()[0].resumeTime, clock_.now());
    clock_.advance(7201s);
    tick();
    EXPECT_TRUE(jobs().empty());
}

TEST_F(JobManagerTest, ClearAllAcknowledgesWaitingAndRunningRows) {
    makeManager();
    insertJob("J1", "Q1", jobXml("J1", "Q1"));
    insertJob("J2", "Q2", jobXml("J2", "Q2"));
    insertJob("J3", "Q3", jobXml("J3", "Q3"));
    setRow("J1", "InProgress", clock_.now());
    setRow("J3", "Completed", clock_.now());
    manager().handleClearDBAndMoveJobsToError();
    ASSERT_TRUE(eventually([&] { return acks().size() == 2; }));
    settle();
    for (const auto& text : ackTexts()) {
        EXPECT_NE(text.find("All in-progress jobs have been removed from the queue."),
                  std::string::npos);
    }
    ASSERT_TRUE(eventually([&] { return jobs().size() <= 1; }));
    EXPECT_TRUE(dispatcher_.ids().empty());
}

TEST_F(JobManagerTest, AgentUpdateRemovalOnlyForAgentPackages) {
    makeManager();
    const auto remove = [&] {
        std::promise<bool> done;
        manager().removeInprogressJobIncaseOfVornAgentUpdateWithPkgUrl(
            [&](bool flag) { done.set_value(flag); });
        return done.get_future().get();
    };
    EXPECT_FALSE(remove());
    EXPECT_TRUE(log_->contains(
        "JobManager removeInprogressJobIncaseOfVornAgentUpdateWithPkgUrl: job not found"));
    insertJob("J1", "Q1", jobXml("J1", "Q1", "<Type>INSTALL_APPS_URL</Type><U>other</U>"));
    setRow("J1", "InProgress", clock_.now());
    EXPECT_FALSE(remove());
    EXPECT_TRUE(log_->contains("job doesn't have vornurl"));
    EXPECT_EQ(jobs().size(), 1u);
    run([](store::Context& context) { context.removeAll<StaticJobTable>(); });
    insertJob("J2", "Q2", jobXml("J2", "Q2", "<Type>INSTALL_APPS_URL</Type><U>vornagent</U>"));
    setRow("J2", "InProgress", clock_.now());
    EXPECT_TRUE(remove());
    EXPECT_TRUE(jobs().empty());
}

TEST_F(JobManagerTest, OnlyTheFirstStartResetsRunningRows) {
    makeManager();
    insertJob("J1", "Q1", jobXml("J1", "Q1"));
    setRow("J1", "InProgress", clock_.now());
    manager().startJobManagerAndMoveAllInprogressToPending();
    ASSERT_TRUE(eventually([&] { return dispatcher_.ids().size() == 1; }));
    settle();
    manager().stopJobManager();
    ASSERT_TRUE(eventually([&] { return !manager().isJobManagerRunning(); }));
    manager().startJobManagerAndMoveAllInprogressToPending();
    ASSERT_TRUE(eventually([&] { return manager().isJobManagerRunning(); }));
    settle();
    advanceSeconds(30);
    settle();
    EXPECT_EQ(dispatcher_.ids().size(), 1u) << "a running job is not dispatched again";
    EXPECT_EQ(jobs()[0].jobStatus, "InProgress");
}

TEST_F(JobManagerTest, ReachabilityStopsAndStartsTheRunner) {
    makeManager();
    auto target = std::make_shared<reachability::ManualTarget>(reachability::kReachable);
    auto monitor = Reachability::make(
        nullptr,
        [target]() -> Result<std::shared_ptr<reachability::Target>> {
            return std::shared_ptr<reachability::Target>(target);
        },
        notifications_);
    ASSERT_TRUE(monitor.ok());
    ASSERT_FALSE((*monitor)->startMonitoring());
    ASSERT_TRUE(eventually([&] { return manager().isJobManagerRunning(); }));
    target->report(0);
    ASSERT_TRUE(eventually([&] { return !manager().isJobManagerRunning(); }));
    target->report(reachability::kReachable);
    ASSERT_TRUE(eventually([&] { return manager().isJobManagerRunning(); }));
    (*monitor)->stopMonitoring();
}

TEST_F(JobManagerTest, KicksFromManyThreadsNeverDispatchTwice) {
    makeManager();
    for (int i = 0; i < 20; ++i) {
        insertJob("J" + std::to_string(i), "Q" + std::to_string(i),
                  jobXml("J" + std::to_string(i), "Q" + std::to_string(i)));
    }
    dispatcher_.onDispatch = [&](const std::string& jobId) {
        handler_->scheduleJobAckToDeviceService("Q" + jobId.substr(1), jobId, true, "ok",
                                                std::nullopt, std::nullopt);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int k = 0; k < 50; ++k) {
                manager().processJobsInOrder();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(eventually([&] { return dispatcher_.ids().size() >= 20 && jobs().empty(); }));
    settle();
    auto ids = dispatcher_.ids();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    EXPECT_EQ(ids.size(), 20u);
    EXPECT_EQ(acks().size(), 20u);
}

// Kicks that land while a tick is running, from several threads at once, are each served without
// the 30-second tick (the clock never moves here): the running tick takes the row made complete
// during it, and the next row follows at once.
TEST_F(JobManagerTest, KicksFromSeveralThreadsDuringATickAreNotLost) {
    makeManager();
    insertJob("J1", "Q1", jobXml("J1", "Q1"));
    insertJob("J2", "Q2", jobXml("J2", "Q2"));
    dispatcher_.onDispatch = [&](const std::string& jobId) {
        if (jobId != "J1") {
            return;
        }
        setRow("J1", "Completed", clock_.now());
        std::vector<std::thread> kickers;
        for (int t = 0; t < 8; ++t) {
            kickers.emplace_back([&] {
                for (int k = 0; k < 20; ++k) {
                    manager().processJobsInOrder();
                }
            });
        }
        for (auto& kicker : kickers) {
            kicker.join();
        }
    };
    manager().processJobsInOrder();
    ASSERT_TRUE(eventually([&] { return dispatcher_.ids().size() == 2; }));
    EXPECT_EQ(dispatcher_.ids(), (std::vector<std::string>{"J1", "J2"}));
    settle();
}

}  // namespace
}  // namespace corvane::testing
