#include "Corvane_Agent/enrollment/EnrollmentRequest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Corvane_Agent/core/HardwareUtil.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/server/ServerHttpClient.h"
#include "tests/Corvane_Agent/core/SettingsTestSupport.h"
#include "tests/Corvane_Agent/enrollment/RecordingDisplay.h"
#include "tests/Corvane_Agent/enrollment/RecordingWorkspace.h"
#include "tests/Corvane_Agent/enrollment/RefusingPort.h"
#include "tests/fixtures/FakeManagementServer.h"
#include "tests/support/MainLoop.h"
#include "tests/support/StubTools.h"

namespace corvane {
namespace {

using testing::FakeManagementServer;
using testing::RecordingDisplay;
using testing::RecordingWorkspace;
using Reply = FakeManagementServer::Reply;

const std::string kInvalid = "Enrollment failed because of an invalid Account ID or Server Path.";
const std::string kNetworkIssue =
    "showPopupOnRequiredView|Network Issue|There is a problem with network connectivity. Please "
    "try again.";
const std::string kHardwareReport =
    "Hardware:\n\n    Hardware Overview:\n\n      Model Name: Test Model\n"
    "      Model Identifier: Test1,1\n";

class EnrollmentRequestTest : public testing::SettingsTest {
  protected:
    EnrollmentRequestTest() {
        const char* path = std::getenv("PATH");
        previousPath_ = path != nullptr ? path : "";
        ::setenv("PATH", (corvane::testing::fixturesBin() + ":" + previousPath_).c_str(), 1);
        installBundle();
        stub("system_profiler.out", kHardwareReport);

        session_ = http::Session::make({.clock = &clock_});
        profileWatch_ = EnrollProfileWatch::create({
            .clock = &clock_,
            // Never installed here. A check still queued when a test ends must not reach into
            // the fixture, so the answer captures nothing.
            .profileInstalled = [] { return false; },
            .enrollmentState = [this] { return state_.load(); },
            .queue = DispatchQueue::serial("test.enrollProfileWatch"),
        });
    }
    ~EnrollmentRequestTest() override {
        profileWatch_->stop();
        ::setenv("PATH", previousPath_.c_str(), 1);
    }

    void stub(const std::string& name, const std::string& content) const {
        root_.writeFile("tmp/stubs/" + name, content);
    }

    EnrollmentRequest makeRequest() {
        return EnrollmentRequest({
            .display = display_,
            .session = session_,
            .jsonClient = std::make_shared<ServerHttpClient>(session_),
            .runner = std::make_shared<process::SystemProcessRunner>(Clock::system()),
            .workspace = workspace_,
            .profileWatch = profileWatch_,
            .uiState = &uiState_,
            .clock = &clock_,
            .enrollmentState = [this] { return state_.load(); },
            .deviceTokenNeedsSending = [this] { ++tokenResets_; },
        });
    }

    EnrollmentAccount account() const { return {"4711", server_.serverPath(), "C02XK0AAJGH5"}; }

    void enroll(const std::string& deviceName = "", const std::string& qrID = "") {
        makeRequest().startEnroll(account(), deviceName, "", qrID);
    }

    // Waits until the display has shown a message and taken the busy indicator down; each
    // request reports to the display it was made with, so a test starts the next one on a fresh
    // display.
    bool waitForMessage() {
        return testing::pumpMainUntil([display = display_] {
            return !display->messages().empty() && display->has("hideProgress");
        });
    }
    // Waits until the display was given `call`, for checks on everything shown up to it: the
    // busy indicator may come down before the last message is shown.
    bool waitForCall(const std::string& call) {
        return testing::pumpMainUntil([display = display_, call] { return display->has(call); });
    }
    // Waits until every reply handler that the session started before has returned: its
    // completions run one at a time, in order.
    void drainSession() {
        std::promise<void> done;
        http::Request request;
        request.url = server_.serverPath() + "/drain";
        session_->dataTask(std::move(request), [&done](http::DataResult) { done.set_value(); });
        ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    }

    // Waits until the page went to the sheet or, beyond `openedBefore` pages, to the browser, and
    // the reply handler that handed it off has returned: it arms the inactivity timer on the
    // test's clock after the hand-off.
    bool waitForHandOff(std::size_t openedBefore = 0) {
        const bool handedOff = testing::pumpMainUntil([this, openedBefore] {
            return workspace_->opened().size() > openedBefore ||
                   display_->has("presentWebViewEnroll");
        });
        drainSession();
        return handedOff;
    }

