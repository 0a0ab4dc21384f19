#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/script_jobs/FileTransferHandler.h"
#include "tests/Corvane_Agent/jobs/JobTestSupport.h"
#include "tests/Corvane_Agent/script_jobs/FileTransferTestSupport.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using Answer = LoopbackFileServer::Answer;

JFileTransferModel fileJob(const std::string& jobId, const std::string& url,
                           const std::string& devicePath, const std::string& name,
                           const std::string& extension = "txt") {
    JFileTransferModel file;
    file.jobId = jobId;
    file.jobQueueId = "Q" + jobId;
    file.subJobs = JFileTransferModel::Job{
        {"File " + jobId, "Install", "File Transfer", name, extension, url, devicePath}};
    return file;
}

JobModel parent(std::optional<std::string> rowId = "QP",
                std::optional<std::string> jobKind = "Deploy") {
    JobModel model;
    model.jobId = "P";
    model.rowId = std::move(rowId);
    model.jobKind = std::move(jobKind);
    return model;
}

// Runs file transfers through the persistent acknowledgement queue over a real database and
// the real helper tool. Every progress acknowledgement and every stored acknowledgement is noted
// in one event list, in the order it happened.
class FileTransferHandlerTest : public JobEngineTest {
  protected:
    FileTransferHandlerTest() { setDeviceId("DEV-FT"); }
    ~FileTransferHandlerTest() override { log_->uninstall(); }

    std::shared_ptr<FileTransferHandler> handler(std::vector<JFileTransferModel> files) {
        FileTransferJobServices services;
        services.files = bed_.services();
        services.sendJobInProgressAck = [this](const std::string& jobId, const std::string&,
                                               FileTransferJobServices::ReplyCompletion done) {
            note("progress " + jobId);
            done(std::string("<Response/>"));
        };
        services.scheduleJobAck = [this](const std::string& rowId, const std::string& jobId,
                                         bool success, const std::string& message,
                                         const std::map<std::string, std::string>& parameters,
                                         std::function<void(bool)> stored) {
            const auto kind = parameters.find("jobKind");
            const std::string text =
                "ack " + jobId + " " + (success ? "true" : "false") + " \"" + message +
                "\" jobKind=" + (kind == parameters.end() ? "<none>" : kind->second);
            handler_->scheduleJobAckToDeviceService(
                rowId, jobId, success, message, parameters, std::nullopt,
                [this, text, stored = std::move(stored)](bool saved) {
                    note(text);
                    stored(saved);
                });
        };
        return FileTransferHandler::create(std::move(services), std::move(files), true);
    }
    void note(const std::string& event) {
        std::lock_guard lock(eventsMutex_);
        events_.push_back(event);
    }
    std::vector<std::string> events() {
        std::lock_guard lock(eventsMutex_);
        return events_;
    }
    bool waitForEvents(std::size_t count) {
        return eventually([&] { return events().size() >= count; }, std::chrono::seconds(30));
    }

    FileTransferBed bed_;
    std::shared_ptr<RecordingLogWriter> log_ = RecordingLogWriter::install();
    std::mutex eventsMutex_;
    std::vector<std::string> events_;  // guarded by eventsMutex_
};

// A failed file fails the parent too: its answer never says files were placed that are not.
TEST_F(FileTransferHandlerTest, FilesRunOneAfterAnotherAndTheParentIsAcknowledgedLast) {
    const fs::path full = bed_.helper.root.path() / "Volumes/Full";
    const fs::path drop = bed_.helper.root.path() / "Users/Shared";
    fs::create_directories(full);
    fs::create_directories(drop);
    bed_.setFreeSpace(full, 1);
    bed_.storage.setSize("/one", 100);
    bed_.storage.enqueue("/two", Answer::with(200, "second file"));

    handler({fileJob("F1", bed_.storage.url("/one"), "/Volumes/Full", "one"),
             fileJob("F2", bed_.storage.url("/two"), "/Users/Shared", "two", ".log")})
        ->execute(parent());
    ASSERT_TRUE(waitForEvents(5));
    EXPECT_EQ(events(),
              (std::vector<std::string>{
                  "progress F1", "ack F1 false \"Out Of Storage\" jobKind=Deploy", "progress F2",
                  "ack F2 true \"\" jobKind=Deploy", "ack P false \"\" jobKind=Deploy"}));
    EXPECT_EQ(readFile(drop / "two.log"), "second file");
    EXPECT_EQ(bed_.storage.gets("/one"), 0u);
    EXPECT_TRUE(eventually([&] { return log_->contains("Ack Scheduled to queue Successfully"); }));

    // The stored acknowledgements carry the job kind.
    ASSERT_EQ(acks().size(), 3u);
    for (const StaticJobAckTable& row : acks()) {
        pugi::xml_document document;
        const auto text = jobs::decodeAckDocument(row.jobXml).value_or("");
        ASSERT_TRUE(document.load_string(text.c_str())) << text;
        EXPECT_STREQ(document.child("Request").child("JobKind").text().as_string(), "Deploy");
    }
}

