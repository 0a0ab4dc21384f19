#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <random>
#include <thread>

#include "Corvane_Agent/jobs/JobFetcher.h"
#include "Corvane_Agent/jobs/JobLimits.h"
#include "tests/Corvane_Agent/jobs/JobFetchTestSupport.h"
#include "tests/Corvane_Agent/jobs/JobTestSupport.h"
#include "tests/support/MainLoop.h"

namespace corvane::testing {
namespace {

// Counts completions that other threads deliver.
class FetchCompletions {
  public:
    JobFetcher::Completion make(const std::string& name) {
        return [this, name] {
            std::lock_guard lock(mutex_);
            order_.push_back(name);
        };
    }
    std::vector<std::string> order() const {
        std::lock_guard lock(mutex_);
        return order_;
    }
    bool has(const std::string& name) const {
        const auto done = order();
        return std::find(done.begin(), done.end(), name) != done.end();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> order_;
};

std::string staticJob(const std::string& jobId, const std::string& type,
                      const std::string& extra = "") {
    return "<Response><JobID>" + jobId + "</JobID><JobQueueID>Q" + jobId +
           "</JobQueueID><JobXmlData><Job><Type>" + type + "</Type>" + extra +
           "</Job></JobXmlData></Response>";
}

// The fetch loop over a scripted device service, a real job table and recording dispatchers.
class JobFetcherTest : public CoreDataTest {
  protected:
    JobFetcherTest()
        : jobStore_(helper(), cipher_),
          ackHandler_(
              helper(), service_, [this](EncryptedSettingKey key) { return setting(key); }, clock_,
              [] {}) {
        fetcher_ = JobFetcher::create(JobFetcher::Collaborators{
            service_, jobStore_, ackHandler_, [this] { ++kicks_; }, staticJobs_, dynamicJobs_,
            [this](EncryptedSettingKey key) { return setting(key); },
            [this](const std::string& key, JobFetcher::PropertyValueCompletion done) {
                lookUp(builtIn_, key, std::move(done));
            },
            [this](const std::string& key, JobFetcher::PropertyValueCompletion done) {
                lookUp(custom_, key, std::move(done));
            },
            clock_});
    }
    ~JobFetcherTest() override {
        service_.holdFetches(false);
        service_.holdProgress(false);
        service_.releaseHeld();
        std::weak_ptr<JobFetcher> fetcher = fetcher_;
        fetcher_.reset();
        EXPECT_TRUE(pumpMainUntil([&] { return fetcher.expired(); }));
        run([](store::Context&) {});
    }

    std::string setting(EncryptedSettingKey key) {
        std::lock_guard lock(mutex_);
        auto found = settings_.find(key);
        return found == settings_.end() ? "" : found->second;
    }
    void setSetting(EncryptedSettingKey key, std::string value) {
        std::lock_guard lock(mutex_);
        settings_[key] = std::move(value);
    }

    // Answers later, from another thread, as the real property sources do.
    void lookUp(const std::map<std::string, std::string>& table, const std::string& key,
                JobFetcher::PropertyValueCompletion done) {
        std::optional<std::string> value;
        {
            std::lock_guard lock(mutex_);
            looked_.push_back(key);
            if (auto found = table.find(key); found != table.end()) {
                value = found->second;
            }
        }
        DispatchQueue::global().async([done = std::move(done), value] { done(value); });
    }

    // One loop from start to end; false when it did not end in time.
    bool runLoop() {
        std::atomic<bool> ended{false};
        fetcher_->getNextJobQueue([&] { ended = true; });
        return pumpMainUntil([&] { return ended.load(); }, std::chrono::seconds(30));
    }

    // Job rows in the order in which they were inserted, with their documents.
    struct StoredJob {
        StaticJobTable row;
        std::string document;
    };
    std::vector<StoredJob> storedJobs() {
        auto rows = fetch<StaticJobTable>();
        std::sort(rows.begin(), rows.end(),
                  [](const auto& a, const auto& b) { return a.objectID < b.objectID; });
        std::vector<StoredJob> stored;
        for (auto& row : rows) {
            auto document = jobs::decodeJobDocument(row.encodedJobXMLData, cipher_);
            stored.push_back({row, document.value_or("")});
        }
        return stored;
    }

