#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Corvane_Agent/apps/AppFileOldService.h"
#include "Corvane_Agent/core/Encoding.h"
#include "tests/Corvane_Agent/apps/FakeAppInstallSteps.h"
#include "tests/support/Gate.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane::apps {
namespace {

using AppJobSteps = std::vector<std::string>;
using AppAckParams = std::map<std::string, std::string>;

// "<Response>" (or another element) with JobID, JobQueueID, `direct` children and a job of
// `job` fields.
std::string appJobElement(const std::string& id, const std::string& job,
                          const std::string& direct = "",
                          const std::string& element = "SubJobXmlData") {
    return "<" + element + "><JobID>" + id + "</JobID><JobQueueID>Q" + id + "</JobQueueID>" +
           direct + "<JobXmlData><Job>" + job + "</Job></JobXmlData></" + element + ">";
}

std::string dmgJob(const std::string& appName, const std::string& url,
                   const std::string& more = "") {
    return "<Type>MACOS_INSTALL_DMG</Type><AppName>" + appName + "</AppName><S3Url>" +
           base64Encode(url) + "</S3Url>" + more;
}

class AppJobsTest : public ::testing::Test {
  protected:
    AppJobsTest() { service_->setProgressAcks(progress_); }
    ~AppJobsTest() override { log_->uninstall(); }

    // Runs one install job from its "Response" text; true when the completion ran before the
    // call returned. A held step completes it later, so the flag outlives the call.
    bool install(const std::string& type, const std::string& response,
                 const std::string& rowId = "Q1") {
        pugi::xml_document document;
        EXPECT_TRUE(document.load_string(response.c_str()));
        const auto completed = std::make_shared<bool>(false);
        service_->handleInstallAppJob("J1", rowId, document.document_element(), type,
                                      [completed] { *completed = true; });
        return *completed;
    }
    std::vector<AppFileOldServiceJobs::AppJob> appJobs(const std::vector<std::string>& elements) {
        std::vector<AppFileOldServiceJobs::AppJob> jobs;
        for (const auto& element : elements) {
            pugi::xml_document document;
            document.load_string(element.c_str());
            jobs.push_back(*service_->handleFileTransferJobs(document.document_element()).appJob);
        }
        return jobs;
    }
    std::vector<testing::FakeJobAcks::Ack> acks() const { return steps_->acks->acks.values(); }

