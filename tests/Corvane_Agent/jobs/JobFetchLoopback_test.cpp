#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "Corvane_Agent/jobs/JobAckHandler.h"
#include "Corvane_Agent/jobs/JobAckManager.h"
#include "Corvane_Agent/jobs/JobFetcher.h"
#include "Corvane_Agent/jobs/JobLimits.h"
#include "Corvane_Agent/jobs/JobService.h"
#include "Corvane_Agent/jobs/StaticJobAcknowledger.h"
#include "Corvane_Agent/server/HMACService.h"
#include "Corvane_Agent/server/MDMService.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/Corvane_Agent/jobs/JobTestSupport.h"
#include "tests/Corvane_Agent/jobs/LoopbackJobEngine.h"
#include "tests/Corvane_Agent/jobs/RecordingJobHandlers.h"
#include "tests/Corvane_Agent/server/ServerTestSupport.h"
#include "tests/fixtures/FakeManagementServer.h"
#include "tests/support/MainLoop.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;
constexpr const char* kPath = FakeManagementServer::kDeviceServicesPath;

// Counts the posts whose replies have not come back yet.
class CountingTransport : public JobAckTransport {
  public:
    explicit CountingTransport(JobAckTransport& inner) : inner_(inner) {}
    void post(const std::string& endPoint, const std::string& body,
              const std::string& sourceFunction, Completion completion) override {
        const int now = ++outstanding_;
        int seen = maxOutstanding_.load();
        while (now > seen && !maxOutstanding_.compare_exchange_weak(seen, now)) {
        }
        inner_.post(endPoint, body, sourceFunction,
                    [this, completion = std::move(completion)](Result<std::string> reply) {
                        --outstanding_;
                        ++answered_;
                        completion(std::move(reply));
                    });
    }
    std::atomic<int> outstanding_{0};
    std::atomic<int> maxOutstanding_{0};
    std::atomic<int> answered_{0};

  private:
    JobAckTransport& inner_;
};

// Handlers that end their job the way the real ones do: through the acknowledgement queue.
class AckingRunScriptJobs : public RunScriptJobs {
  public:
    explicit AckingRunScriptJobs(JobAckHandler& handler) : handler_(handler) {}
    void setTimeout(std::int64_t) override {}
    void runScript(const std::string&, const std::string&, const std::optional<std::string>& jobId,
                   const std::optional<std::string>& rowId) override {
        handler_.scheduleJobAckToDeviceService(rowId.value_or(""), jobId.value_or(""), true,
                                               "Script ran", std::nullopt, std::nullopt);
    }

  private:
    JobAckHandler& handler_;
};

class AckingLogCollection : public LogCollectionJobs {
  public:
    explicit AckingLogCollection(JobAckHandler& handler) : handler_(handler) {}
    void logCollection(const std::string&, const std::string& jobId,
                       const std::string& rowId) override {
        handler_.scheduleJobAckToDeviceService(rowId, jobId, true, "Logs uploaded", std::nullopt,
                                               std::nullopt);
    }

  private:
    JobAckHandler& handler_;
};

// The fetch loop over the real device-service client (HMAC off), a real job table, the real job
// runner, acknowledgement queue and dispatcher, and a management server on 127.0.0.1.
class JobFetchLoopbackTest : public CoreDataTest {
  protected:
    JobFetchLoopbackTest()
        : hmac_(std::make_shared<FakeKeychain>(),
                [](const std::string&, const std::string&, HMACService::HandshakeCompletion) {}),
          mdm_(hmac_, http::Session::shared(), settings_.reader(), UuidSource::seeded(5), clock_),
          jobTransport_(mdm_),
          ackTransport_(mdm_),
          counting_(jobTransport_),
          handler_(helper(), ackTransport_, settings_.reader(), clock_, [this] { kick(); }),
          acknowledger_(handler_, helper(), [this] { kick(); }),
          jobStore_(helper(), cipher_),
          defaults_(std::make_shared<UserDefaults>("com.brimlow.Corvane-Vorn",
                                                   root_.path() / "prefs.plist",
                                                   root_.path() / "managed.plist")) {
        settings_.set(EncryptedSettingKey::serverPath, server_.serverPath());
        settings_.set(EncryptedSettingKey::deviceId, "DEV-9");
        settings_.set(EncryptedSettingKey::custemerID, "CUST-9");
        JobHandlers handlers = fakes_.handlers();
        handlers.makeRunScriptJobs = [this] {
            return std::make_shared<AckingRunScriptJobs>(handler_);
        };
        handlers.logCollection = std::make_shared<AckingLogCollection>(handler_);
        service_ = std::make_unique<JobService>(
            JobService::Collaborators{handlers, acknowledger_, jobTransport_, settings_.reader(),
                                      [] { return std::optional<std::string>("4.2.1"); },
                                      *defaults_, notifications_, clock_});
        fetcher_ = JobFetcher::create(
            JobFetcher::Collaborators{counting_, jobStore_, handler_, [this] { kick(); }, *service_,
                                      *service_, settings_.reader(), nullptr, nullptr, clock_});
    }