    ScriptedJobService service_;
    JobDBHelper jobStore_;
    JobAckHandler ackHandler_;
    RecordingDispatcher staticJobs_;
    RecordingDynamicDispatcher dynamicJobs_;
    std::atomic<int> kicks_{0};
    std::map<std::string, std::string> builtIn_;  // set before use
    std::map<std::string, std::string> custom_;   // set before use
    std::shared_ptr<JobFetcher> fetcher_;

    std::mutex mutex_;
    std::map<EncryptedSettingKey, std::string> settings_{
        {EncryptedSettingKey::custemerID, "CUST-1"}, {EncryptedSettingKey::deviceId, "DEV-1"}};
    std::vector<std::string> looked_;  // guarded by mutex_
};

TEST_F(JobFetcherTest, SecondCallerWaitsForALoopOfItsOwnAndLaterCallersAreDropped) {
    service_.holdFetches(true);
    FetchCompletions done;
    fetcher_->getNextJobQueue(done.make("first"));
    ASSERT_TRUE(eventually([&] { return service_.heldCount() == 1; }));
    fetcher_->getNextJobQueue(done.make("second"));
    fetcher_->getNextJobQueue(done.make("third"));
    fetcher_->getNextJobQueue(done.make("fourth"));
    EXPECT_EQ(done.order(), (std::vector<std::string>{"third", "fourth"}));

    // The first loop ends at an empty reply; the waiting caller's loop starts after it.
    service_.releaseHeld();
    ASSERT_TRUE(eventually([&] { return service_.heldCount() == 1; }));
    EXPECT_EQ(done.order(), (std::vector<std::string>{"third", "fourth", "first"}));
    EXPECT_TRUE(fetcher_->getNextJobRunningStatus());

    service_.releaseHeld();
    ASSERT_TRUE(eventually([&] { return done.has("second"); }));
    EXPECT_EQ(service_.count("GetNextJob"), 2u);
    EXPECT_EQ(kicks_.load(), 2);
    EXPECT_FALSE(fetcher_->getNextJobRunningStatus());
}

TEST_F(JobFetcherTest, ConcurrentCallersNeverRunTwoLoops) {
    service_.holdFetches(true);
    FetchCompletions done;
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i) {
        callers.emplace_back([&, i] { fetcher_->getNextJobQueue(done.make(std::to_string(i))); });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    ASSERT_TRUE(eventually([&] { return service_.heldCount() == 1; }));
    EXPECT_EQ(done.order().size(), 6u);  // one runs, one waits
    while (done.order().size() < 8) {
        service_.releaseHeld();
        ASSERT_TRUE(
            eventually([&] { return service_.heldCount() == 1 || done.order().size() == 8; }));
    }
    EXPECT_EQ(service_.count("GetNextJob"), 2u);
}

TEST_F(JobFetcherTest, LoopEndsAndLeavesTheFetcherIdle) {
    struct Case {
        const char* name;
        std::vector<Result<std::string>> replies;
        bool withDeviceId;
        bool dropCustomerOnDynamicJob;
        std::size_t fetches;
        int kicks;
    };
    const std::string dynamicJob = "<Response><JobName>Sleep</JobName></Response>";
    const std::vector<Case> cases = {
        {"empty reply", {std::string()}, true, false, 1, 1},
        {"failed post", {Error{"Something went wrong", 0, ""}}, true, false, 1, 0},
        {"no device ID", {}, false, false, 0, 0},
        {"customer gone mid-loop", {dynamicJob, dynamicJob}, true, true, 1, 0},
        {"three replies that are no job",
         {std::string("<html>proxy</html>"), std::string(" "), std::string("x")},
         true,
         false,
         3,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setSetting(EncryptedSettingKey::custemerID, "CUST-1");
        setSetting(EncryptedSettingKey::deviceId, c.withDeviceId ? "DEV-1" : "");
        dynamicJobs_.onDispatch =
            c.dropCustomerOnDynamicJob
                ? std::function<void()>([this] { setSetting(EncryptedSettingKey::custemerID, ""); })
                : nullptr;
        const std::size_t fetchesBefore = service_.count("GetNextJob");
        const int kicksBefore = kicks_.load();
        service_.scriptFetches(c.replies);
        ASSERT_TRUE(runLoop());
        EXPECT_EQ(service_.count("GetNextJob") - fetchesBefore, c.fetches);
        EXPECT_EQ(kicks_.load() - kicksBefore, c.kicks);
        EXPECT_FALSE(fetcher_->getNextJobRunningStatus());

        // Idle again: the next call gets a loop of its own.
        dynamicJobs_.onDispatch = nullptr;
        setSetting(EncryptedSettingKey::custemerID, "CUST-1");
        setSetting(EncryptedSettingKey::deviceId, "DEV-1");
        service_.scriptFetches({});
        const std::size_t fetchesAfter = service_.count("GetNextJob");
        ASSERT_TRUE(runLoop());
        EXPECT_EQ(service_.count("GetNextJob") - fetchesAfter, 1u);
    }
}

TEST_F(JobFetcherTest, NonJobRepliesEndTheLoopOnlyWhenThreeComeInARow) {
    const std::string dynamicJob = "<Response><JobName>Users</JobName></Response>";
    const std::string page = "<html><body>502 Bad Gateway</body></html>";
    service_.scriptReplies({page, "not xml at all", page, dynamicJob});
    ASSERT_TRUE(runLoop());
    EXPECT_EQ(service_.count("GetNextJob"), 3u);
    EXPECT_EQ(dynamicJobs_.names().size(), 3u);
    EXPECT_EQ(kicks_.load(), 0);

    // A dynamic job or a stored job in between starts the count again.
    service_.scriptReplies({page, page, dynamicJob, page, page, staticJob("7", "InstallProfile"),
                            page, page, std::string()});
    ASSERT_TRUE(runLoop());
    EXPECT_EQ(service_.count("GetNextJob"), 3u + 9u);
    EXPECT_EQ(kicks_.load(), 1);
}

TEST_F(JobFetcherTest, RepliesAreRoutedByTheirIdsAndType) {
    struct Case {
        const char* name;
        std::string reply;
        std::vector<std::string> dispatched;  // job IDs run at once
        std::vector<std::string> stored;      // job IDs in the job table
        std::size_t dynamicJobs;
        std::size_t failureAcks;
    };
    const std::vector<Case> cases = {
        {"stored", staticJob("1", "InstallProfile"), {}, {"1"}, 0, 0},
        {"run at once", staticJob("2", "EnableUser"), {"2"}, {}, 0, 0},
        {"run-at-once set is case-sensitive", staticJob("3", "enableuser"), {}, {"3"}, 0, 0},
        {"run script with a marker",
         staticJob("4", "RunScript", "<Script>echo clearstaticjobtable</Script>"),
         {"4"},
         {},
         0,
         0},
        {"run script without a marker",
         staticJob("5", "RunScript", "<Script>ls</Script>"),
         {},
         {"5"},
         0,
         0},
        {"install is a composite job", staticJob("6", "Install"), {}, {}, 0, 0},
        {"no queue ID is a dynamic job",
         "<Response><JobID>7</JobID><JobName>n</JobName></Response>",
         {},
         {},
         1,
         0},
        {"no type",
         "<Response><JobID>8</JobID><JobQueueID>Q8</JobQueueID></Response>",
         {},
         {},
         0,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t dispatchedBefore = staticJobs_.ids().size();
        const std::size_t dynamicBefore = dynamicJobs_.names().size();
        const std::size_t progressBefore = service_.count("JobProgressAck");
        service_.scriptReplies({c.reply});
        ASSERT_TRUE(runLoop());

        const auto ids = staticJobs_.ids();
        EXPECT_EQ(std::vector<std::string>(ids.begin() + dispatchedBefore, ids.end()),
                  c.dispatched);
        std::vector<std::string> stored;
        for (const auto& job : storedJobs()) {
            stored.push_back(*job.row.jobID);
            EXPECT_EQ(job.row.jobStatus, "Pending");
            EXPECT_EQ(job.row.jobQueueID, "Q" + *job.row.jobID);
            EXPECT_EQ(job.document, c.reply);
        }
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(dynamicJobs_.names().size() - dynamicBefore, c.dynamicJobs);
        EXPECT_EQ(service_.count("JobProgressAck") - progressBefore, c.dynamicJobs == 0 ? 1u : 0u);
        const auto acks = fetch<StaticJobAckTable>();
        ASSERT_EQ(acks.size(), c.failureAcks);
        if (!acks.empty()) {
            const auto ack = jobs::decodeAckDocument(acks[0].jobXml).value_or("");
            EXPECT_NE(ack.find("<Success>false</Success>"), std::string::npos) << ack;
            EXPECT_NE(ack.find("Job xml type is missing"), std::string::npos) << ack;
        }
        run([](store::Context& context) {
            context.removeAll<StaticJobTable>();
            context.removeAll<StaticJobAckTable>();
        });
    }
}

TEST_F(JobFetcherTest, FailedReceiptConfirmationDropsTheJobAndFetchesOn) {
    service_.setProgressReply([](const std::string& jobId) -> Result<std::string> {
        if (jobId == "1") {
            return Error{"Something went wrong", 0, ""};
        }
        return std::string();
    });
    service_.scriptReplies({staticJob("1", "InstallProfile"), staticJob("2", "InstallProfile")});
    ASSERT_TRUE(runLoop());
    const auto stored = storedJobs();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].row.jobID, "2");
    EXPECT_EQ(service_.count("GetNextJob"), 3u);
    // Both requests carry exactly the documented elements.
    const auto posts = service_.posts();
    EXPECT_EQ(posts[0].body,
              "<?xml version='1.0' standalone='yes' ?><Request><MsgType>Job</MsgType>"
              "<SubMsgType>GetNextJob</SubMsgType><DeviceID>DEV-1</DeviceID>"
              "<XMLVersion>1</XMLVersion><Success>true</Success><RequestType>VORN</RequestType>"
              "</Request>");
    EXPECT_EQ(posts[1].body,
              "<?xml version='1.0' standalone='yes' ?><Request><MsgType>Job</MsgType>"
              "<SubMsgType>JobProgressAck</SubMsgType><DeviceID>DEV-1</DeviceID>"
              "<JobID>1</JobID><JobQueueID>Q1</JobQueueID><XMLVersion>0</XMLVersion></Request>");
}

TEST_F(JobFetcherTest, PlaceholdersAreFilledWithEscapedValues) {
    builtIn_ = {{"device_name", "Mac <Lab> & Co"}, {"serial_number", "C02X"}};
    custom_ = {{"device_name", "custom loses"}, {"Dept", "R&D"}};
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"escaped brackets without placeholders", "&lt;a&gt;1&lt;/a&gt;", "<a>1</a>"},
        {"built-in value wins and is escaped", "<a>$device_name$</a>",
         "<a>Mac &lt;Lab&gt; &amp; Co</a>"},
        {"custom value when no built-in one", "<a>$Dept$</a>", "<a>R&amp;D</a>"},
        {"unknown key stays", "<a>$nothing$</a>", "<a>$nothing$</a>"},
        {"adjacent dollars are skipped", "<a>5$$</a>", "<a>5$$</a>"},
        {"a single dollar is left alone", "<a>$serial_number</a>", "<a>$serial_number</a>"},
        {"two placeholders", "&lt;a&gt;$serial_number$-$Dept$&lt;/a&gt;", "<a>C02X-R&amp;D</a>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::promise<std::string> result;
        fetcher_->replacePropertyPlaceholders(
            c.input, [&](std::string text) { result.set_value(std::move(text)); });
        auto future = result.get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(future.get(), c.expected);
    }
    // The text between two placeholders was tried as a key too; a blank piece was not.
    std::lock_guard lock(mutex_);
    EXPECT_NE(std::find(looked_.begin(), looked_.end(), "-"), looked_.end());
    EXPECT_EQ(std::find(looked_.begin(), looked_.end(), ""), looked_.end());
}

TEST_F(JobFetcherTest, StoredJobKeepsTheSubstitutedText) {
    builtIn_ = {{"serial_number", "<C02X>"}};
    service_.scriptReplies(
        {"&lt;Response&gt;&lt;JobID&gt;1&lt;/JobID&gt;<JobQueueID>Q1</JobQueueID>"
         "<JobXmlData><Job><Type>Notify</Type><Text>$serial_number$</Text>"
         "</Job></JobXmlData></Response>"});
    ASSERT_TRUE(runLoop());
    const auto stored = storedJobs();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].document,
              "<Response><JobID>1</JobID><JobQueueID>Q1</JobQueueID><JobXmlData><Job><Type>"
              "Notify</Type><Text>&lt;C02X&gt;</Text></Job></JobXmlData></Response>");
}

