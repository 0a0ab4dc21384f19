#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "Corvane_Agent/script_jobs/FileTransferManager.h"
#include "platform/xpc/ServiceSocket.h"
#include "tests/Corvane_Agent/script_jobs/FileTransferTestSupport.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::FakeManagementServer;
using testing::requestField;
using Answer = testing::LoopbackFileServer::Answer;

struct Outcome {
    bool success = false;
    std::string message;
};

class FileTransferManagerTest : public ::testing::Test {
  protected:
    FileTransferManagerTest() { fs::create_directories(folder_); }
    ~FileTransferManagerTest() override { log_->uninstall(); }

    std::shared_ptr<FileTransferManager> manager(bool withIds = true) {
        auto made = FileTransferManager::create(bed_.services());
        if (withIds) {
            made->jobId = "SJ1";
            made->jobQueueId = "SQ1";
        }
        return made;
    }
    // Starts a download; the outcome lands in `outcome_`.
    void start(const std::string& url, const fs::path& folder, const std::string& name,
               std::int64_t budget, std::shared_ptr<FileTransferManager> made = nullptr) {
        if (!made) {
            made = manager();
        }
        made->downloadFileFromURL(url, Url::fileURL(folder), name, budget,
                                  [this](bool success, const std::string& message) {
                                      std::lock_guard lock(mutex_);
                                      ++completions_;
                                      outcome_ = Outcome{success, message};
                                  });
    }
    std::optional<Outcome> wait() {
        const bool done = testing::waitUntil([&] {
            std::lock_guard lock(mutex_);
            return outcome_.has_value();
        });
        std::lock_guard lock(mutex_);
        EXPECT_TRUE(done);
        EXPECT_EQ(completions_, 1);
        return outcome_;
    }
    Outcome download(const std::string& url, const fs::path& folder, const std::string& name,
                     std::int64_t budget = 5, std::shared_ptr<FileTransferManager> made = nullptr) {
        start(url, folder, name, budget, std::move(made));
        return wait().value_or(Outcome{false, "no completion"});
    }
    // Lets the client's idle time-out end the request that hangs now.
    void timeOutHangingRequest() {
        ASSERT_TRUE(testing::waitUntil([&] { return bed_.storage.hanging() == 1; }));
        const std::size_t handled = transportErrors();
        bed_.httpClock.advance(testing::FileTransferBed::kIdleTimeout + std::chrono::seconds(1));
        // The session may schedule its idle timer just after the request went out; a timer that
        // is already due fires on the next advance, and advancing by nothing leaves the next
        // attempt's time alone.
        ASSERT_TRUE(testing::waitUntil([&] {
            bed_.httpClock.advance(std::chrono::seconds(0));
            return transportErrors() > handled;
        }));
        bed_.storage.releaseOldestHung();
    }
    bool completed() {
        std::lock_guard lock(mutex_);
        return outcome_.has_value();
    }
    // Transport errors handled so far, by their log line.
    std::size_t transportErrors() const {
        std::size_t count = 0;
        for (const auto& entry : log_->entries()) {
            count += entry.message.starts_with("retryCount : ") ? 1 : 0;
        }
        return count;
    }
    std::vector<std::string> renewalRequests() const {
        std::vector<std::string> bodies;
        for (const auto& request :
             bed_.deviceServices.requests(FakeManagementServer::kDeviceServicesPath)) {
            if (requestField(request.plainBody, "SubMsgType") == "GetS3SignedURL") {
                bodies.push_back(request.plainBody);
            }
        }
        return bodies;
    }

    testing::FileTransferBed bed_;
    std::shared_ptr<testing::RecordingLogWriter> log_ = testing::RecordingLogWriter::install();
    const fs::path folder_ = bed_.helper.root.path() / "Users/Shared/Drop";
    std::mutex mutex_;
    std::optional<Outcome> outcome_;  // guarded by mutex_
    int completions_ = 0;             // guarded by mutex_
};