    std::string requestTarget(const std::string& qrID = "") const {
        return "/enroll?id=4711&v=C02XK0AAJGH5&a=validate&OSType=macOS&ModelName=Test%20Model"
               "&OSVersion=" +
               getOSVersion() + "&agentversion=" + HardwareUtil::getAppVersion() +
               (qrID.empty() ? "" : "&QRCodeId=" + qrID);
    }

    ManualClock clock_;
    FakeManagementServer server_;
    std::shared_ptr<http::Session> session_;
    std::shared_ptr<RecordingDisplay> display_ = std::make_shared<RecordingDisplay>();
    std::shared_ptr<RecordingWorkspace> workspace_ = std::make_shared<RecordingWorkspace>();
    std::shared_ptr<EnrollProfileWatch> profileWatch_;
    EnrollmentUiState uiState_;
    std::atomic<int> state_{0};
    std::atomic<int> tokenResets_{0};
    std::string previousPath_;
};

TEST(EnrollmentDetailsTest, ModelNameAndSystemVersionAreReadStrictly) {
    const std::vector<std::pair<std::string, std::string>> reports = {
        {kHardwareReport, "Test Model"},
        {"Model Name: A: B\n\tModel Name:\t Second Model \t\n", "Second Model"},
        {"Model Name:\nModel Identifier: X\n", ""},
        {"Chip: Intel\n", ""},
        {"", ""},
    };
    for (const auto& [report, model] : reports) {
        EXPECT_EQ(modelNameFromHardwareReport(report), model) << report;
    }
    const std::vector<std::pair<std::string, std::string>> releases = {
        {"6.1.0-18-amd64", "6.1.0"},
        {"6.1.55+rpt-rpi-v8", "6.1.55"},
        {"5.15", "5.15.0"},
        {"6", "6.0.0"},
        {"", "0.0.0"},
        {"x.1", "0.0.0"},
    };
    for (const auto& [release, version] : releases) {
        EXPECT_EQ(osVersionFromRelease(release), version) << release;
    }
}

TEST_F(EnrollmentRequestTest, RequestCarriesTheMachineDetailsInOrder) {
    struct Case {
        std::string qrID;
        std::string expectedQr;
    };
    for (const Case& testCase : {Case{"", ""}, Case{"qr 9&x=1", "qr%209%26x%3D1"}}) {
        server_.enqueueReply("/enroll", Reply::with(200, "invalid_account_id"));
        display_ = std::make_shared<RecordingDisplay>();
        enroll("", testCase.qrID);
        ASSERT_TRUE(waitForMessage());
        const auto requests = server_.requests("/enroll");
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().method, "GET");
        EXPECT_EQ(requests.back().target, requestTarget(testCase.expectedQr));
    }
    std::ifstream arguments(root_.path() / "tmp/stubs/system_profiler.args");
    const std::string recorded{std::istreambuf_iterator<char>(arguments), {}};
    EXPECT_EQ(recorded, "SPHardwareDataType\n--\nSPHardwareDataType\n--\n");
}

TEST_F(EnrollmentRequestTest, ModelNameIsTheFirmwaresProductNameWhereItHasOne) {
    const std::pair<std::string, std::string> cases[] = {
        {" Bench Unit 7 Gen 2 \n", "Bench%20Unit%207%20Gen%202"},
        {"\n", "Test%20Model"},  // blank: the hardware report's
    };
    for (const auto& [productName, model] : cases) {
        root_.writeFile("sys/class/dmi/id/product_name", productName);
        server_.enqueueReply("/enroll", Reply::with(200, "invalid_account_id"));
        display_ = std::make_shared<RecordingDisplay>();
        enroll();
        ASSERT_TRUE(waitForMessage());
        const auto requests = server_.requests("/enroll");
        ASSERT_FALSE(requests.empty());
        EXPECT_NE(requests.back().target.find("&ModelName=" + model + "&OSVersion="),
                  std::string::npos)
            << requests.back().target;
    }
    std::ifstream arguments(root_.path() / "tmp/stubs/system_profiler.args");
    const std::string recorded{std::istreambuf_iterator<char>(arguments), {}};
    EXPECT_EQ(recorded, "SPHardwareDataType\n--\n") << "the tool runs only without a product name";
}

TEST_F(EnrollmentRequestTest, ModelNameIsEmptyWhenTheToolIsMissingOrFails) {
    stub("system_profiler.status", "1");
    server_.enqueueReply("/enroll", Reply::with(200, "invalid_account_id"));
    enroll();
    ASSERT_TRUE(waitForMessage());

    ::setenv("PATH", (root_.path() / "nothing-here").c_str(), 1);
    server_.enqueueReply("/enroll", Reply::with(200, "invalid_account_id"));
    display_ = std::make_shared<RecordingDisplay>();
    enroll();
    ASSERT_TRUE(waitForMessage());

    for (const auto& request : server_.requests("/enroll")) {
        EXPECT_NE(request.target.find("&ModelName=&OSVersion="), std::string::npos)
            << request.target;
    }
}

TEST_F(EnrollmentRequestTest, RepliesAreRoutedToTheirMessages) {
    const std::string restricted =
        "This device is restricted from enrolling into Corvane. Please contact your IT "
        "administrator for assistance";
    struct Case {
        std::string name;
        Reply reply;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"restricted reason",
         Reply::with(
             200, "<?xml version='1.0'?><Response><Reason>" + restricted + "</Reason></Response>"),
         "showPopupOnRequiredView|Enrollment Restricted|" + restricted},
        {"reason with a full stop",
         Reply::with(200, "&lt;?xml version='1.0'?&gt;&lt;Response&gt;&lt;Reason&gt;" + restricted +
                              ".&lt;/Reason&gt;&lt;/Response&gt;"),
         "showPopupOnRequiredView|Enrollment Interrupted|" + restricted + "."},
        {"xml without reason",
         Reply::with(200, "<?xml version='1.0'?><Response><Status>1</Status></Response>"),
         "showEnrollmentFailure|" + kInvalid},
        {"device limit",
         Reply::with(200, "{\"Response\":\"device_count_exceeded\",\"EnrollWithWebView\":false}"),
         "showPopupOnRequiredView|Enrollment Interrupted|Your organization has reached the "
         "maximum number of devices for enrollment. Please contact your IT administrator for "
         "assistance."},
        {"network failure answer", Reply::with(200, "network_failure"), kNetworkIssue},
        {"server error", Reply::with(500, "{\"Response\":\"ok\"}"),
         "showEnrollmentFailure|" + kInvalid},
        {"connection dropped", Reply::dropped(),
         "showPopupOnRequiredView|Cannot Connect to Server|Could not connect to " +
             server_.serverPath() +
             ". Check the server path and the network connection, then try again."},
        {"not UTF-8", Reply::with(200, "\xff\xfe"), "showEnrollmentFailure|Unknown Error"},
    };
    for (const auto& testCase : cases) {
        server_.enqueueReply("/enroll", testCase.reply);
        display_ = std::make_shared<RecordingDisplay>();
        enroll();
        ASSERT_TRUE(waitForMessage()) << testCase.name;
        EXPECT_EQ(display_->messages().front(), testCase.message) << testCase.name;
        EXPECT_TRUE(display_->has("hideProgress")) << testCase.name;
    }
    EXPECT_EQ(server_.requestCount("/vornservice"), 0u);
    EXPECT_TRUE(log_->contains("Reason of not enrolling ==>" + restricted));

