#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <httplib.h>
#include <algorithm>

#include <fstream>
#include <mutex>
#include <regex>

#include "Corvane_Agent/core/AgentConfig.h"
#include "Corvane_Agent/remote_support/RSHelperFiles.h"
#include "platform/asuser/WorkerTaskRunner.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "tests/Corvane_Agent/remote_support/RemoteFileTestSupport.h"
#include "tests/platform/http/LoopbackServer.h"
#include "tests/support/FileReads.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/StubTools.h"
#include "tests/support/TempRoot.h"
#include "tests/support/UnixSockets.h"
#include "tests/support/ZipEntries.h"

namespace corvane::remote_support::testing {
namespace {

namespace fs = std::filesystem;
using corvane::testing::LoopbackServer;
using corvane::testing::RecordingLogWriter;
using corvane::testing::TempRoot;

// 2024-01-01 at noon UTC.
constexpr std::chrono::seconds kArchiveNoon{1704110400};

struct ReceivedUpload {
    std::string path;
    std::string guid;
    httplib::Headers headers;
    std::string body;

    std::string header(const std::string& name) const {
        const auto found = headers.find(name);
        return found == headers.end() ? "<none>" : found->second;
    }
};

class RemoteFileUploadsTest : public ::testing::Test {
  protected:
    RemoteFileUploadsTest()
        : server_([this](httplib::Server& routes) {
              routes.Post(".*", [this](const httplib::Request& request, httplib::Response& reply) {
                  std::lock_guard lock(mutex_);
                  received_.push_back({request.path, request.get_param_value("guid"),
                                       request.headers, request.body});
                  reply.status = status_;
                  reply.set_content("ok", "text/plain");
              });
          }),
          clock_(Clock::TimePoint(kArchiveNoon)) {
        previousConfig_ = AgentConfig::shared();
        AgentConfig config = AgentConfig::defaults();
        config.defaultServerPath = server_.url("/base");
        AgentConfig::setShared(config);
        previousDefaults_ =
            UserDefaults::setStandard(std::make_shared<UserDefaults>("com.brimlow.Corvane-Vorn"));
        fs::create_directories(archives_);
        configure("root");
    }
    ~RemoteFileUploadsTest() override {
        RSHelperFiles::configureUploads({});
        UserDefaults::setStandard(previousDefaults_);
        AgentConfig::setShared(previousConfig_);
    }

    // Root at the console reads with root's rights.
    void configure(const std::string& consoleUser) {
        RSHelperFiles::configureUploads(
            {.session = nullptr,
             .clock = &clock_,
             .archiveFolder = archives_,
             .consoleUser = [consoleUser] { return consoleUser; },
             .userTasks = std::make_shared<asuser::WorkerTaskRunner>(
                 corvane::testing::reachableProgram(CORVANE_USER_WORKER_PATH))});
    }