    ~JobFetchLoopbackTest() override {
        stopJobQueues(fetcher_, manager_, ackManager_, notifications_);
        run([](store::Context&) {});
        fakes_.dropCompletions();
    }

    void kick() {
        ++kicks_;
        if (auto manager = std::atomic_load(&manager_)) {
            manager->processJobsInOrder();
        }
    }

    void startQueues() {
        auto manager = JobManager::create(JobManager::Collaborators{
            helper(), cipher_, *service_, handler_, settings_.reader(),
            []() -> std::optional<std::int64_t> { return std::nullopt; }, clock_, notifications_});
        std::atomic_store(&manager_, manager);
        manager->startJobManager();
        ackManager_ = JobAckManager::create(
            JobAckManager::Collaborators{helper(), ackTransport_, clock_, notifications_});
        ackManager_->startAckManager();
    }

    bool runLoop() {
        std::atomic<bool> ended{false};
        fetcher_->getNextJobQueue([&] { ended = true; });
        return pumpMainUntil([&] { return ended.load(); }, 30s);
    }

    // The requests to the device service, each as its SubMsgType (or MsgType when it has none)
    // and its job ID.
    std::vector<std::pair<std::string, std::string>> requestLog() const {
        std::vector<std::pair<std::string, std::string>> log;
        for (const auto& request : server_.requests(kPath)) {
            pugi::xml_document document;
            document.load_string(request.plainBody.c_str());
            const auto root = document.child("Request");
            std::string kind = root.child("SubMsgType").text().as_string();
            if (kind.empty()) {
                kind = root.child("MsgType").text().as_string();
            }
            std::string id = root.child("JobID").text().as_string();
            if (id.empty()) {
                id = root.child("DJobID").text().as_string();
            }
            log.emplace_back(kind, id);
        }
        return log;
    }

    FakeManagementServer server_;
    FakeSettings settings_;
    HMACService hmac_;
    MDMService mdm_;
    MDMServiceJobTransport jobTransport_;
    MDMServiceAckTransport ackTransport_;
    CountingTransport counting_;
    NotificationCenter notifications_;
    JobAckHandler handler_;
    JobAckHandlerAcknowledger acknowledger_;
    JobDBHelper jobStore_;
    std::shared_ptr<UserDefaults> defaults_;
    RecordingJobHandlers fakes_;
    std::unique_ptr<JobService> service_;
    std::shared_ptr<JobFetcher> fetcher_;
    std::shared_ptr<JobManager> manager_;  // atomic access: kicks come from other threads
    std::shared_ptr<JobAckManager> ackManager_;
    std::atomic<int> kicks_{0};
};