    // A reply nested past the limit is read as no JSON at all, and the log line says why.
    server_.enqueueReply("/enroll", Reply::with(200, "{\"Response\":" + std::string(100000, '[') +
                                                         std::string(100000, ']') + "}"));
    display_ = std::make_shared<RecordingDisplay>();
    enroll();
    ASSERT_TRUE(waitForMessage());
    EXPECT_TRUE(log_->contains(
        "startEnroll JSON parsing error: [json.exception.parse_error.101] parse error: the JSON "
        "nests deeper than 64 levels"));
}

TEST_F(EnrollmentRequestTest, TransportFailuresNameTheServerAndAnUnknownHostIsAnInvalidPath) {
    const testing::RefusingPort refusing;
    // The loopback server speaks plain HTTP: a TLS client fails in its handshake.
    const std::string plainAsTls = "https" + server_.serverPath().substr(4);
    const std::string advice = " Check the server path and the network connection, then try again.";
    const std::string popup = "showPopupOnRequiredView|Cannot Connect to Server|";
    struct Case {
        const char* name;
        std::string server;
        bool held;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"refused", refusing.serverPath(), false,
         popup + "Could not connect to " + refusing.serverPath() + "." + advice},
        {"TLS handshake", plainAsTls, false,
         popup + "Could not open a secure connection to " + plainAsTls +
             ": the server's certificate or its TLS set-up was not accepted. Check the server "
             "path, then try again."},
        {"time-out", server_.serverPath(), true,
         popup + server_.serverPath() + " did not answer in time." + advice},
        // As on a machine without a network, where every name fails to resolve.
        {"unknown host", "http://enroll.invalid", false,
         popup + "Could not connect to http://enroll.invalid." + advice},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        display_ = std::make_shared<RecordingDisplay>();
        EnrollmentAccount target = account();
        target.Domain = testCase.server;
        if (testCase.held) {
            server_.enqueueReply("/enroll", Reply::held());
        }
        makeRequest().startEnroll(target, "", "", "");
        if (testCase.held) {
            ASSERT_TRUE(server_.waitForHeld(1));
            clock_.advance(std::chrono::seconds(61));
        }
        ASSERT_TRUE(waitForMessage());
        EXPECT_EQ(display_->messages().front(), testCase.message);
        if (testCase.held) {
            server_.releaseReplies();
        }
    }
}