std::string compositeJob(const std::string& type, const std::vector<std::string>& subJobs) {
    std::string list;
    for (const auto& subJob : subJobs) {
        list += "<SubJobXmlData>" + subJob + "</SubJobXmlData>";
    }
    return "<Response><JobID>C1</JobID><JobQueueID>CQ1</JobQueueID><JobXmlData><Job><Type>" + type +
           "</Type></Job></JobXmlData>" +
           (subJobs.empty() ? "" : "<SubJobList>" + list + "</SubJobList>") + "</Response>";
}

std::string subJob(int index) {
    return "<JobID>S" + std::to_string(index) + "</JobID><JobQueueID>SQ" + std::to_string(index) +
           "</JobQueueID><JobXmlData><Job><Type>RunScript</Type></Job></JobXmlData>";
}

class CompositeJobTest : public JobFetcherTest {
  protected:
    void handle(const std::string& type, const std::string& text) {
        pugi::xml_document document;
        ASSERT_TRUE(
            document.load_string(text.c_str(), pugi::parse_default | pugi::parse_ws_pcdata));
        fetcher_->handleCompositeJob(type, document, "C1", "CQ1");
    }
    // Runs no main-queue block meanwhile, as when a stopped display holds the main thread: the
    // confirmations' results are stored on the executor's own queue.
    bool waitForAllDelivered() {
        return eventually(
            [&] { return log_->contains("All composite sub-jobs completed in order"); });
    }
};