    std::shared_ptr<testing::RecordingLogWriter> log_ = testing::RecordingLogWriter::install();
    std::shared_ptr<testing::FakeAppInstallSteps> steps_ =
        std::make_shared<testing::FakeAppInstallSteps>();
    std::shared_ptr<testing::FakeProgressAcks> progress_ =
        std::make_shared<testing::FakeProgressAcks>(steps_->acks->steps);
    // Nothing here runs the main queue, as when a stopped display holds it.
    std::shared_ptr<DispatchQueue> queue_ = DispatchQueue::serial("test.app-jobs");
    std::shared_ptr<AppFileOldService> service_ = AppFileOldService::create(steps_, *queue_);
};

TEST_F(AppJobsTest, ExtractFileNameKeepsOrAddsTheExtension) {
    struct Case {
        std::string name;
        std::string type;
        std::string expected;
        bool sanitised;
    };
    const Case cases[] = {
        {"Tool (PKG)", "PKG", "Tool (PKG).pkg", true},
        {"Tool.pkg (PKG)", "PKG", "Tool.pkg", true},
        {"dist/Tool.dmg", "PKG", "Tool.dmg", false},
        {"Tool", "DMG", "Tool.dmg", false},
        {"Tool.DMG", "DMG", "Tool.DMG.dmg", false},
        {"", "DMG", ".dmg", false},
        {"", "PKG", ".pkg", false},
        {"Tool (DMG)", "DMG", "Tool (DMG).dmg", true},
        {"Tool (PKG)", "DMG", "Tool (PKG).dmg", true},
        {"My%20Tool.pkg", "PKG", "My Tool.pkg", false},
    };
    for (const auto& each : cases) {
        log_->uninstall();
        log_ = testing::RecordingLogWriter::install();
        EXPECT_EQ(AppFileOldService::extractFileName(each.name, each.type), each.expected)
            << each.name << " " << each.type;
        EXPECT_EQ(log_->has(LogLevel::INFO, "No sanitisation neeeded"), !each.sanitised)
            << each.name;
    }
}

TEST_F(AppJobsTest, SubJobsAreSortedIntoFileTransfersAndApplicationJobs) {
    const std::string files =
        "<FileName>f</FileName><FileExtension>txt</FileExtension><LocalPath>https://h/f</"
        "LocalPath><DevicePath>/tmp</DevicePath>";
    struct Case {
        std::string label;
        std::string element;
        bool fileTransfer;
        bool appJob;
    };
    const Case cases[] = {
        {"file transfer", appJobElement("S1", "<SubJobType>File Transfer</SubJobType>" + files),
         true, false},
        {"transfer missing a field",
         appJobElement("S1", "<SubJobType>File Transfer</SubJobType><FileName>f</FileName>"), false,
         false},
        {"other sub-job type without Type", appJobElement("S1", "<SubJobType>Other</SubJobType>"),
         false, false},
        {"no sub-job type, no Type", appJobElement("S1", "<AppName>A</AppName>"), false, false},
        {"application", appJobElement("S1", "<Type>MACOS_INSTALL_DMG</Type>"), false, true},
        {"application without JobQueueID",
         "<SubJobXmlData><JobID>S1</JobID><JobXmlData><Job><Type>X</Type></Job></JobXmlData>"
         "</SubJobXmlData>",
         false, false},
    };
    for (const auto& each : cases) {
        pugi::xml_document document;
        ASSERT_TRUE(document.load_string(each.element.c_str())) << each.label;
        const auto kind = service_->handleFileTransferJobs(document.document_element());
        EXPECT_EQ(kind.fileTransfer.has_value(), each.fileTransfer) << each.label;
        EXPECT_EQ(kind.appJob.has_value(), each.appJob) << each.label;
    }

    pugi::xml_document document;
    document.load_string(
        appJobElement("S1", "<SubJobType>File Transfer</SubJobType>" + files).c_str());
    EXPECT_EQ(
        service_->handleFileTransferJobs(document.document_element()).fileTransfer->at("jobKind"),
        "");
    const std::string app = appJobElement("S2", "<Type>INSTALL_APPS_URL</Type>");
    document.load_string(app.c_str());
    EXPECT_EQ(service_->handleFileTransferJobs(document.document_element()).appJob,
              (AppFileOldServiceJobs::AppJob{"S2", "QS2", app, "INSTALL_APPS_URL"}));
}

TEST_F(AppJobsTest, AcknowledgementChannelFollowsTypeAndJobAckTo) {
    struct Case {
        std::string label;
        std::string type;
        std::string job;
        std::string kind;
        std::string msgType;
        std::string expectedStep;
    };
    const std::string url = base64Encode("https://h/a");
    const Case cases[] = {
        {"disk image, default channel", "MACOS_INSTALL_DMG",
         dmgJob("A", "https://h/a", "<AppGuid>G</AppGuid>"), "device", "", "dmg https://h/a|A"},
        {"disk image, other channel", "MACOS_INSTALL_DMG",
         dmgJob("A", "https://h/a", "<JobAckTo>X</JobAckTo>"), "vornservice", "INTERNALJOBACK",
         "dmg https://h/a|A"},
        {"address install ignores JobAckTo", "INSTALL_APPS_URL",
         "<AppType>DMG</AppType><AppName>A</AppName><AppURL>" + url +
             "</AppURL><JobAckTo>X</JobAckTo><AppGuid>G</AppGuid>",
         "device", "", "dmg https://h/a|A.dmg"},
        {"package", "INSTALL_APPS_URL",
         "<AppType>PKG</AppType><AppName>dist/T.pkg</AppName><AppURL>" + url +
             "</AppURL><AppGuid>G</AppGuid>",
         "device", "", "pkg https://h/a|T.pkg|DRS"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.label);
        const auto before = acks().size();
        EXPECT_TRUE(
            install(each.type, appJobElement("1", each.job, "<JobKind>K</JobKind>", "Response")));
        ASSERT_EQ(acks().size(), before + 1);
        const auto ack = acks().back();
        EXPECT_EQ(ack.kind, each.kind);
        EXPECT_EQ(ack.rowId, "Q1");
        EXPECT_EQ(ack.jobId, "J1");
        EXPECT_TRUE(ack.success);
        EXPECT_EQ(ack.message, std::nullopt);
        EXPECT_EQ(ack.msgType, each.msgType);
        if (each.kind == "device") {
            EXPECT_EQ(ack.parameters,
                      (AppAckParams{{"appGuid", "G"}, {"msgType", ""}, {"jobKind", "K"}}));
        }
        const auto steps = steps_->steps();
        EXPECT_NE(std::find(steps.begin(), steps.end(), each.expectedStep), steps.end());
    }

    // An app-store request, even with an empty element, and a failed download.
    steps_->setOutcome("A", "DownloadDMGFile Error: 404");
    install("MACOS_INSTALL_DMG",
            appJobElement("1", dmgJob("A", "https://h/a", "<RequestFrom/>"), "", "Response"));
    const auto ack = acks().back();
    EXPECT_FALSE(ack.success);
    EXPECT_EQ(ack.message, "DownloadDMGFile Error: 404");
    EXPECT_EQ(ack.parameters,
              (AppAckParams{{"appGuid", ""}, {"msgType", "CorvaneAppStoreAck"}, {"jobKind", ""}}));
    EXPECT_TRUE(steps_->transfers().isEmpty());
}

TEST_F(AppJobsTest, UnusableDataIsAcknowledgedAsFailedAndReleasesTheKeepAwake) {
    const std::string url = base64Encode("https://h/a");
    const std::string dmgLine = "Failed to extract required data for DMG installation";
    const std::string pkgLine =
        "Failed to extract required data for PKG installation or unsupported app type";
    struct Case {
        std::string label;
        std::string type;
        std::string job;
        std::string line;
    };
    const Case cases[] = {
        {"no AppName", "MACOS_INSTALL_DMG", "<S3Url>" + url + "</S3Url>", dmgLine},
        {"S3Url not Base64", "MACOS_INSTALL_DMG", "<AppName>A</AppName><S3Url>%%%</S3Url>",
         dmgLine},
        {"S3Url not UTF-8", "MACOS_INSTALL_DMG",
         "<AppName>A</AppName><S3Url>" + base64Encode("\xff\xfe") + "</S3Url>", dmgLine},
        {"S3Url empty", "MACOS_INSTALL_DMG", "<AppName>A</AppName><S3Url></S3Url>",
         "InstallDMG ->appname A and url "},
        {"AppName empty", "MACOS_INSTALL_DMG", "<AppName></AppName><S3Url>" + url + "</S3Url>",
         "InstallDMG ->appname  and url https://h/a"},
        {"address image without name", "INSTALL_APPS_URL",
         "<AppType>DMG</AppType><AppURL>" + url + "</AppURL>",
         "Failed to extract required data for DMG URL installation"},
        {"lower-case type", "INSTALL_APPS_URL",
         "<AppType>dmg</AppType><AppName>A</AppName><AppURL>" + url + "</AppURL>", pkgLine},
        {"package without address", "INSTALL_APPS_URL",
         "<AppType>PKG</AppType><AppName>A</AppName>", pkgLine},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.label);
        const auto before = acks().size();
        EXPECT_TRUE(install(each.type, appJobElement("1", each.job, "", "Response")));
        EXPECT_TRUE(log_->has(LogLevel::INFO, each.line));
        ASSERT_EQ(acks().size(), before + 1);
        EXPECT_FALSE(acks().back().success);
        EXPECT_EQ(acks().back().message, "App Data is incorrect");
        EXPECT_TRUE(steps_->transfers().isEmpty());
        EXPECT_EQ(steps_->steps().back(), "ack:device");
        EXPECT_EQ(steps_->steps().end()[-2], "stop");
    }

