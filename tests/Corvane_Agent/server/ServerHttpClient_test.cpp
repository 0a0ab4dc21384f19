#include "Corvane_Agent/server/ServerHttpClient.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Corvane_Agent/core/Utility.h"
#include "tests/Corvane_Agent/core/CoreServicesTestSupport.h"
#include "tests/Corvane_Agent/core/SettingsTestSupport.h"
#include "tests/platform/http/LoopbackServer.h"

// The core's downloads and reports against a real HTTP server on 127.0.0.1.
namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CoreOverHttpTest : public testing::SettingsTest {
  protected:
    CoreOverHttpTest() {
        UtilityNeighbours services;
        services.http = std::make_shared<ServerHttpClient>(session_);
        utility_.setNeighbours(services);
        fs::create_directories(folder_);
    }
    ~CoreOverHttpTest() override { silence_.open(); }

    // With `stalled`, the session's clock moves on while the download waits, so that a server
    // that never answers is given up at once; others have all the time a busy machine needs.
    std::optional<std::string> download(const std::string& url, const std::string& name,
                                        bool stalled = false) {
        testing::MessageCollector done;
        utility_.downloadFileFromServer(url, Url::fileURL(folder_), name, done.completion());
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (stalled && !done.waitFor(1, 5ms) && std::chrono::steady_clock::now() < deadline) {
            clock_.advance(kIdleTimeout);
        }
        return testing::messageOf(done);
    }

    testing::Gate silence_;
    testing::LoopbackServer server_{[this](httplib::Server& routes) {
        routes.Get("/file.bin", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("fresh bytes", "application/octet-stream");
        });
        routes.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content("<html>Not Found</html>", "text/html");
        });
        routes.Get("/silent", [this](const httplib::Request&, httplib::Response& response) {
            silence_.wait();
            response.set_content("late", "text/plain");
        });
        routes.Post("/vornservice",
                    [this](const httplib::Request& request, httplib::Response& response) {
                        std::lock_guard lock(mutex_);
                        contentType_ = request.get_header_value("Content-Type");
                        body_ = request.body;
                        response.set_content("{\"Status\":\"Success\"}", "application/json");
                    });
    }};
    static constexpr auto kIdleTimeout = 60s;
    ManualClock clock_;
    std::shared_ptr<http::Session> session_ = http::Session::make(
        http::SessionConfiguration{.clock = &clock_,
                                   .idleTimeout = kIdleTimeout,
                                   .caFile = std::nullopt,
                                   .temporaryFolder = {},
                                   .serviceType = http::NetworkServiceType::standard,
                                   .label = "test"});
    fs::path folder_ = root_.path() / "downloads";
    Utility utility_;
    std::mutex mutex_;
    std::string contentType_;  // guarded by mutex_
    std::string body_;         // guarded by mutex_
};

TEST_F(CoreOverHttpTest, ReplyReplacesOlderFile) {
    std::ofstream(folder_ / "file.bin") << "old";
    EXPECT_EQ(download(server_.url("/file.bin"), "file.bin"), std::nullopt);
    EXPECT_EQ(testing::fileContent(folder_ / "file.bin"), "fresh bytes");
    EXPECT_TRUE(log_->has(LogLevel::INFO, "downloadFileFromServer: Deleted existing file at " +
                                              (folder_ / "file.bin").string()));
}

TEST_F(CoreOverHttpTest, FailuresWriteNothing) {
    const struct {
        std::string url;
        const char* fragment;
        bool stalled = false;
    } cases[] = {
        {server_.url("/missing"), "404"},
        {server_.url("/silent"), "timed out", true},
        {"ftp://h/x", "unsupported URL"},
        {"not a url", "bad URL"},
    };
    for (const auto& [url, fragment, stalled] : cases) {
        const auto message = download(url, "x", stalled);
        ASSERT_TRUE(message.has_value()) << url;
        EXPECT_NE(message->find(fragment), std::string::npos) << url << ": " << *message;
        EXPECT_TRUE(fs::is_empty(folder_)) << url;
        // Logged right after the completion returns, on the transport's thread.
        EXPECT_TRUE(testing::eventually([&] { return log_->contains(*message); }));
    }
    for (const char* name : {"../x", "a/b", ""}) {
        const auto message = download(server_.url("/file.bin"), name);
        ASSERT_TRUE(message.has_value()) << name;
        EXPECT_NE(message->find("single path component"), std::string::npos) << *message;
    }
    EXPECT_TRUE(fs::is_empty(folder_));
    EXPECT_FALSE(fs::exists(root_.path() / "x"));
}

TEST_F(CoreOverHttpTest, ReportIsPostedAsJson) {
    preferences().set("ServerPath", PlistValue(enciphered(server_.url(""))));
    preferences().set("deviceId", PlistValue(enciphered("device-9")));

    utility_.sendDmgInstallationAck("row-1", "job-1", false, "disk full");

    ASSERT_TRUE(testing::eventually([&] {
        return log_->has(LogLevel::INFO, "DMG install ack response ={\"Status\":\"Success\"}");
    }));
    std::lock_guard lock(mutex_);
    EXPECT_EQ(contentType_, "application/json");
    const auto report = nlohmann::json::parse(body_);
    EXPECT_EQ(report["ErrorMsg"], "disk full");
    EXPECT_EQ(report["status"], "Failed");
}

}  // namespace
}  // namespace corvane