TEST_F(FileTransferManagerTest, FileIsMeasuredDownloadedAndPlacedAsRootWithMode0644) {
    bed_.storage.setSize("/report.pdf", 11);
    bed_.storage.enqueue("/report.pdf", Answer::with(200, "PDF-CONTENT"));
    const auto outcome = download(bed_.storage.url("/report.pdf"), folder_, "report.pdf");

    EXPECT_TRUE(outcome.success) << outcome.message;
    EXPECT_EQ(outcome.message, "");
    EXPECT_EQ(testing::readFile(folder_ / "report.pdf"), "PDF-CONTENT");
    EXPECT_EQ(testing::modeOf(folder_ / "report.pdf"), 0644u);
    EXPECT_EQ(bed_.storage.heads("/report.pdf"), 1u);
    EXPECT_EQ(bed_.storage.gets("/report.pdf"), 1u);
    EXPECT_EQ(bed_.measuredFolders(), std::vector<fs::path>{folder_});
    EXPECT_EQ(bed_.stagedFiles(), 0u);
    EXPECT_TRUE(log_->contains("Downloading file from URL: " + bed_.storage.url("/report.pdf")));
    EXPECT_TRUE(log_->contains("Download file Status code received:"));
}

TEST_F(FileTransferManagerTest, TimeOutsAreRetriedWhileTheBudgetLasts) {
    bed_.storage.enqueue("/f.bin", Answer::hang());
    bed_.storage.enqueue("/f.bin", Answer::hang());
    bed_.storage.enqueue("/f.bin", Answer::with(200, "third time"));
    start(bed_.storage.url("/f.bin"), folder_, "f.bin", 5);
    timeOutHangingRequest();
    timeOutHangingRequest();
    const auto outcome = wait();
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->success) << outcome->message;
    EXPECT_EQ(bed_.storage.gets("/f.bin"), 3u);
    EXPECT_TRUE(log_->contains("with file name: f.bin - retryCount: 3"));
    EXPECT_EQ(testing::readFile(folder_ / "f.bin"), "third time");
}

TEST_F(FileTransferManagerTest, TimeOutWithoutBudgetFailsWithTheTransportsDescription) {
    bed_.storage.enqueue("/f.bin", Answer::hang());
    start(bed_.storage.url("/f.bin"), folder_, "f.bin", 0);
    timeOutHangingRequest();
    const auto outcome = wait();
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->success);
    EXPECT_EQ(outcome->message, http::kTimedOutDescription);
    EXPECT_EQ(bed_.storage.gets("/f.bin"), 1u);
}

TEST_F(FileTransferManagerTest, DroppedBodyIsRetriedRefusedConnectionIsNot) {
    bed_.storage.enqueue("/f.bin", Answer::drop("a body cut in half"));
    bed_.storage.enqueue("/f.bin", Answer::with(200, "whole"));
    auto outcome = download(bed_.storage.url("/f.bin"), folder_, "f.bin");
    EXPECT_TRUE(outcome.success) << outcome.message;
    EXPECT_EQ(bed_.storage.gets("/f.bin"), 2u);
    EXPECT_EQ(testing::readFile(folder_ / "f.bin"), "whole");

    // Nothing listens on port 1 of the loopback address.
    outcome_.reset();
    completions_ = 0;
    outcome = download("http://127.0.0.1:1/f.bin", folder_, "g.bin");
    EXPECT_FALSE(outcome.success);
    EXPECT_NE(outcome.message.find("onnect"), std::string::npos) << outcome.message;
    EXPECT_FALSE(log_->contains("with file name: g.bin - retryCount: 4"));
}