TEST_F(CompositeJobTest, SubJobsAreStoredInListOrderWithAtMostFiftyConfirmationsOutstanding) {
    constexpr int kSubJobs = 120;
    std::vector<std::string> subJobs;
    for (int i = 0; i < kSubJobs; ++i) {
        subJobs.push_back(subJob(i));
    }
    service_.setProgressReply([](const std::string& jobId) -> Result<std::string> {
        if (jobId == "S7") {
            return Error{"Something went wrong", 0, ""};
        }
        return std::string("<Response>ok</Response>");
    });
    service_.holdProgress(true);
    handle("Composite", compositeJob("Composite", subJobs));

    // Later confirmations answer first; each answer lets exactly one more start.
    std::mt19937 random(12);
    std::size_t answered = 0;
    while (answered < kSubJobs) {
        ASSERT_TRUE(eventually([&] {
            return service_.heldCount() ==
                   std::min<std::size_t>(jobs::kCompositeAckLimit, kSubJobs - answered);
        }));
        EXPECT_EQ(service_.count("JobProgressAck"), answered + service_.heldCount());
        answered += service_.releaseHeld(&random);
    }
    ASSERT_TRUE(waitForAllDelivered());
    EXPECT_EQ(service_.maxOutstanding(), jobs::kCompositeAckLimit);

    const auto stored = storedJobs();
    ASSERT_EQ(stored.size(), static_cast<std::size_t>(kSubJobs - 1));
    for (std::size_t row = 0, index = 0; row < stored.size(); ++row, ++index) {
        if (index == 7) {
            ++index;  // its confirmation failed
        }
        EXPECT_EQ(stored[row].row.jobID, "S" + std::to_string(index));
        EXPECT_EQ(stored[row].row.jobQueueID, "SQ" + std::to_string(index));
        EXPECT_EQ(stored[row].row.compositeJobId, "C1");
        EXPECT_EQ(stored[row].row.compositeJobQueueId, "CQ1");
        EXPECT_EQ(stored[row].document,
                  "<Response>" + subJob(static_cast<int>(index)) + "</Response>");
    }
}

TEST_F(CompositeJobTest, InstallSubJobsHaveNoCompositeIdsAndKeepTheirLineBreaks) {
    handle("Install",
           compositeJob("Install", {"  \t" + subJob(1) + "\t  ", "\n  " + subJob(2) + "\n",
                                    "<JobID>no queue ID</JobID>"}));
    ASSERT_TRUE(waitForAllDelivered());
    const auto stored = storedJobs();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].document, "<Response>" + subJob(1) + "</Response>");
    EXPECT_EQ(stored[1].document, "<Response>\n  " + subJob(2) + "\n</Response>");
    for (const auto& job : stored) {
        EXPECT_FALSE(job.row.compositeJobId);
        EXPECT_FALSE(job.row.compositeJobQueueId);
    }
}

TEST_F(CompositeJobTest, CompositeWithoutSubJobsOnlyReportsCompletion) {
    handle("Composite", compositeJob("Composite", {}));
    ASSERT_TRUE(waitForAllDelivered());
    EXPECT_TRUE(storedJobs().empty());
    EXPECT_EQ(service_.count("JobProgressAck"), 0u);
    EXPECT_FALSE(log_->contains("Composite job progress"));
}

}  // namespace
}  // namespace corvane::testing