TEST_F(EnrollmentRequestTest, OnlyTheBooleanTrueOfTheQuestionGoesOn) {
    struct Case {
        Reply reply;
        bool goesOn;
    };
    const std::vector<Case> cases = {
        {Reply::with(200, "{\"IsAdvancedAuthenticationEnabled\": false}"), false},
        {Reply::with(200, "{\"IsAdvancedAuthenticationEnabled\": \"true\"}"), false},
        {Reply::with(200, "{\"Other\": true}"), false},
        {Reply::with(200, "{}"), false},
        {Reply::with(200, "[true]"), false},
        {Reply::with(200, "IsAdvancedAuthenticationEnabled"), false},
        {Reply::with(500, "{\"IsAdvancedAuthenticationEnabled\": true}"), false},
        {Reply::with(200, "{\"IsAdvancedAuthenticationEnabled\": true}"), true},
    };
    for (const auto& testCase : cases) {
        server_.enqueueReply("/enroll", Reply::with(200, "{\"Response\":\"Success\"}"));
        server_.enqueueReply("/vornservice", testCase.reply);
        display_ = std::make_shared<RecordingDisplay>();
        enroll();
        if (testCase.goesOn) {
            ASSERT_TRUE(waitForHandOff()) << testCase.reply.body;
            EXPECT_TRUE(preferences().object("custemerID").has_value());
        } else {
            ASSERT_TRUE(waitForMessage()) << testCase.reply.body;
            EXPECT_EQ(display_->messages().front(), kNetworkIssue) << testCase.reply.body;
            EXPECT_FALSE(preferences().object("custemerID").has_value()) << testCase.reply.body;
        }
    }

    const auto question = server_.requests("/vornservice").front();
    EXPECT_EQ(question.method, "POST");
    EXPECT_EQ(question.header("Content-Type"), "application/json");
    EXPECT_EQ(nlohmann::json::parse(question.body),
              (nlohmann::json{{"MsgType", "Admission"},
                              {"SubMsgType", "IsAdvancedAuthenticationEnabled"},
                              {"CustomerId", "4711"}}));
}

