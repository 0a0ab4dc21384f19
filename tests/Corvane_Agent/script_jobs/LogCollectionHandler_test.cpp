#include "Corvane_Agent/script_jobs/LogCollectionHandler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/Corvane_Agent/helper_client/HelperTestBed.h"
#include "tests/fixtures/FakeManagementServer.h"
#include "tests/support/LinkSwapper.h"
#include "tests/support/MainLoop.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/UserAccess.h"
#include "tests/support/ZipEntries.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeManagementServer;
using LogReply = FakeManagementServer::Reply;
using namespace std::chrono_literals;

constexpr const char* kUploadPath = "/upload/logs";

// A root folder with the data folder's "Logs", the real helper tool running a collection script
// that adds a file to "Logs", and the loopback management server as the stored server.
class LogCollectionTest : public ::testing::Test {
  protected:
    LogCollectionTest() {
        fs::create_directories(launchhd());
        ::chmod(launchhd().c_str(), 0755);
        fs::create_directories(logs() / "RemoteSupport");
        std::ofstream(logs() / "vorn_log_1.txt") << "LINE-1\n";
        std::ofstream(launchhd() / "CollectDebugLogs.sh")
            << "#!/bin/sh\necho collected > \"$CORVANE_ROOT/Library/Application "
               "Support/CorvaneVornMac/Logs/debug.txt\"\necho COLLECTED\n";
        ::chmod((launchhd() / "CollectDebugLogs.sh").c_str(), 0755);
        settings_ = {{EncryptedSettingKey::serverPath, server_.serverPath()},
                     {EncryptedSettingKey::deviceId, "DEV-1"},
                     {EncryptedSettingKey::custemerID, "CUST-1"}};
        LogCollectionServices services;
        services.helper = &bed_.remote;
        services.session = http::Session::make({});
        services.settings = [this](EncryptedSettingKey key) { return settings_.at(key); };
        handler_ = LogCollectionHandler::create(std::move(services));
    }
    ~LogCollectionTest() override {
        testing::pumpMainUntilIdle();
        log_->uninstall();
    }

    fs::path dataFolder() const { return bed_.root.dataFolder(); }
    fs::path logs() const { return dataFolder() / "Logs"; }
    fs::path launchhd() const { return dataFolder() / "components/launchhd"; }
    fs::path archive() const { return LogCollectionHandler::zipPath(); }
    std::string uploadAddress() const { return server_.serverPath() + kUploadPath; }

    void answerSizeRequest(LogReply reply) {
        server_.enqueueReply(FakeManagementServer::kVornServicePath, "CreateLogZip",
                             std::move(reply));
    }
    // The JSON bodies sent to "/vornservice" with that "MsgType", in the order received.
    std::vector<json> messages(const std::string& msgType) const {
        std::vector<json> found;
        for (const auto& request : server_.requests(FakeManagementServer::kVornServicePath)) {
            const json body = json::parse(request.body, nullptr, false);
            if (body.is_object() && body.value("MsgType", "") == msgType) {
                found.push_back(body);
            }
        }
        return found;
    }
    std::optional<json> ackOf(const std::string& jobId) const {
        for (const json& ack : messages("UploadLogZip")) {
            if (ack.value("JobID", "") == jobId) {
                return ack;
            }
        }
        return std::nullopt;
    }
    // Runs a collection, then one with an empty base address, whose acknowledgement comes only
    // after the first collection has ended.
    void collectAndWaitForTheEnd(const std::string& base, const std::string& jobId) {
        handler_->logCollection(base, jobId, "ROW-" + jobId);
        const std::string marker = "END-" + jobId;
        handler_->logCollection("", marker, "ROW-" + marker);
        ASSERT_TRUE(testing::pumpMainUntil([&] { return ackOf(marker).has_value(); }, 30s))
            << jobId;
    }

    const std::shared_ptr<testing::RecordingLogWriter> log_ =
        testing::RecordingLogWriter::install();
    testing::HelperTestBed bed_;
    FakeManagementServer server_;
    std::map<EncryptedSettingKey, std::string> settings_;
    std::shared_ptr<LogCollectionHandler> handler_;
};