    const auto stepsBefore = steps_->steps().size();
    EXPECT_TRUE(install("MACOS_DMG", appJobElement("1", "", "", "Response")));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "jobtype == MACOS_DMG so no case matched"));
    EXPECT_EQ(steps_->steps().size(), stepsBefore) << "no keep-awake, no acknowledgement";
}

TEST_F(AppJobsTest, KeepAwakeEndsWithTheLastInstallationUnderWay) {
    steps_->hold("A");
    steps_->hold("B");
    install("MACOS_INSTALL_DMG", appJobElement("1", dmgJob("A", "https://h/a"), "", "Response"),
            "row-A");
    install("MACOS_INSTALL_DMG", appJobElement("1", dmgJob("B", "https://h/b"), "", "Response"),
            "row-B");
    EXPECT_EQ(steps_->transfers().count(), 2u);
    steps_->release("A");
    const auto afterFirst = steps_->steps();
    EXPECT_EQ(std::count(afterFirst.begin(), afterFirst.end(), "stop"), 0);
    steps_->release("B");
    const auto steps = steps_->steps();
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "stop"), 1);
    EXPECT_EQ(steps_->sizesAtStop, std::vector<std::size_t>{0});
}

// Each sub-job gets one answer, the one no installer takes a failure naming its type; the job
// itself succeeds only when every sub-job was installed.
TEST_F(AppJobsTest, CompositeJobRunsItsApplicationSubJobsInTurn) {
    progress_->answer = false;  // each sub-job starts without waiting for its confirmation
    steps_->hold("A");
    service_->handleAppJobs(appJobs({appJobElement("S1", dmgJob("A", "https://h/a")),
                                     appJobElement("S2", "<Type>Unknown</Type>"),
                                     appJobElement("S3", dmgJob("C", "https://h/c"))}),
                            0, "J1", "Q1");
    EXPECT_EQ(steps_->steps(),
              (AppJobSteps{"progress S1/QS1", "caffeinate QS1", "dmg https://h/a|A"}));
    steps_->release("A");
    EXPECT_EQ(
        steps_->steps(),
        (AppJobSteps{"progress S1/QS1", "caffeinate QS1", "dmg https://h/a|A", "stop", "ack:device",
                     "progress S2/QS2", "ack:device", "progress S3/QS3", "caffeinate QS3",
                     "dmg https://h/c|C", "stop", "ack:device", "ack:device"}));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "jobtype == Unknown so no case matched"));
    const auto all = acks();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].rowId, "QS1");
    EXPECT_TRUE(all[0].success);
    EXPECT_EQ(all[1].rowId, "QS2");
    EXPECT_FALSE(all[1].success);
    EXPECT_EQ(all[1].message, "Job type Unknown is not an application install");
    EXPECT_EQ(all[2].rowId, "QS3");
    EXPECT_EQ(all[3].rowId, "Q1");
    EXPECT_EQ(all[3].jobId, "J1");
    EXPECT_FALSE(all[3].success);
    EXPECT_EQ(all[3].message, "Not every application of this job was installed");
    EXPECT_TRUE(all[3].parameters.empty());
}