TEST_F(FileTransferManagerTest, ForbiddenAddressIsRenewedOnceAndTheNewOneDownloaded) {
    bed_.storage.enqueue("/old", Answer::with(403, "<Error>expired</Error>"));
    bed_.storage.enqueue("/new", Answer::with(200, "renewed bytes"));
    bed_.deviceServices.enqueueReply(
        FakeManagementServer::kDeviceServicesPath, "GetS3SignedURL",
        FakeManagementServer::Reply::with(200, "&lt;Job&gt;&lt;LocalPath&gt;" +
                                                   bed_.storage.url("/new") +
                                                   "&lt;/LocalPath&gt;&lt;/Job&gt;"));
    const auto outcome = download(bed_.storage.url("/old"), folder_, "doc.txt", 5);

    EXPECT_TRUE(outcome.success) << outcome.message;
    EXPECT_EQ(testing::readFile(folder_ / "doc.txt"), "renewed bytes");
    const auto requests = renewalRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].starts_with("<?xml version='1.0' standalone='yes' ?><Request>"))
        << requests[0];
    EXPECT_EQ(requestField(requests[0], "MsgType"), "Job");
    EXPECT_EQ(requestField(requests[0], "DeviceID"), "DEV-FT");
    EXPECT_EQ(requestField(requests[0], "JobID"), "SJ1");
    EXPECT_EQ(requestField(requests[0], "JobQueueID"), "SQ1");
    EXPECT_TRUE(log_->contains("Downloading file from URL: " + bed_.storage.url("/new")));
    EXPECT_TRUE(log_->contains("with file name: doc.txt - retryCount: 4"));
}

// Every failure after a reply places nothing and leaves no staging file.
TEST_F(FileTransferManagerTest, RenewalFailuresAndErrorStatusesPlaceNothing) {
    struct Case {
        const char* name;
        int status;
        std::int64_t budget;
        bool withIds;
        std::optional<std::string> renewalReply;
        std::string message;
        std::size_t renewals;
    };
    const Case cases[] = {
        {"no LocalPath in the reply", 403, 5, true, "<Job><Other>x</Other></Job>",
         "Failed to get new URL for download", 1},
        {"no queue ID", 403, 5, false, std::nullopt, "Jobid or jobQueueId is missing", 0},
        {"403 without budget", 403, 0, true, std::nullopt,
         "The file could not be downloaded: HTTP status 403", 0},
        {"404", 404, 5, true, std::nullopt, "The file could not be downloaded: HTTP status 404", 0},
        {"500", 500, 5, true, std::nullopt, "The file could not be downloaded: HTTP status 500", 0},
    };
    std::size_t renewalsSoFar = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        outcome_.reset();
        completions_ = 0;
        const std::string path = "/" + std::to_string(c.status) + c.name[0];
        bed_.storage.enqueue(path, Answer::with(c.status, "error page"));
        if (c.renewalReply) {
            bed_.deviceServices.enqueueReply(
                FakeManagementServer::kDeviceServicesPath, "GetS3SignedURL",
                FakeManagementServer::Reply::with(200, *c.renewalReply));
        }
        const auto outcome =
            download(bed_.storage.url(path), folder_, "out.txt", c.budget, manager(c.withIds));
        EXPECT_FALSE(outcome.success);
        EXPECT_EQ(outcome.message, c.message);
        renewalsSoFar += c.renewals;
        EXPECT_EQ(renewalRequests().size(), renewalsSoFar);
        EXPECT_FALSE(fs::exists(folder_ / "out.txt"));
        EXPECT_EQ(bed_.stagedFiles(), 0u);
    }
}

TEST_F(FileTransferManagerTest, SizeAboveTheFreeSpaceAndBadAddressesFailBeforeAnyGet) {
    bed_.setFreeSpace(folder_, 10);
    bed_.storage.setSize("/big", 11);
    auto outcome = download(bed_.storage.url("/big"), folder_, "big");
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.message, "Out Of Storage");
    EXPECT_EQ(bed_.storage.gets("/big"), 0u);

    // Without "Content-Length" the space test is skipped.
    bed_.storage.enqueue("/unsized", Answer::with(200, "fits"));
    outcome_.reset();
    completions_ = 0;
    outcome = download(bed_.storage.url("/unsized"), folder_, "unsized");
    EXPECT_TRUE(outcome.success) << outcome.message;
    EXPECT_EQ(bed_.storage.heads("/unsized"), 1u);

    // A folder still to be created is measured as itself; the measuring walks up to its volume.
    const fs::path missing = folder_ / "not/yet";
    EXPECT_EQ(CustomFileManager::freeDiskSpace(missing).has_value(), true);

    for (const std::string url : {"", "ftp://127.0.0.1/file", "no address"}) {
        SCOPED_TRACE(url);
        outcome_.reset();
        completions_ = 0;
        outcome = download(url, folder_, "x");
        EXPECT_FALSE(outcome.success);
        EXPECT_EQ(outcome.message, "Invalid file URL");
    }
}

