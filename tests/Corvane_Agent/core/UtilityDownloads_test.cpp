#include <gtest/gtest.h>

#include <filesystem>

#include "Corvane_Agent/core/Utility.h"
#include "tests/Corvane_Agent/core/CoreServicesTestSupport.h"
#include "tests/Corvane_Agent/core/RootStepsTestSupport.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::fileContent;
using testing::fileMode;
using testing::MessageCollector;

constexpr const char* kNotFound = "Corvane Vorn directory not found.";

class DownloadsTest : public ::testing::Test {
  protected:
    DownloadsTest() {
        UtilityNeighbours services;
        services.http = http_;
        utility_.setNeighbours(services);
    }
    ~DownloadsTest() override {
        http_->drain();
        log_->uninstall();
    }

    fs::path dataFolder() const { return root_.dataFolder(); }

    std::optional<std::string> download(const std::string& url, const fs::path& folder,
                                        const std::string& name) {
        MessageCollector done;
        utility_.downloadFileFromServer(url, Url::fileURL(folder), name, done.completion());
        return testing::messageOf(done);
    }

    testing::TempRoot root_;
    std::shared_ptr<testing::RecordingLogWriter> log_ = testing::RecordingLogWriter::install();
    std::shared_ptr<testing::FakeHttp> http_ = std::make_shared<testing::FakeHttp>();
    Utility utility_;
};

TEST_F(DownloadsTest, ReplyReplacesOlderFileOfThatName) {
    const fs::path folder = dataFolder() / "Documents";
    root_.writeFile("Library/Application Support/CorvaneVornMac/Documents/app.pkg", "old");
    http_->serve("https://s.example/app.pkg", {200, "new bytes", std::nullopt});

    EXPECT_EQ(download("https://s.example/app.pkg", folder, "app.pkg"), std::nullopt);

    EXPECT_EQ(fileContent(folder / "app.pkg"), "new bytes");
    EXPECT_EQ(fileMode(folder / "app.pkg"), 0644);
    EXPECT_TRUE(log_->has(LogLevel::INFO, "downloadFileFromServer: Deleted existing file at " +
                                              (folder / "app.pkg").string()));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
        << "no temporary file is left behind";
}

TEST_F(DownloadsTest, FailuresCompleteWithMessageAndWriteNothing) {
    const fs::path folder = root_.path() / "target";
    fs::create_directories(folder);
    http_->serve("https://s.example/gone", {404, "<html>gone</html>", std::nullopt});
    http_->serve("https://s.example/silent",
                 {0, "", Error{"NSURLErrorDomain", 0, "The request timed out."}});
    http_->serve("https://s.example/ok", {200, "payload", std::nullopt});
    struct Case {
        const char* url;
        const char* name;
        const char* messageFragment;
    };
    const Case cases[] = {
        {"https://s.example/gone", "x", "404"},
        {"https://s.example/silent", "x", "The request timed out."},
        {"ftp://h/x", "x", "unsupported URL"},
        {"not a url", "x", "bad URL"},
        {"https://s.example/ok", "../x", "single path component"},
        {"https://s.example/ok", "a/b", "single path component"},
        {"https://s.example/ok", "", "single path component"},
    };
    for (const auto& item : cases) {
        const auto message = download(item.url, folder, item.name);
        ASSERT_TRUE(message.has_value()) << item.url << " " << item.name << " succeeded";
        EXPECT_NE(message->find(item.messageFragment), std::string::npos)
            << item.url << " " << item.name << ": " << *message;
        EXPECT_TRUE(fs::is_empty(folder)) << item.url << " " << item.name;
        // Logged right after the completion returns.
        EXPECT_TRUE(testing::eventually([&] {
            return log_->contains(
                "Error took place while downloading a file. Error description: %@ " + *message);
        }));
    }
    EXPECT_FALSE(fs::exists(root_.path() / "x"));
    EXPECT_EQ(http_->downloads().size(), 2u) << "only the well-formed requests went out";
}

TEST_F(DownloadsTest, WallpaperFolderIsCreatedAndImageKeptReadableOnly) {
    fs::create_directories(dataFolder());
    http_->serve("https://s.example/w.png", {200, "png", std::nullopt});
    MessageCollector done;

    utility_.downloadFile("https://s.example/w.png", "w.png", "wallpapers", done.completion());

    ASSERT_EQ(testing::messageOf(done), std::nullopt);
    EXPECT_EQ(fileMode(dataFolder() / "wallpapers"), 0755);
    EXPECT_EQ(fileMode(dataFolder() / "wallpapers/w.png"), 0644);
    EXPECT_TRUE(log_->has(LogLevel::INFO, "DownloadWallpaperFile File downloaded successfully."));
}

TEST_F(DownloadsTest, WallpaperWithoutDataFolderCreatesNothing) {
    MessageCollector done;
    utility_.downloadFile("https://s.example/w.png", "w.png", "wallpapers", done.completion());
    EXPECT_EQ(testing::messageOf(done), kNotFound);
    EXPECT_FALSE(fs::exists(dataFolder()));
    EXPECT_TRUE(http_->downloads().empty());
}