TEST_F(EnrollmentRequestTest, AcceptedEnrollmentStoresTheIdentityAndOpensThePageInTheBrowser) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        server_.enqueueReply("/enroll", Reply::with(200, "{\"Response\":\"Success\"}"));
        server_.enqueueReply("/vornservice",
                             Reply::with(200, "{\"IsAdvancedAuthenticationEnabled\": true}"));
        enroll("R&D #2");
        ASSERT_TRUE(testing::pumpMainUntil(
            [&] { return workspace_->opened().size() == static_cast<std::size_t>(attempt + 1); }));
    }
    testing::pumpMainUntilIdle();

    EXPECT_EQ(workspace_->opened().front(),
              server_.serverPath() +
                  "/Windows/View/WindowsEnroll.html?id=4711&appru=abc&platform=ios"
                  "&vendorid=C02XK0AAJGH5&OSType=macOS&devicename=R%26D%20%232&agentversion=" +
                  HardwareUtil::getAppVersion());
    EXPECT_FALSE(display_->has("presentWebViewEnroll"));
    EXPECT_TRUE(display_->has("showErrorMessage|"));
    EXPECT_EQ(tokenResets_.load(), 2);

    const std::vector<std::pair<std::string, std::string>> identity = {
        {"custemerID", "4711"}, {"vendorID", "C02XK0AAJGH5"}, {"ServerPath", server_.serverPath()}};
    const auto mirror = readWorking();
    ASSERT_TRUE(mirror.has_value());
    for (const auto& [key, plain] : identity) {
        const auto stored = preferences().object(key);
        ASSERT_TRUE(stored.has_value()) << key;
        EXPECT_EQ(deciphered(*stored), plain) << key;
        ASSERT_TRUE(mirror->contains(key)) << key;
        EXPECT_EQ(mirror->at(key), *stored) << key;
    }
    EXPECT_EQ(Utility::getValue(EncryptedSettingKey::custemerID), "4711");
    EXPECT_EQ(Utility::getValue(EncryptedSettingKey::serverPath), server_.serverPath());

    // Both attempts share the one profile watch.
    EXPECT_TRUE(profileWatch_->isRunning());
}

TEST_F(EnrollmentRequestTest, WebViewFlagStoresThePageAndPresentsTheSheet) {
    const std::vector<std::pair<std::string, bool>> replies = {
        {"{\"Response\":\"Success\",\"EnrollWithWebView\":true}", true},
        {"{\"Response\":\"Success\",\"EnrollWithWebView\":\"true\"}", false},
        {"{\"EnrollWithWebView\":true}", false},
    };
    for (const auto& [body, sheet] : replies) {
        server_.enqueueReply("/enroll", Reply::with(200, body));
        server_.enqueueReply("/vornservice",
                             Reply::with(200, "{\"IsAdvancedAuthenticationEnabled\": true}"));
        display_ = std::make_shared<RecordingDisplay>();
        uiState_.enrollWebPageURL.clear();
        const auto opened = workspace_->opened().size();
        enroll("", "qr-9");
        ASSERT_TRUE(waitForHandOff(opened)) << body;
        testing::pumpMainUntilIdle();
        EXPECT_EQ(display_->has("presentWebViewEnroll"), sheet) << body;
        EXPECT_EQ(workspace_->opened().size(), opened + (sheet ? 0 : 1)) << body;
        if (sheet) {
            EXPECT_EQ(uiState_.enrollWebPageURL,
                      server_.serverPath() +
                          "/Windows/View/WindowsEnroll.html?id=4711&appru=abc&platform=ios"
                          "&vendorid=C02XK0AAJGH5&OSType=macOS&QRCodeId=qr-9&agentversion=" +
                          HardwareUtil::getAppVersion());
        }
    }
}

TEST_F(EnrollmentRequestTest, InactivityMessageOnlyWhileStillNotEnrolled) {
    const std::string inactivity =
        "showEnrollmentFailure|Enrollment was interrupted due to inactivity. Please try again.";
    for (const int state : {0, 1, 2, 3}) {
        state_ = 0;
        server_.enqueueReply("/enroll", Reply::with(200, "{\"Response\":\"Success\"}"));
        server_.enqueueReply("/vornservice",
                             Reply::with(200, "{\"IsAdvancedAuthenticationEnabled\": true}"));
        display_ = std::make_shared<RecordingDisplay>();
        const auto opened = workspace_->opened().size();
        enroll();
        ASSERT_TRUE(testing::pumpMainUntil([&] { return workspace_->opened().size() > opened; }));
        drainSession();
        testing::pumpMainUntilIdle();
        state_ = state;
        clock_.advance(std::chrono::seconds(899));
        testing::pumpMainUntilIdle();
        EXPECT_FALSE(display_->has(inactivity));
        clock_.advance(std::chrono::seconds(1));
        testing::pumpMainUntilIdle();
        EXPECT_EQ(display_->has(inactivity), state == 0) << "state " << state;
    }
}

}  // namespace
}  // namespace corvane