TEST_F(FileTransferManagerTest, NamesThatAreNotOnePathComponentFailBeforeAnyRequest) {
    for (const std::string name : {"../x.pdf", "a/b.pdf", "..", ""}) {
        SCOPED_TRACE(name);
        outcome_.reset();
        completions_ = 0;
        const auto outcome = download(bed_.storage.url("/n"), folder_, name);
        EXPECT_FALSE(outcome.success);
        EXPECT_EQ(outcome.message.rfind("Invalid file name", 0), 0u) << outcome.message;
    }
    EXPECT_EQ(bed_.storage.heads("/n"), 0u);
    EXPECT_EQ(bed_.storage.gets("/n"), 0u);
}

TEST_F(FileTransferManagerTest, FileStoreIsCreatedAndTakenNamesAreAvoided) {
    const fs::path dataFolder = bed_.helper.root.dataFolder();
    const fs::path store = dataFolder / "Files";
    const std::string device = "/Library/Application Support/CorvaneVornMac/Files";

    // Without the data folder nothing is created.
    fs::remove_all(dataFolder);
    bed_.storage.enqueue("/a", Answer::with(200, "A"));
    auto outcome = download(bed_.storage.url("/a"), paths::resolve(device), "report.pdf");
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.message, "Corvane Vorn directory not found.");
    EXPECT_FALSE(fs::exists(store));

    fs::create_directories(dataFolder);
    bed_.storage.enqueue("/a", Answer::with(200, "A"));
    outcome_.reset();
    completions_ = 0;
    outcome = download(bed_.storage.url("/a"), paths::resolve(device), "report.pdf");
    EXPECT_TRUE(outcome.success) << outcome.message;
    EXPECT_EQ(testing::modeOf(store), 0755u);
    EXPECT_EQ(testing::readFile(store / "report.pdf"), "A");

    std::ofstream(store / "report(1).pdf") << "taken";
    bed_.storage.enqueue("/b", Answer::with(200, "B"));
    outcome_.reset();
    completions_ = 0;
    outcome = download(bed_.storage.url("/b"), store, "report.pdf");
    EXPECT_TRUE(outcome.success) << outcome.message;
    EXPECT_EQ(testing::readFile(store / "report(2).pdf"), "B");
    EXPECT_EQ(testing::readFile(store / "report.pdf"), "A");

    std::ofstream(folder_ / "notes") << "taken";
    EXPECT_EQ(FileTransferManager::freeName(folder_ / "notes"), folder_ / "notes(1).");

    // A folder outside the store that does not exist is not created: the move fails.
    const fs::path nowhere = bed_.helper.root.path() / "Users/Nobody/Missing";
    bed_.storage.enqueue("/c", Answer::with(200, "C"));
    outcome_.reset();
    completions_ = 0;
    outcome = download(bed_.storage.url("/c"), nowhere, "c.txt");
    EXPECT_FALSE(outcome.success);
    EXPECT_FALSE(outcome.message.empty());
    EXPECT_FALSE(fs::exists(nowhere));
    EXPECT_EQ(bed_.stagedFiles(), 0u);
}

// Connections made to the helper's socket and not ended yet, the listener's own included: the
// kernel lists a connection in the listener's queue under the listener's path.
std::size_t socketEntries() {
    const auto socket = xpc::serviceSocketPath(testing::kHelperLabel).value().string();
    std::ifstream table("/proc/net/unix");
    std::size_t count = 0;
    for (std::string line; std::getline(table, line);) {
        count += line.ends_with(" " + socket) ? 1 : 0;
    }
    return count;
}