// A job that also holds file transfers is answered by the job engine once both kinds ended: the
// applications hand over their outcome and leave the parent alone.
TEST_F(AppJobsTest, ApplicationsLeavingTheParentHandOverTheirOutcomeInstead) {
    steps_->setOutcome("B", "failed");
    const std::pair<std::string, std::pair<bool, std::string>> cases[] = {
        {dmgJob("A", "https://h/a"), {true, ""}},
        {dmgJob("B", "https://h/b"), {false, "Not every application of this job was installed"}},
    };
    for (const auto& [job, expected] : cases) {
        SCOPED_TRACE(job);
        const auto before = acks().size();
        std::optional<std::pair<bool, std::string>> outcome;
        service_->handleAppJobsLeavingParent(
            appJobs({appJobElement("S1", dmgJob("C", "https://h/c")), appJobElement("S2", job)}),
            [&](bool success, const std::string& failure) {
                outcome = {success, failure};
            });
        EXPECT_EQ(outcome, expected);
        const auto all = acks();
        ASSERT_EQ(all.size(), before + 2) << "the sub-jobs' answers only";
        EXPECT_EQ(all[before].rowId, "QS1");
        EXPECT_EQ(all[before + 1].rowId, "QS2");
    }
}

TEST_F(AppJobsTest, FailedConfirmationIsLoggedAndTheSubJobStillRuns) {
    progress_->reply = Error{"HTTP", 500, "status 500"};
    steps_->setOutcome("A", "failed");
    service_->handleAppJobs(appJobs({appJobElement("S1", dmgJob("A", "https://h/a"))}), 0, "J1",
                            "Q1");
    EXPECT_TRUE(log_->has(LogLevel::INFO,
                          "handleInstallAppArray Job Progress Acknowledgement failed: status 500"));
    const auto all = acks();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_FALSE(all[0].success);
    EXPECT_FALSE(all[1].success) << "a job whose only application failed did not succeed";
}