TEST_F(DownloadsTest, DocumentsIsCreatedOnlyInsideAnExistingDataFolder) {
    Utility::createDocumentsFolderInsideCorvaneFolder();
    EXPECT_FALSE(fs::exists(dataFolder()));
    EXPECT_TRUE(log_->has(LogLevel::INFO, kNotFound));

    fs::create_directories(dataFolder());
    Utility::createDocumentsFolderInsideCorvaneFolder();
    EXPECT_EQ(fileMode(dataFolder() / "Documents"), 0755);
}

TEST_F(DownloadsTest, PermissionTextsThatAreNoOctalNumberSetModeZero) {
    const fs::path file = root_.path() / "f";
    root_.writeFile("f", "");
    for (const auto& [text, mode] :
         {std::pair{"755", 0755}, std::pair{"644", 0644}, std::pair{"", 0}, std::pair{"8", 0},
          std::pair{"7a", 0}, std::pair{"-7", 0}, std::pair{"+600", 0600}}) {
        ::chmod(file.c_str(), 0640);
        Utility::givePermissionToFileOrDir(text, file.string());
        EXPECT_EQ(fileMode(file), static_cast<mode_t>(mode)) << '"' << text << '"';
    }
}

class RunScriptDownloadTest : public testing::RootStepsTest {
  protected:
    void serveScript(const std::string& body = "#!/bin/sh\necho hi\n") {
        http_->serve("https://s.example/job.sh", {200, body, std::nullopt});
    }
    testing::FakeJobAcks::Ack waitForAck() {
        const auto ack = jobAcks_->acks.wait();
        EXPECT_TRUE(ack.has_value());
        return ack.value_or(testing::FakeJobAcks::Ack{});
    }
};

TEST_F(RunScriptDownloadTest, ScriptIsMovedIntoScriptFolderRootOwnedAndStarted) {
    serveScript();
    utility_.downloadRunScriptFileFromServer("https://s.example/job.sh", "job.sh", "row-1",
                                             "job-1");

    const auto run = runScripts_->runs.wait();
    ASSERT_TRUE(run.has_value());
    const fs::path script = launchhd() / "job.sh";
    EXPECT_EQ(run->filepath, script.string());
    EXPECT_EQ(run->rowId, "row-1");
    EXPECT_EQ(run->jobId, "job-1");
    EXPECT_EQ(run->remotePolling, std::nullopt);
    struct stat status {};
    ASSERT_EQ(::stat(script.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u);
    EXPECT_EQ(status.st_gid, 0u);
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    EXPECT_EQ(fileContent(script), "#!/bin/sh\necho hi\n");
    EXPECT_FALSE(fs::exists(documents() / "job.sh")) << "the staging file has moved";
    EXPECT_EQ(std::distance(fs::directory_iterator(launchhd()), fs::directory_iterator()), 1);
    EXPECT_TRUE(jobAcks_->acks.values().empty());
}

TEST_F(RunScriptDownloadTest, FailedDownloadIsAcknowledgedAsFailedJob) {
    utility_.downloadRunScriptFileFromServer("https://s.example/job.sh", "job.sh", "row-1",
                                             "job-1");
    const auto ack = waitForAck();
    EXPECT_EQ(ack.kind, "send");
    EXPECT_EQ(ack.rowId, "row-1");
    EXPECT_EQ(ack.jobId, "job-1");
    EXPECT_FALSE(ack.success);
    ASSERT_TRUE(ack.message.has_value());
    EXPECT_EQ(ack.message->rfind("DownloadRunScriptFile Error: ", 0), 0u) << *ack.message;
    EXPECT_NE(ack.message->find("404"), std::string::npos);
    EXPECT_TRUE(ack.parameters.empty());
    EXPECT_TRUE(runScripts_->runs.values().empty());
}

TEST_F(RunScriptDownloadTest, MissingDataFolderIsAcknowledgedAsFailedJob) {
    fs::remove_all(dataFolder());
    serveScript();
    utility_.downloadRunScriptFileFromServer("https://s.example/job.sh", "job.sh", "row-1",
                                             "job-1");
    const auto ack = waitForAck();
    EXPECT_EQ(ack.message, std::optional<std::string>(kNotFound));
    EXPECT_FALSE(ack.success);
    EXPECT_TRUE(http_->downloads().empty());
    EXPECT_FALSE(fs::exists(dataFolder()));
}

TEST_F(RunScriptDownloadTest, ExistingScriptIsNeitherReplacedNorRun) {
    writeScript("job.sh", "echo installed");
    const std::string installed = fileContent(launchhd() / "job.sh");
    serveScript("#!/bin/sh\necho replacement\n");

    utility_.downloadRunScriptFileFromServer("https://s.example/job.sh", "job.sh", "row-1",
                                             "job-1");

    const auto ack = waitForAck();
    ASSERT_TRUE(ack.message.has_value());
    EXPECT_EQ(ack.message->rfind("Error setting permissions or moving file: ", 0), 0u)
        << *ack.message;
    EXPECT_NE(ack.message->find("File exists"), std::string::npos) << *ack.message;
    EXPECT_FALSE(ack.success);
    EXPECT_EQ(fileContent(launchhd() / "job.sh"), installed);
    EXPECT_EQ(std::distance(fs::directory_iterator(launchhd()), fs::directory_iterator()), 1);
    EXPECT_TRUE(runScripts_->runs.values().empty());
    EXPECT_TRUE(log_->contains("Error setting permissions or moving file: "));
}

}  // namespace
}  // namespace corvane