// The downloaded bytes wait in the staging file until the helper answers; a helper that dies
// during the placement completes the download with the connection's error.
TEST_F(FileTransferManagerTest, HelperKilledDuringThePlacementCompletesWithTheConnectionError) {
    testing::RunningHelper helper(bed_.helper.root.path());
    ASSERT_TRUE(helper.ready()) << helper.log();
    bed_.helper.root.writeFile("Library/LaunchDaemons/" + testing::kHelperLabel + ".plist",
                               "any job");
    // Stopped, the helper takes the call into its queue and never answers it.
    ASSERT_EQ(::kill(helper.pid(), SIGSTOP), 0);
    const std::size_t listening = socketEntries();

    bed_.storage.enqueue("/f", Answer::with(200, "held bytes"));
    start(bed_.storage.url("/f"), folder_, "f.txt", 5);
    ASSERT_TRUE(testing::waitUntil([&] { return socketEntries() > listening; }));
    EXPECT_EQ(bed_.stagedFiles(), 1u);
    EXPECT_FALSE(completed());

    helper.kill();
    const auto outcome = wait();
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->success);
    EXPECT_EQ(outcome->message, "Helper connection error. The connection to " +
                                    testing::kHelperLabel + " was invalidated");
    EXPECT_FALSE(fs::exists(folder_ / "f.txt"));
    EXPECT_EQ(bed_.stagedFiles(), 0u);
}

// A local user who may write the destination folder swaps the file's name for a link to a file
// of root's, over and over, while files are placed there: what the link points to keeps its
// owner, mode and content, whichever way each placement ends.
TEST_F(FileTransferManagerTest, ALinkSwappedInDuringThePlacementIsNeverFollowed) {
    constexpr uid_t kLocalUser = 48213;
    const fs::path secret = bed_.helper.root.path() / "root-only";
    std::ofstream(secret) << "root's own";
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    ASSERT_EQ(::chown(folder_.c_str(), kLocalUser, kLocalUser), 0);
    ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
    // The folder must be reachable by the user for the swap to work at all.
    for (fs::path up = folder_.parent_path(); up != up.parent_path(); up = up.parent_path()) {
        ::chmod(up.c_str(), testing::modeOf(up) | 0011);
        if (up == bed_.helper.root.path()) {
            break;
        }
    }

    constexpr int kRounds = 10;
    std::vector<std::string> names;
    for (int round = 0; round < kRounds; ++round) {
        names.push_back("report-" + std::to_string(round) + ".txt");
    }
    const pid_t swapper = ::fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
        // Only system calls from here: as the local user, swap every file that appears at one of
        // the names for a link to root's file, and leave the link there.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kLocalUser) != 0 ||
            ::setuid(kLocalUser) != 0) {
            ::_exit(1);
        }
        const int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
        if (folder < 0) {
            ::_exit(2);
        }
        for (;;) {
            for (const auto& name : names) {
                struct stat found {};
                if (::fstatat(folder, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISREG(found.st_mode)) {
                    ::symlinkat(secret.c_str(), folder, ".swap");
                    ::renameat(folder, ".swap", folder, name.c_str());
                }
            }
        }
    }
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        bed_.storage.enqueue("/r", Answer::with(200, "downloaded"));
        outcome_.reset();
        completions_ = 0;
        EXPECT_TRUE(download(bed_.storage.url("/r"), folder_, name).success);
    }
    ::kill(swapper, SIGKILL);
    int status = 0;
    ::waitpid(swapper, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the swapper ended with " << WEXITSTATUS(status);

    struct stat after {};
    ASSERT_EQ(::lstat(secret.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    EXPECT_EQ(testing::readFile(secret), "root's own");
    EXPECT_EQ(bed_.stagedFiles(), 0u);
}

}  // namespace
}  // namespace corvane