    fs::path file(const std::string& name, std::size_t size) {
        const fs::path path = root_.path() / name;
        std::string bytes;
        for (std::size_t i = 0; i < size; ++i) {
            bytes.push_back(static_cast<char>('a' + i % 26));
        }
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Waits for the upload's last line and returns what the server received.
    std::vector<ReceivedUpload> uploadEnded(std::size_t lines = 1) {
        EXPECT_TRUE(eventually([&] {
            std::size_t ended = 0;
            for (const auto& entry : log_->entries()) {
                ended += entry.message.starts_with("Requested file uploaded for ") ||
                         entry.message.starts_with("error=");
            }
            return ended >= lines;
        }));
        std::lock_guard lock(mutex_);
        return received_;
    }

    bool archivesEmpty() const { return fs::is_empty(archives_); }

    TempRoot root_;
    std::shared_ptr<RecordingLogWriter> log_ = RecordingLogWriter::install();
    std::mutex mutex_;
    std::vector<ReceivedUpload> received_;
    int status_ = 200;
    LoopbackServer server_;
    ManualClock clock_;
    fs::path archives_ = root_.path() / "archives";
    AgentConfig previousConfig_;
    std::shared_ptr<UserDefaults> previousDefaults_;
};

TEST(RemoteFileRanges, ParseRangeHeaderAsATable) {
    struct Case {
        std::string range;
        std::int64_t size;
        ByteRange expected;
    };
    const std::vector<Case> cases = {
        {"", 1000, {0, 999, 200}},
        {"bytes=500", 1000, {500, 999, 206}},
        {"bytes=+500", 1000, {500, 999, 206}},
        {"bytes=999", 1000, {999, 999, 206}},
        {"bytes=1500", 1000, {0, 999, 416}},
        {"bytes=0-1,5-6", 1000, {0, 999, 416}},
        {"bytes=-5", 1000, {0, 999, 416}},
        {"bytes=0-99", 1000, {0, 999, 206}},
        {"bytes=100-", 1000, {0, 999, 206}},
        {"bytes", 1000, {0, 999, 206}},
        {"bytes=0-99", 0, {0, -1, 416}},
        {"", 0, {0, -1, 200}},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(RSHelperFiles::parseRangeHeader(item.range, item.size), item.expected)
            << item.range << " on " << item.size;
    }
}

TEST(RemoteFileRanges, FileNamesCannotBreakOutOfTheirQuotedHeaderValues) {
    EXPECT_EQ(RSHelperFiles::quotedHeaderText("a.txt"), "a.txt");
    EXPECT_EQ(RSHelperFiles::quotedHeaderText("x\r\nSet-Cookie: y\"\\.txt"),
              "xSet-Cookie: y\\\"\\\\.txt");
}

TEST_F(RemoteFileUploadsTest, OneFileIsPostedWholeWithTheRangeHeaders) {
    const fs::path path = file("a.txt", 1000);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    RSHelperFiles::uploadFile("G", path.string(), "bytes=0-99", "false");
    const auto received = uploadEnded();
    ASSERT_EQ(received.size(), 1u);
    const ReceivedUpload& upload = received.front();
    EXPECT_EQ(upload.path, "/base/rsdownload.up");
    EXPECT_EQ(upload.guid, "G");
    EXPECT_EQ(upload.body, corvane::testing::readFile(path));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Content-Type", "binary/octet-stream"},
        {"Connection", "Keep-Alive"},
        {"Cache-Control", "no-cache"},
        {"Corvane-Accept-Ranges", "0-1000"},
        {"Corvane-Content-Range", "bytes 0-999/1000"},
        {"Corvane-Total-Length", "1000"},
        {"Corvane-Content-Length", "1000"},
        {"Corvane-Content-Disposition", "attachment;filename=\"a.txt\""},
        {"Corvane-Response-Code", "206"},
        {"Corvane-Etag", "W/\"a.txt_1000_" + std::to_string(status.st_mtim.tv_sec) + "\""},
    };
    for (const auto& [name, value] : expected) {
        EXPECT_EQ(upload.header(name), value) << name;
    }
    EXPECT_TRUE(std::regex_match(upload.header("Corvane-Last-Modified"),
                                 std::regex(R"(\d\d-\d\d-\d\d\d\d)")));
    EXPECT_TRUE(fs::exists(path)) << "the user's own file stays";
}

TEST_F(RemoteFileUploadsTest, SeveralPathsFoldersOrAZipRequestArePostedAsAnArchive) {
    const fs::path one = file("one.txt", 10);
    const fs::path two = file("two words.txt", 20);
    fs::create_directories(root_.path() / "dir");
    std::ofstream(root_.path() / "dir" / "in.txt") << "in";
    struct Case {
        std::string paths;
        std::string zipAll;
        std::set<std::string> entries;
    };
    const std::vector<Case> cases = {
        {one.string(), "true", {"one.txt"}},
        {one.string() + "," + (root_.path() / "two%20words.txt").string() + "," +
             (root_.path() / "missing").string(),
         "false",
         {"one.txt", "two words.txt"}},
        {(root_.path() / "dir").string(), "false", {"dir/", "dir/in.txt"}},
    };
    std::size_t done = 0;
    for (const auto& item : cases) {
        SCOPED_TRACE(item.paths);
        RSHelperFiles::uploadFile("Z", item.paths, "", item.zipAll);
        const auto received = uploadEnded(++done);
        ASSERT_EQ(received.size(), done);
        const ReceivedUpload& upload = received.back();
        EXPECT_EQ(corvane::testing::zipEntries(upload.body), item.entries);
        EXPECT_TRUE(std::regex_match(
            upload.header("Corvane-Content-Disposition"),
            std::regex(R"re(attachment;filename="01_01_2024_\d\d_\d\d_00_0000\.zip")re")))
            << upload.header("Corvane-Content-Disposition");
        EXPECT_EQ(upload.header("Corvane-Response-Code"), "200");
        EXPECT_TRUE(archivesEmpty()) << "the archive goes after its upload";
    }
}

TEST_F(RemoteFileUploadsTest, AFailedReplyIsLoggedOnceAndItsArchiveDeleted) {
    status_ = 500;
    RSHelperFiles::uploadFile("F", file("f.txt", 5).string(), "", "true");
    const auto received = uploadEnded();
    EXPECT_EQ(received.size(), 1u) << "not retried";
    EXPECT_TRUE(log_->contains("error="));
    EXPECT_TRUE(archivesEmpty());
}

TEST_F(RemoteFileUploadsTest, AFileThatCannotBeReadIsPostedWithAnEmptyBody) {
    // The tests run as root, who reads any file whatever its mode; these cannot be read even so.
    const fs::path socketFile = root_.path() / "s.sock";
    const int listener = corvane::testing::boundUnixSocket(socketFile);
    ASSERT_GE(listener, 0);
    ::close(listener);
    // A pipe without a writer would hold the upload for ever if it were opened.
    const fs::path pipe = root_.path() / "p.fifo";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    std::vector<fs::path> paths = {socketFile, pipe};
    // A kernel setting that is write-only even for root, where the kernel has it.
    const fs::path writeOnly = "/proc/sys/vm/compact_memory";
    if (const int fd = ::open(writeOnly.c_str(), O_RDONLY); fd >= 0) {
        ::close(fd);
    } else if (fs::is_regular_file(writeOnly)) {
        paths.push_back(writeOnly);
    }

    std::size_t done = 0;
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        RSHelperFiles::uploadFile("U", path.string(), "", "false");
        const auto received = uploadEnded(++done);
        ASSERT_EQ(received.size(), done);
        const ReceivedUpload& upload = received.back();
        EXPECT_EQ(upload.guid, "U");
        EXPECT_EQ(upload.body, "");
        EXPECT_EQ(upload.header("Corvane-Content-Disposition"),
                  "attachment;filename=\"" + path.filename().string() + "\"");
        EXPECT_EQ(upload.header("Corvane-Content-Range"), "bytes 0--1/0");
        EXPECT_EQ(upload.header("Corvane-Response-Code"), "200");
        EXPECT_TRUE(log_->contains("The requested file cannot be read, its body is empty: " +
                                   path.string()));
    }
    EXPECT_FALSE(log_->contains("error="));
}

TEST_F(RemoteFileUploadsTest, NothingIsSentWithoutAnUploadAddressOrAReadableArchive) {
    // No item exists: the archive cannot be read and is gone at once.
    RSHelperFiles::uploadFile("N", (root_.path() / "missing").string(), "", "false");
    EXPECT_TRUE(log_->contains("catch"));
    EXPECT_TRUE(archivesEmpty());

    AgentConfig config = AgentConfig::shared();
    config.defaultServerPath = "not a server";
    AgentConfig::setShared(config);
    UserDefaults::standard().remove("ServerPath");
    RSHelperFiles::uploadFile("N", file("n.txt", 3).string(), "", "false");
    EXPECT_TRUE(log_->contains("No upload address can be formed from the server path"));
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(received_.empty());
}

TEST_F(RemoteFileUploadsTest, TheRequestedFileIsReadWithTheConsoleUsersRights) {
    const fs::path secret = file("secret", 9);
    ::chmod(secret.c_str(), 0600);
    ::chmod(root_.path().c_str(), 0755);
    configure("nobody");
    RSHelperFiles::uploadFile("S", secret.string(), "", "false");
    const auto received = uploadEnded();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received.front().body, "") << "a root-only file is not sent";
    EXPECT_TRUE(log_->contains("The requested file cannot be read, its body is empty: " +
                               secret.string() + ": Permission denied"));