TEST_F(LogCollectionTest, LogsAreCollectedZippedAnnouncedUploadedAndAcknowledged) {
    answerSizeRequest(LogReply::with(200, uploadAddress()));
    collectAndWaitForTheEnd("https://s3.example/base", "J1");

    const auto sizeRequests = messages("CreateLogZip");
    ASSERT_EQ(sizeRequests.size(), 1u);
    const auto puts = server_.requests(kUploadPath);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].method, "PUT");
    EXPECT_EQ(puts[0].header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(testing::zipEntries(puts[0].body),
              (std::set<std::string>{"Logs/", "Logs/RemoteSupport/", "Logs/vorn_log_1.txt",
                                     "Logs/debug.txt"}));
    const std::uint64_t size = puts[0].body.size();
    EXPECT_EQ(sizeRequests[0], (json{{"MsgType", "CreateLogZip"},
                                     {"DeviceId", "DEV-1"},
                                     {"JobID", "J1"},
                                     {"RowID", "ROW-J1"},
                                     {"CustomerID", "CUST-1"},
                                     {"FileSize", size},
                                     {"S3BaseURL", "https://s3.example/base"}}));
    EXPECT_EQ(ackOf("J1"), (json{{"MsgType", "UploadLogZip"},
                                 {"SubMsgType", "JobAck"},
                                 {"DeviceId", "DEV-1"},
                                 {"JobID", "J1"},
                                 {"RowID", "ROW-J1"},
                                 {"CustomerID", "CUST-1"},
                                 {"FileSize", size},
                                 {"JobComments", ""},
                                 {"Status", "true"}}));
    for (const auto& request : server_.requests(FakeManagementServer::kVornServicePath)) {
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_FALSE(request.isSigned);
    }
    EXPECT_FALSE(fs::exists(archive()));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "result : COLLECTED\n"));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Zipping_completed_sucessfully "));
}

TEST_F(LogCollectionTest, EachReplyAndUploadOutcomeGetsItsAcknowledgementOrNone) {
    struct Case {
        std::string name;
        std::optional<LogReply> sizeReply;
        std::optional<LogReply> putReply;
        std::optional<std::string> comments;  // the failure acknowledgement's start; none: none
        std::size_t puts = 0;
    };
    const std::string refusedAddress = [] {
        FakeManagementServer gone;
        return gone.serverPath() + kUploadPath;
    }();
    const std::vector<Case> cases = {
        {"size limit", LogReply::with(200, "Size_Limit_Exceeded"), {}, std::nullopt},
        {"size limit with a line feed",
         LogReply::with(200, "Size_Limit_Exceeded\n"),
         {},
         "Invalid URL string: Size_Limit_Exceeded\n"},
        {"size limit in other case",
         LogReply::with(200, "size_limit_exceeded"),
         {},
         "Invalid URL string: size_limit_exceeded"},
        {"file address",
         LogReply::with(200, "file:///etc/passwd"),
         {},
         "Invalid URL string: file:///etc/passwd"},
        {"empty reply", LogReply::with(200, ""), {}, "responseString(uploadUrl) is empty string"},
        {"size request refused", LogReply::with(500, uploadAddress()), {}, std::nullopt},
        {"upload refused", LogReply::with(200, uploadAddress()), LogReply::with(500),
         "HTTP status 500", 1},
        {"upload unreachable", LogReply::with(200, refusedAddress), {}, "", 0},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string jobId = "C" + std::to_string(i);
        if (c.sizeReply) {
            answerSizeRequest(*c.sizeReply);
        }
        if (c.putReply) {
            server_.enqueueReply(kUploadPath, *c.putReply);
        }
        const std::size_t putsBefore = server_.requestCount(kUploadPath);
        collectAndWaitForTheEnd("https://s3.example/base", jobId);

        EXPECT_EQ(server_.requestCount(kUploadPath) - putsBefore, c.puts);
        auto ack = ackOf(jobId);
        ASSERT_EQ(ack.has_value(), c.comments.has_value());
        if (ack) {
            EXPECT_EQ((*ack)["Status"], "false");
            const std::string comments = (*ack)["JobComments"];
            EXPECT_TRUE(comments.starts_with(*c.comments)) << comments;
            EXPECT_FALSE(comments.empty());
            EXPECT_GT((*ack)["FileSize"].get<std::uint64_t>(), 0u);
        }
        EXPECT_FALSE(fs::exists(archive())) << "the archive goes with its collection";
    }
}

TEST_F(LogCollectionTest, EmptyBaseAddressIsAnsweredAloneAndMissingIdentitySendsNothing) {
    handler_->logCollection("", "E1", "ROW-E1");
    ASSERT_TRUE(testing::pumpMainUntil([&] { return ackOf("E1").has_value(); }, 30s));
    EXPECT_EQ(ackOf("E1")->at("JobComments"), "App Data is incorrect");
    EXPECT_EQ(ackOf("E1")->at("Status"), "false");
    EXPECT_EQ(ackOf("E1")->at("FileSize"), 0);
    EXPECT_TRUE(messages("CreateLogZip").empty());
    EXPECT_FALSE(fs::exists(logs() / "debug.txt"));
    EXPECT_FALSE(fs::exists(archive()));

    settings_[EncryptedSettingKey::deviceId] = "";
    answerSizeRequest(LogReply::with(200, uploadAddress()));
    handler_->logCollection("https://s3.example/base", "E2", "ROW-E2");
    handler_->logCollection("", "E3", "ROW-E3");
    // The second empty-base collection starts only once the one before has ended.
    ASSERT_TRUE(testing::pumpMainUntil(
        [&] {
            const auto entries = log_->entries();
            return std::count_if(entries.begin(), entries.end(), [](const auto& entry) {
                       return entry.message ==
                              "sendZipUploadAck called with success value false and ackMsg App "
                              "Data is incorrect";
                   }) == 2;
        },
        30s));
    testing::pumpMainUntilIdle();
    EXPECT_EQ(server_.requestCount(), 1u);
    EXPECT_FALSE(fs::exists(archive()));
}

