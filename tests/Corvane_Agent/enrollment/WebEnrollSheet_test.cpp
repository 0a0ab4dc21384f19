#include "Corvane_Agent/enrollment/WebEnrollSheet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <tuple>
#include <vector>

#include "tests/Corvane_Agent/enrollment/DeviceNameTestSupport.h"
#include "tests/Corvane_Agent/enrollment/LoopbackCertificate.h"
#include "tests/platform/http/LoopbackServer.h"
#include "tests/platform/profiles/ProfileFixtures.h"
#include "tests/support/FileReads.h"
#include "tests/support/HostilePlists.h"
#include "tests/support/MainLoop.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/TempRoot.h"
#include "tests/support/UserAccess.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string markerPage(const std::string& address) {
    return "<html><script>var config = {\"EnrollmentProfileDownloadURL\":\"" + address +
           "\"};</script></html>";
}

// The web-page sheet with a data folder that already holds an older profile, and an https
// server on 127.0.0.1 whose certificate the download session trusts.
class WebEnrollSheetTest : public ::testing::Test {
  protected:
    WebEnrollSheetTest()
        : server_(
              [this](httplib::SSLServer& routes) {
                  routes.Get("/profile", [this](const httplib::Request& request,
                                                httplib::Response& response) {
                      ++profileRequests_;
                      response.set_content(profileXml("com.brimlow.marrowbyios",
                                                      "Enrollment " + request.get_param_value("b")),
                                           "application/x-apple-aspen-config");
                  });
                  routes.Get("/hostile", [this](const httplib::Request& request,
                                                httplib::Response& response) {
                      const std::lock_guard lock(hostileMutex_);
                      response.set_content(hostile_.at(std::stoul(request.get_param_value("n"))),
                                           "application/x-apple-aspen-config");
                  });
                  routes.Get("/page", [](const httplib::Request&, httplib::Response& response) {
                      response.set_content("<html>not a profile</html>", "text/html");
                  });
                  routes.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
                      response.status = 404;
                      response.set_content("not here", "text/plain");
                  });
              },
              loopbackCertificate().certificate.c_str(), loopbackCertificate().key.c_str()) {
        fs::create_directories(root_.dataFolder() / "Documents");
        std::ofstream(profile_) << "old profile";
        ui_.enrollWebPageURL = "https://server.test/Windows/View/WindowsEnroll.html?id=7";
        sheet_ = WebViewEnroll::create({presenter_,
                                        ui_,
                                        notifications_,
                                        nullptr,
                                        {.caFile = loopbackCertificate().certificate}});
        sheet_->viewDidLoad();
    }
    // A failed download posts its notification from the download's thread, then queues the
    // sheet's dismissal on the main queue. Every such block holds the sheet: once the sheet is
    // gone, they have all run here, while the presenter they reach is still this test's, and none
    // is left for the next test of the process.
    ~WebEnrollSheetTest() override {
        const std::weak_ptr<WebViewEnroll> sheet = sheet_;
        sheet_.reset();
        EXPECT_TRUE(pumpMainUntil([&] { return sheet.expired(); }));
        log_->uninstall();
    }

    std::size_t openedFiles() const {
        const auto entries = log_->entries();
        return static_cast<std::size_t>(
            std::count_if(entries.begin(), entries.end(), [](const LogEntry& entry) {
                return entry.message.find("NSWorkspace opened  openFile") != std::string::npos;
            }));
    }

    std::vector<std::string> postedOnceSettled() {
        pumpMainUntilIdle();
        return posted_.posted();
    }

    TempRoot root_;
    const fs::path profile_ = root_.dataFolder() / "Documents" / "enrollment.mobileconfig";
    std::atomic<int> profileRequests_{0};
    std::mutex hostileMutex_;
    std::vector<std::string> hostile_;  // guarded by hostileMutex_; served as /hostile?n=index
    BasicLoopbackServer<httplib::SSLServer> server_;
    EnrollmentUiState ui_;
    NotificationCenter notifications_;
    NotificationRecorder posted_{notifications_,
                                 {"webViewEnrollmentFailed", "handleWebViewCrossBtn"}};
    RecordingSheetPresenter presenter_;
    std::shared_ptr<WebViewEnroll> sheet_;
    std::shared_ptr<RecordingLogWriter> log_ = RecordingLogWriter::install();
};