    // Without a console user nothing is read, and the server still hears of it: the answer for
    // an empty file, named as the request would have been.
    configure("");
    RSHelperFiles::uploadFile("N", file("n.txt", 3).string(), "", "false");
    RSHelperFiles::uploadFile("N", file("n.txt", 3).string(), "", "true");
    EXPECT_TRUE(log_->contains("Something went wrong while uploading file No user at the console"));
    EXPECT_TRUE(archivesEmpty());
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(mutex_);
        return received_.size() == 3;
    }));
    std::lock_guard lock(mutex_);
    ASSERT_EQ(received_.size(), 3u);
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(received_[i].guid, "N");
        EXPECT_EQ(received_[i].body, "");
        EXPECT_EQ(received_[i].header("Corvane-Content-Range"), "bytes 0--1/0");
        EXPECT_EQ(received_[i].header("Corvane-Total-Length"), "0");
    }
    // The two answers are sent side by side, so either may arrive first.
    std::vector<std::string> names = {received_[1].header("Corvane-Content-Disposition"),
                                      received_[2].header("Corvane-Content-Disposition")};
    std::sort(names.begin(), names.end());
    EXPECT_TRUE(std::regex_match(
        names[0], std::regex(R"re(attachment;filename="01_01_2024_\d\d_\d\d_00_0000\.zip")re")));
    EXPECT_EQ(names[1], "attachment;filename=\"n.txt\"");
}

}  // namespace
}  // namespace corvane::remote_support::testing