TEST_F(JobFetchLoopbackTest, OnlyAnEmptyReplyEndsTheLoopWithAKick) {
    struct Case {
        const char* name;
        FakeManagementServer::Reply reply;
        int kicks;
    };
    const std::vector<Case> cases = {
        {"empty reply", FakeManagementServer::Reply::with(200), 1},
        {"server error page",
         FakeManagementServer::Reply::with(503, "<html>503 Service Temporarily Unavailable</html>"),
         0},
        {"dropped connection", FakeManagementServer::Reply::dropped(), 0},
        {"empty-response phrase",
         FakeManagementServer::Reply::with(200, "Response From Quarn Is Empty"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = server_.requestCount(kPath);
        const int kicksBefore = kicks_.load();
        server_.enqueueReply(kPath, "GetNextJob", c.reply);
        ASSERT_TRUE(runLoop());
        EXPECT_EQ(server_.requestCount(kPath) - before, 1u);
        EXPECT_EQ(kicks_.load() - kicksBefore, c.kicks);
        EXPECT_FALSE(fetcher_->getNextJobRunningStatus());
    }
}

TEST_F(JobFetchLoopbackTest, ServerErrorToAReceiptConfirmationDropsTheJob) {
    server_.enqueueReply(
        kPath, "GetNextJob",
        FakeManagementServer::Reply::with(
            200,
            "<Response><JobID>J1</JobID><JobQueueID>Q1</JobQueueID><JobXmlData><Job><Type>"
            "RunScript</Type><Script>ls</Script></Job></JobXmlData></Response>"));
    server_.enqueueReply(kPath, "JobProgressAck",
                         FakeManagementServer::Reply::with(500, "<html>Server Error</html>"));
    ASSERT_TRUE(runLoop());
    using Entry = std::pair<std::string, std::string>;
    EXPECT_EQ(requestLog(), (std::vector<Entry>{
                                {"GetNextJob", ""}, {"JobProgressAck", "J1"}, {"GetNextJob", ""}}));
    EXPECT_TRUE(fetch<StaticJobTable>().empty());
}

TEST_F(JobFetchLoopbackTest, RepliesNestedTooDeepAreReadAsNoJobAndTheLoopGoesOn) {
    std::string deep;
    for (int i = 0; i < 20'000; ++i) {
        deep += "<a>";
    }
    for (int i = 0; i < 20'000; ++i) {
        deep += "</a>";
    }
    const std::string dynamic =
        "<Response><JobName>Sleep</JobName><JobXmlData><Job><Type>SLEEP</Type>" + deep +
        "</Job></JobXmlData></Response>";
    const std::string stored =
        "<Response><JobID>J1</JobID><JobQueueID>Q1</JobQueueID><JobXmlData><Job><Type>RunScript"
        "</Type>" +
        deep + "</Job></JobXmlData></Response>";
    const std::string next =
        "<Response><JobID>J2</JobID><JobQueueID>Q2</JobQueueID><JobXmlData><Job><Type>RunScript"
        "</Type><Script>ls</Script></Job></JobXmlData></Response>";
    for (const auto& reply : {dynamic, stored, next}) {
        server_.enqueueReply(kPath, "GetNextJob", FakeManagementServer::Reply::with(200, reply));
    }
    ASSERT_TRUE(runLoop());
    using Entry = std::pair<std::string, std::string>;
    EXPECT_EQ(requestLog(), (std::vector<Entry>{{"GetNextJob", ""},
                                                {"GetNextJob", ""},
                                                {"GetNextJob", ""},
                                                {"JobProgressAck", "J2"},
                                                {"GetNextJob", ""}}));
    const auto rows = fetch<StaticJobTable>();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].jobID, "J2");
}

std::string runScriptSubJob(const std::string& id) {
    return "<SubJobXmlData><JobID>" + id + "</JobID><JobQueueID>Q" + id +
           "</JobQueueID><JobXmlData><Job><Type>RunScript</Type><Script>echo " + id +
           "</Script></Job></JobXmlData></SubJobXmlData>";
}

TEST_F(JobFetchLoopbackTest, CompositeSubJobsAreStoredInListOrderWhateverOrderTheServerAnswers) {
    constexpr int kSubJobs = 120;
    std::string list;
    for (int i = 0; i < kSubJobs; ++i) {
        list += runScriptSubJob("S" + std::to_string(i));
    }
    // The first confirmations to arrive wait until every other one has been answered.
    constexpr int kHeld = 5;
    for (int i = 0; i < kHeld; ++i) {
        server_.enqueueReply(kPath, "JobProgressAck", FakeManagementServer::Reply::held());
    }
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(
        ("<Response><SubJobList>" + list + "</SubJobList></Response>").c_str()));
    fetcher_->handleCompositeJob("Composite", document, "C1", "CQ1");

    ASSERT_TRUE(eventually([&] { return counting_.answered_.load() == kSubJobs - kHeld; }));
    EXPECT_EQ(server_.requestCount(kPath), static_cast<std::size_t>(kSubJobs));
    server_.releaseReplies();
    ASSERT_TRUE(pumpMainUntil(
        [&] { return log_->contains("All composite sub-jobs completed in order"); }, 30s));
    EXPECT_LE(counting_.maxOutstanding_.load(), static_cast<int>(jobs::kCompositeAckLimit));

    auto rows = fetch<StaticJobTable>();
    std::sort(rows.begin(), rows.end(),
              [](const auto& a, const auto& b) { return a.objectID < b.objectID; });
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kSubJobs));
    for (int i = 0; i < kSubJobs; ++i) {
        EXPECT_EQ(rows[i].jobID, "S" + std::to_string(i));
        EXPECT_EQ(rows[i].compositeJobQueueId, "CQ1");
    }
}