TEST_F(LogCollectionTest, FailedZipSendsSizeZeroAndTheReadErrorNeverAnOldArchive) {
    fs::create_directories(archive().parent_path());
    std::ofstream(archive()) << "OLD ARCHIVE";
    std::ofstream(dataFolder() / "Log_Folder_Zip.zip") << "AN EARLIER VERSION'S ARCHIVE";
    fs::remove_all(logs());
    answerSizeRequest(LogReply::with(200, uploadAddress()));
    collectAndWaitForTheEnd("https://s3.example/base", "Z1");

    ASSERT_EQ(messages("CreateLogZip").size(), 1u);
    EXPECT_EQ(messages("CreateLogZip")[0]["FileSize"], 0);
    EXPECT_EQ(server_.requestCount(kUploadPath), 0u);
    auto ack = ackOf("Z1");
    ASSERT_TRUE(ack);
    EXPECT_EQ((*ack)["Status"], "false");
    EXPECT_NE((*ack)["JobComments"].get<std::string>().find("Log_Folder_Zip.zip"),
              std::string::npos)
        << *ack;
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Something went wrong in zipping process"));
    EXPECT_FALSE(fs::exists(dataFolder() / "Log_Folder_Zip.zip"));
}

// The console user owns "Logs/RemoteSupport" and keeps swapping their port file for a link to a
// root-only file while collections are zipped, as a user timing the collection would.
TEST_F(LogCollectionTest, ArchiveIsRootsAloneAndNeverHoldsWhatAUsersLinkPointsAt) {
    constexpr uid_t kUser = 65534;
    constexpr const char* kSecret = "ROOT-ONLY-SECRET";
    const fs::path secret = bed_.root.path() / "secret.txt";
    std::ofstream(secret) << kSecret;
    ::chmod(secret.c_str(), 0600);
    for (fs::path folder = logs(); folder != bed_.root.path().parent_path();
         folder = folder.parent_path()) {
        ::chmod(folder.c_str(), 0755);
    }
    const fs::path userFolder = logs() / "RemoteSupport";
    ASSERT_EQ(::chown(userFolder.c_str(), kUser, kUser), 0);
    ASSERT_EQ(::mkfifo((userFolder / "waiting.txt").c_str(), 0644), 0);
    const testing::LinkSwapper swapper(userFolder / "CorvaneRsPort.txt", secret, kUser);

    for (int run = 0; run < 30; ++run) {
        ASSERT_GT(LogCollectionHandler::zipSizeCalculation(), 0u) << run;
        std::ifstream in(archive(), std::ios::binary);
        const auto files =
            testing::zipFileContents(std::string(std::istreambuf_iterator<char>(in), {}));
        ASSERT_TRUE(files) << run;
        EXPECT_EQ(files->at("Logs/vorn_log_1.txt"), "LINE-1\n");
        for (const auto& [name, content] : *files) {
            ASSERT_EQ(content.find(kSecret), std::string::npos) << name << " in run " << run;
        }
    }
    EXPECT_TRUE(log_->contains("Logs copied in part: "))
        << "the link or the FIFO was never left out";

    struct stat status {};
    ASSERT_EQ(::stat(archive().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_uid, 0u);
    ASSERT_EQ(::stat(archive().parent_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_FALSE(testing::openableBy(archive(), kUser));
    EXPECT_FALSE(fs::exists(archive().parent_path() / "Logs")) << "the copy is removed";
}

TEST_F(LogCollectionTest, CollectionsStartedTogetherRunOneAfterTheOther) {
    answerSizeRequest(LogReply::with(200, uploadAddress()));
    answerSizeRequest(LogReply::with(200, uploadAddress()));
    handler_->logCollection("https://s3.example/a", "T1", "ROW-T1");
    collectAndWaitForTheEnd("https://s3.example/b", "T2");

    std::vector<std::string> order;
    for (const auto& request : server_.requests()) {
        const json body = json::parse(request.body, nullptr, false);
        order.push_back(body.is_object() ? body.value("MsgType", "") + " " + body.value("JobID", "")
                                         : request.method);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"CreateLogZip T1", "PUT", "UploadLogZip T1",
                                               "CreateLogZip T2", "PUT", "UploadLogZip T2",
                                               "UploadLogZip END-T2"}));
}

}  // namespace
}  // namespace corvane