TEST(WebEnrollProfileAddressTest, FirstQuotedMemberOnOneLineWins) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {markerPage("https://h/p?a=1&amp;b=2&amp;c"), "https://h/p?a=1&b=2&c"},
        {markerPage("https://first") + markerPage("https://second"), "https://first"},
        {"EnrollmentProfileDownloadURL = https://h/p", std::nullopt},
        {"{\"EnrollmentProfileDownloadURL\": \"https://h/p\"}", std::nullopt},
        {"\"EnrollmentProfileDownloadURL\":\"https://broken\n\"" + markerPage("https://next"),
         "https://next"},
        {"\"EnrollmentProfileDownloadURL\":\"\"", ""},
    };
    for (const auto& [html, address] : cases) {
        EXPECT_EQ(WebViewEnroll::profileAddress(html), address) << html;
    }
}

TEST_F(WebEnrollSheetTest, LoadsTheStoredPageAddressOnlyWhenItIsOne) {
    ASSERT_TRUE(sheet_->addressToLoad());
    EXPECT_EQ(sheet_->addressToLoad()->absoluteString(), ui_.enrollWebPageURL);
    EXPECT_EQ(sheet_->closeButton().text, "✕");

    ui_.enrollWebPageURL = "not an address";
    sheet_->viewDidLoad();
    EXPECT_FALSE(sheet_->addressToLoad());
}

TEST_F(WebEnrollSheetTest, PagesWithoutAUsableMarkerKeepOrEndTheSheet) {
    sheet_->handlePageHTML("<html><body>Sign in</body></html>");
    sheet_->handleScriptError("no document");
    EXPECT_TRUE(postedOnceSettled().empty());
    EXPECT_TRUE(presenter_.dismissed().empty());

    sheet_->handlePageHTML("<p>EnrollmentProfileDownloadURL: https://h/p</p>");
    EXPECT_EQ(postedOnceSettled(), std::vector<std::string>{"webViewEnrollmentFailed"});
    EXPECT_EQ(presenter_.dismissed(), std::vector<std::string>{WebViewEnroll::kIdentifier});
    EXPECT_EQ(readFile(profile_), "old profile");
}

TEST_F(WebEnrollSheetTest, DownloadedProfileIsInstalledAndItsCopyRemoved) {
    sheet_->handlePageHTML(markerPage(server_.url("/profile?a=1&amp;b=2", "https")));
    ASSERT_TRUE(pumpMainUntil([&] { return log_->contains("NSWorkspace opened  openFile"); }));

    const auto installed = profiles::ProfileStore().list();
    ASSERT_TRUE(installed.ok());
    ASSERT_EQ(installed->size(), 1u);
    EXPECT_EQ(installed->front().identifier, "com.brimlow.marrowbyios");
    EXPECT_EQ(installed->front().displayName, "Enrollment 2");
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Installed the profile com.brimlow.marrowbyios"));
    EXPECT_TRUE(postedOnceSettled().empty());
    EXPECT_EQ(presenter_.dismissed(), std::vector<std::string>{WebViewEnroll::kIdentifier});
    // Neither the old profile nor the new one, nor the fresh file it came in, is left behind.
    EXPECT_TRUE(fs::is_empty(profile_.parent_path()));
}