TEST_F(FileTransferHandlerTest, FileWithoutDescriptionFailsTheParentWithoutAcksOfItsOwn) {
    JFileTransferModel bare;
    bare.jobId = "F2";
    bare.jobQueueId = "QF2";
    // Empty addresses fail at once, so no download is needed to see the order.
    handler(
        {fileJob("F1", "", "/Users/Shared", "a"), bare, fileJob("F3", "", "/Users/Shared", "c")})
        ->execute(parent("QP", std::nullopt));
    ASSERT_TRUE(waitForEvents(5));
    EXPECT_EQ(events(),
              (std::vector<std::string>{
                  "progress F1", "ack F1 false \"Invalid file URL\" jobKind=", "progress F3",
                  "ack F3 false \"Invalid file URL\" jobKind=", "ack P false \"\" jobKind="}));
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "Job details are missing"));
}

// A job that also holds applications is answered by the job engine once both kinds ended: the
// files hand over their outcome, with the first failure's text, and leave the parent alone.
TEST_F(FileTransferHandlerTest, FilesLeavingTheParentHandOverTheirOutcomeInstead) {
    const fs::path drop = bed_.helper.root.path() / "Users/Shared";
    fs::create_directories(drop);
    bed_.storage.enqueue("/two", Answer::with(200, "second file"));
    std::mutex outcomeMutex;
    std::optional<std::pair<bool, std::string>> outcome;  // guarded by outcomeMutex
    handler({fileJob("F1", "", "/Users/Shared", "one"),
             fileJob("F2", bed_.storage.url("/two"), "/Users/Shared", "two")})
        ->executeLeavingParent(parent(), [&](bool success, const std::string& failure) {
            std::lock_guard lock(outcomeMutex);
            outcome = {success, failure};
        });
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(outcomeMutex);
        return outcome.has_value();
    }));
    EXPECT_EQ(outcome, (std::pair<bool, std::string>{false, "Invalid file URL"}));
    EXPECT_EQ(events(), (std::vector<std::string>{
                            "progress F1", "ack F1 false \"Invalid file URL\" jobKind=Deploy",
                            "progress F2", "ack F2 true \"\" jobKind=Deploy"}));
    EXPECT_EQ(readFile(drop / "two.txt"), "second file");
    EXPECT_EQ(acks().size(), 2u);
}

TEST_F(FileTransferHandlerTest, ParentWithoutQueueIdGetsNoAcknowledgement) {
    handler({fileJob("F1", "", "/Users/Shared", "a")})->execute(parent(std::nullopt));
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_TRUE(eventually([&] { return log_->contains("All execution completed"); }));
    EXPECT_EQ(events(), (std::vector<std::string>{
                            "progress F1", "ack F1 false \"Invalid file URL\" jobKind=Deploy"}));
    EXPECT_FALSE(log_->contains("Ack Scheduled to queue Successfully"));
    EXPECT_EQ(acks().size(), 1u);
}

// A stored file sub-job is dispatched as a job of its own, so it is its own parent: it gets one
// answer, the file's, or the parent's failure when the file could not even be tried.
TEST_F(FileTransferHandlerTest, FileThatIsItsOwnParentIsAnsweredOnce) {
    JFileTransferModel undescribed;
    undescribed.jobId = "F2";
    undescribed.jobQueueId = "QF2";
    const std::pair<JFileTransferModel, std::vector<std::string>> cases[] = {
        {fileJob("F1", "", "/Users/Shared", "a"),
         {"progress F1", "ack F1 false \"Invalid file URL\" jobKind=Deploy"}},
        {undescribed, {"ack F2 false \"\" jobKind=Deploy"}},
    };
    const auto runsEnded = [&] {
        const auto entries = log_->entries();
        return std::count_if(entries.begin(), entries.end(), [](const LogEntry& entry) {
            return entry.message == "All execution completed";
        });
    };
    for (const auto& [file, expected] : cases) {
        SCOPED_TRACE(file.jobId);
        const auto ended = runsEnded();
        {
            std::lock_guard lock(eventsMutex_);
            events_.clear();
        }
        JobModel itself;
        itself.jobId = file.jobId;
        itself.rowId = file.jobQueueId;
        itself.jobKind = "Deploy";
        handler({file})->execute(itself);
        ASSERT_TRUE(eventually([&] { return runsEnded() > ended; }));
        ASSERT_TRUE(waitForEvents(expected.size()));
        EXPECT_EQ(events(), expected);
    }
    EXPECT_EQ(acks().size(), 2u);
}

TEST(FileTransferFileName, ExtensionIsJoinedWithOnePoint) {
    const std::pair<const char*, const char*> cases[] = {
        {"pdf", "report.pdf"}, {".pdf", "report.pdf"}, {"", "report."}};
    for (const auto& [extension, expected] : cases) {
        JFileTransferModel::FileJob job;
        job.fileName = "report";
        job.fileExtension = extension;
        EXPECT_EQ(FileTransferHandler::fileNameOf(job), expected) << extension;
    }
}

}  // namespace
}  // namespace corvane::testing