// A stored sub-job dispatched on its own is its own only sub-job: one answer, its own.
TEST_F(AppJobsTest, JobThatIsItsOwnSubJobIsAnsweredOnce) {
    struct Case {
        std::string job;
        bool success;
        std::optional<std::string> message;
    };
    steps_->setOutcome("B", "failed");
    const Case cases[] = {
        {dmgJob("A", "https://h/a"), true, std::nullopt},
        {dmgJob("B", "https://h/b"), false, "failed"},
        {"<Type>Install</Type>", false, "Job type Install is not an application install"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.job);
        const auto before = acks().size();
        service_->handleAppJobs(appJobs({appJobElement("1", each.job, "", "Response")}), 0, "1",
                                "Q1");
        ASSERT_EQ(acks().size(), before + 1);
        EXPECT_EQ(acks().back().jobId, "1");
        EXPECT_EQ(acks().back().success, each.success);
        EXPECT_EQ(acks().back().message, each.message);
    }
}

class RemovalJobsTest : public AppJobsTest {
  protected:
    static AppAckParams removal(const std::string& name) {
        return {{"appName", name},
                {"bundleId", "com." + name},
                {"jobID", "S" + name},
                {"jobQueueID", "Q" + name}};
    }
};

TEST_F(RemovalJobsTest, EachRemovalIsAcknowledgedThenTheJobOnTheServiceQueue) {
    struct Case {
        std::string label;
        std::optional<std::string> outcome;
        bool success;
        std::optional<std::string> message;
        AppAckParams parameters;
    };
    const AppAckParams retry = {
        {"subMsgType", "RetryViaMDM"}, {"jobType", "Uninstall App"}, {"bundleId", "com.B"}};
    const Case cases[] = {
        {"failed", "  Uninstallation failed\n", false, "Uninstallation failed", retry},
        {"not found", "application not found\n", false, "application not found", {}},
        {"helper", "Invalid shell command", false, "Invalid shell command", retry},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.label);
        const auto before = acks().size();
        steps_->setOutcome("B", each.outcome);
        service_->handleUninstallAppJobs({removal("A"), removal("B")}, "J1", "Q1", "Uninstall App");
        queue_->sync([] {});
        ASSERT_EQ(acks().size(), before + 3);
        EXPECT_TRUE(acks()[before].success);
        EXPECT_EQ(acks()[before].rowId, "QA");
        const auto failed = acks()[before + 1];
        EXPECT_EQ(failed.rowId, "QB");
        EXPECT_EQ(failed.jobId, "SB");
        EXPECT_EQ(failed.success, each.success);
        EXPECT_EQ(failed.message, each.message);
        EXPECT_EQ(failed.parameters, each.parameters);
        const auto job = acks().back();
        EXPECT_EQ(job.rowId, "Q1");
        EXPECT_FALSE(job.success);
        EXPECT_EQ(job.message, "job passed partially");
        EXPECT_TRUE(job.parameters.empty());
    }
}

TEST_F(RemovalJobsTest, RemovalsRunAtOnceAndAreAcknowledgedAsTheyFinish) {
    progress_->answer = false;
    steps_->hold("A");
    steps_->hold("B");
    service_->handleUninstallAppJobs({removal("A"), removal("B")}, "J1", "Q1", "Uninstall App");
    EXPECT_EQ(steps_->steps(), (AppJobSteps{"progress SA/QA", "uninstall A|com.A", "progress SB/QB",
                                            "uninstall B|com.B"}));
    steps_->release("B");
    steps_->release("A");
    queue_->sync([] {});
    const auto all = acks();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].rowId, "QB");
    EXPECT_EQ(all[1].rowId, "QA");
    EXPECT_EQ(all[2].rowId, "Q1");
    EXPECT_TRUE(all[2].success);
    EXPECT_EQ(all[2].message, std::nullopt);

    // The job's own answer is the service queue's: held there, and only there, it waits.
    testing::Gate held;
    queue_->async([&held] { held.wait(); });
    service_->handleUninstallAppJobs({}, "J2", "Q2", "Uninstall App");
    EXPECT_EQ(acks().size(), 3u);
    held.open();
    queue_->sync([] {});
    ASSERT_EQ(acks().size(), 4u);
    EXPECT_EQ(acks().back().rowId, "Q2");
    EXPECT_TRUE(acks().back().success);
}

}  // namespace
}  // namespace corvane::apps