TEST_F(WebEnrollSheetTest, DownloadThatIsNoProfileIsLoggedAndInstallsNothing) {
    sheet_->handlePageHTML(markerPage(server_.url("/page", "https")));
    ASSERT_TRUE(pumpMainUntil([&] { return log_->contains("NSWorkspace opened  openFile"); }));
    EXPECT_TRUE(
        log_->contains("The profile could not be installed: The profile is not a "
                       "property list"));
    EXPECT_EQ(profiles::ProfileStore().computerLevelListing().value(),
              "There are no configuration profiles installed\n");
    // The sheet answers as for any finished download: the profile watch keeps waiting.
    EXPECT_TRUE(postedOnceSettled().empty());
    // The download is kept, for root alone.
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
    const fs::path readable = profile_.parent_path() / "readable";
    std::ofstream(readable) << "x";
    fs::permissions(readable,
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    ASSERT_TRUE(openableBy(readable, 65534));
    EXPECT_EQ(readFile(profile_), "<html>not a profile</html>");
    EXPECT_EQ(fs::status(profile_).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(openableBy(profile_, 65534));
}

TEST_F(WebEnrollSheetTest, DownloadThatNestsTooDeepOrExpandsIsRefusedAndTheStoreKept) {
    sheet_->handlePageHTML(markerPage(server_.url("/profile?b=2", "https")));
    ASSERT_TRUE(pumpMainUntil([&] { return openedFiles() == 1; }));
    const fs::path record = root_.path() / "var/log/profiledata.plist";
    const std::string before = readFile(record);
    ASSERT_NE(before.find("com.brimlow.marrowbyios"), std::string::npos);

    const fs::path scratch = root_.path() / "scratch";
    fs::create_directories(scratch);
    const std::string deep = "it nests deeper than 64 levels";
    const std::string shared = "it holds more than 500000 values";
    std::vector<std::string> reasons;
    const std::string malformed = "not well-formed XML: Start-end tags mismatch";
    for (const auto& [name, bytes, why] :
         {std::tuple{"deep", nestedArraysXmlPlist(40'000), deep},
          std::tuple{"shared", sharedArraysBinaryPlist(31), shared},
          std::tuple{"doctype", doctypeSubsetXmlPlist(260'000), malformed},
          std::tuple{"attribute", quotedAttributeXmlPlist(260'000), deep},
          std::tuple{"unclosed", unclosedArraysXmlPlist(180'000), malformed}}) {
        writeBytes(scratch / (std::string(name) + ".mobileconfig"), bytes);
        const fs::path signedFile =
            signProfile(scratch, scratch / (std::string(name) + ".mobileconfig"));
        ASSERT_FALSE(signedFile.empty()) << "openssl could not sign the profile";
        const std::lock_guard lock(hostileMutex_);
        hostile_.push_back(bytes);
        hostile_.push_back(readBytes(signedFile));
        reasons.insert(reasons.end(), {why, why});
    }
    for (std::size_t n = 0; n < reasons.size(); ++n) {
        SCOPED_TRACE(n);
        const auto errorsBefore = log_->entries().size();
        sheet_->handlePageHTML(markerPage(server_.url("/hostile?n=" + std::to_string(n), "https")));
        // Hundreds of thousands of levels take long to refuse under ThreadSanitizer.
        ASSERT_TRUE(pumpMainUntil([&] { return openedFiles() == n + 2; }, std::chrono::minutes(5)));
        const auto entries = log_->entries();
        EXPECT_TRUE(std::any_of(entries.begin() + static_cast<std::ptrdiff_t>(errorsBefore),
                                entries.end(), [&](const LogEntry& entry) {
                                    return entry.message ==
                                           "The profile could not be installed: The profile is "
                                           "not a property list: " +
                                               reasons[n];
                                }));
        EXPECT_EQ(readFile(record), before);
    }
}

TEST_F(WebEnrollSheetTest, FailedOrPlainHttpDownloadLeavesTheOldProfile) {
    for (const std::string& address :
         {server_.url("/missing", "https"), server_.url("/profile?b=2", "http")}) {
        NotificationRecorder failures(notifications_, {"webViewEnrollmentFailed"});
        sheet_->handlePageHTML(markerPage(address));
        ASSERT_TRUE(pumpMainUntil([&] { return !failures.posted().empty(); })) << address;
    }
    EXPECT_EQ(profileRequests_.load(), 0);
    EXPECT_EQ(readFile(profile_), "old profile");
    EXPECT_FALSE(fs::exists(root_.path() / "var/log/profiledata.plist"));
}

TEST_F(WebEnrollSheetTest, CloseButtonPostsOnlyTheCrossNotification) {
    sheet_->closeWebView();
    EXPECT_EQ(postedOnceSettled(), std::vector<std::string>{"handleWebViewCrossBtn"});
    EXPECT_EQ(presenter_.dismissed(), std::vector<std::string>{WebViewEnroll::kIdentifier});

    sheet_->closeWebView();
    EXPECT_EQ(postedOnceSettled().size(), 1u);
}

}  // namespace
}  // namespace corvane::testing