TEST_F(JobFetchLoopbackTest, EveryKindOfJobIsFetchedConfirmedRunAndAcknowledgedOnce) {
    using Reply = FakeManagementServer::Reply;
    const std::string stored =
        "<Response><JobID>J1</JobID><JobQueueID>Q1</JobQueueID><JobXmlData><Job><Type>RunScript"
        "</Type><Script>echo stored</Script></Job></JobXmlData></Response>";
    const std::string atOnce =
        "<Response><JobID>J2</JobID><JobQueueID>Q2</JobQueueID><JobXmlData><Job><Type>"
        "CORVANE_AGENT_LOGS</Type><S3Path>https://bucket.example/logs</S3Path></Job></JobXmlData>"
        "</Response>";
    // A dynamic job that the job engine answers itself.
    const std::string dynamic =
        "<Response><JobName>Message</JobName><JobXmlData><Job><Type>TEXT_MESSAGE</Type><DJobID>D1"
        "</DJobID><Subject>S</Subject></Job></JobXmlData></Response>";
    const std::string composite =
        "<Response><JobID>J3</JobID><JobQueueID>Q3</JobQueueID><JobXmlData><Job><Type>Composite"
        "</Type></Job></JobXmlData><SubJobList>" +
        runScriptSubJob("S1") + runScriptSubJob("S2") + "</SubJobList></Response>";
    for (const auto& reply : {stored, atOnce, dynamic, composite}) {
        server_.enqueueReply(kPath, "GetNextJob", Reply::with(200, reply));
    }
    startQueues();

    ASSERT_TRUE(runLoop());
    // The acknowledgement queue sends on its tick; the runner runs the stored rows as each one's
    // acknowledgement is queued.
    const auto countJobAcks = [&] {
        std::size_t acks = 0;
        for (const auto& [kind, id] : requestLog()) {
            acks += kind == "JobAck" ? 1 : 0;
        }
        return acks;
    };
    // Delivered acknowledgement rows are removed at the tick after their delivery.
    const auto allDone = [&] {
        return countJobAcks() >= 4 && fetch<StaticJobTable>().empty() &&
               fetch<StaticJobAckTable>().empty();
    };
    ASSERT_TRUE(tickAcknowledgementsUntil(clock_, helper(), allDone));

    const auto log = requestLog();
    using Entry = std::pair<std::string, std::string>;
    std::vector<Entry> loop;  // the fetch loop's own requests, in the order they arrived
    std::map<std::string, int> jobAcks;
    std::vector<std::size_t> dynamicAnswers;  // positions in `loop` where one would stand
    for (const auto& entry : log) {
        if (entry.first == "JobAck") {
            ++jobAcks[entry.second];
        } else if (entry.first == "DynamicJob") {
            EXPECT_EQ(entry.second, "D1");
            dynamicAnswers.push_back(loop.size());
        } else {
            loop.push_back(entry);
        }
    }
    const std::vector<Entry> expectedLoop = {{"GetNextJob", ""},      {"JobProgressAck", "J1"},
                                             {"GetNextJob", ""},      {"JobProgressAck", "J2"},
                                             {"GetNextJob", ""},      {"GetNextJob", ""},
                                             {"JobProgressAck", "J3"}};
    ASSERT_GE(loop.size(), expectedLoop.size() + 3);
    EXPECT_EQ(std::vector<Entry>(loop.begin(), loop.begin() + expectedLoop.size()), expectedLoop);
    // The dynamic job is answered once, after the fetch that brought it; the answer races the
    // next fetch on its way to the server.
    ASSERT_EQ(dynamicAnswers.size(), 1u);
    EXPECT_GE(dynamicAnswers[0], 5u);
    // The sub-jobs' confirmations run beside the last fetch.
    std::vector<Entry> tail(loop.begin() + expectedLoop.size(), loop.end());
    std::sort(tail.begin(), tail.end());
    EXPECT_EQ(tail, (std::vector<Entry>{
                        {"GetNextJob", ""}, {"JobProgressAck", "S1"}, {"JobProgressAck", "S2"}}));
    EXPECT_EQ(jobAcks, (std::map<std::string, int>{{"J1", 1}, {"J2", 1}, {"S1", 1}, {"S2", 1}}));
    for (const auto& [id, count] : jobAcks) {
        // Each acknowledgement follows its job's receipt confirmation.
        const auto confirmed =
            std::find(log.begin(), log.end(), Entry{"JobProgressAck", id}) - log.begin();
        const auto acknowledged =
            std::find(log.begin(), log.end(), Entry{"JobAck", id}) - log.begin();
        EXPECT_LT(confirmed, acknowledged) << id;
    }
    EXPECT_EQ(fakes_.log->callsTo("MailboxHandler::handleMailboxMessageJob").size(), 1u);
}

}  // namespace
}  // namespace corvane::testing
