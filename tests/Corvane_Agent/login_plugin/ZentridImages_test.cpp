#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/login_plugin/ZentridUtil.h"
#include "Corvane_Agent/server/ServerHttpClient.h"
#include "tests/Corvane_Agent/core/SettingsTestSupport.h"
#include "tests/fixtures/FakeManagementServer.h"
#include "tests/support/FileReads.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/TempRoot.h"

namespace corvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

class ZentridImages : public ::testing::Test {
  protected:
    ZentridImages() : log_(RecordingLogWriter::install()) {
        std::filesystem::create_directories(root_.dataFolder());
        UtilityNeighbours neighbours;
        neighbours.http = http_;
        utility_.setNeighbours(neighbours);
    }
    ~ZentridImages() override { log_->uninstall(); }

    login::ZentridUtil zentrid(std::string customerId = "C1") {
        return login::ZentridUtil(login::ZentridUtil::Collaborators{
            http_,
            [this, customerId](EncryptedSettingKey key) {
                return key == EncryptedSettingKey::custemerID ? customerId : server_.serverPath();
            },
            [this](const std::string& url, const std::string& name, const std::string& folder) {
                utility_.downloadFile(url, name, folder, [this](std::optional<std::string> error) {
                    downloaded_.set_value(error.value_or(""));
                });
            }});
    }

    // Waits up to 30 s for a log line that starts with `start`.
    bool waitForLogStart(const std::string& start) const {
        const auto end = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < end) {
            for (const auto& entry : log_->entries()) {
                if (entry.message.rfind(start, 0) == 0) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    TempRoot root_;
    TestAgentSettings settings_;
    std::shared_ptr<RecordingLogWriter> log_;
    FakeManagementServer server_;
    std::shared_ptr<CoreHttpClient> http_ = std::make_shared<ServerHttpClient>();
    Utility utility_;
    std::promise<std::string> downloaded_;
};

TEST_F(ZentridImages, AskedAddressIsFetchedIntoBranding) {
    server_.enqueueReply(FakeManagementServer::kVornServicePath,
                         FakeManagementServer::Reply::with(200, server_.serverPath() + "/img/1"));
    server_.enqueueReply("/img/1", FakeManagementServer::Reply::with(200, "PNGDATA"));
    zentrid().getS3BaseURLtoDownloadFile("store/logo.png", "logo.png", "Branding");

    auto done = downloaded_.get_future();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(done.get(), "");
    EXPECT_EQ(readFile(root_.dataFolder() / "Branding/logo.png"), "PNGDATA");
    const auto asks = server_.requests(FakeManagementServer::kVornServicePath);
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_EQ(asks[0].header("Content-Type"), "application/json");
    EXPECT_EQ(asks[0].body, nlohmann::json({{"MsgType", "FileManagement"},
                                            {"SubMsgType", "GetDownloadURL"},
                                            {"S3BaseURL", "store/logo.png"},
                                            {"CustomerId", "C1"}})
                                .dump(2));
}

TEST_F(ZentridImages, NamesOutsideTheFolderAreRefused) {
    server_.enqueueReply(FakeManagementServer::kVornServicePath,
                         FakeManagementServer::Reply::with(200, server_.serverPath() + "/img/2"));
    zentrid().getS3BaseURLtoDownloadFile("store/x", "../x", "Branding");
    auto done = downloaded_.get_future();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_NE(done.get(), "");
    // The refusal is logged after the completion, on the reply's thread: the test's settings, which
    // the log writer reads, must outlive that line.
    EXPECT_TRUE(waitForLogStart("Error took place while downloading a file."));
    EXPECT_FALSE(std::filesystem::exists(root_.dataFolder() / "x"));
    EXPECT_EQ(server_.requestCount("/img/2"), 0u);
}

TEST_F(ZentridImages, MissingCustomerAndServerErrorsAreLogged) {
    zentrid("").getS3BaseURLtoDownloadFile("store/x", "x.png", "Branding");
    EXPECT_TRUE(log_->has(LogLevel::INFO, "[FILE] Counldn't get customerID"));
    EXPECT_EQ(server_.requestCount(FakeManagementServer::kVornServicePath), 0u);

    server_.enqueueReply(FakeManagementServer::kVornServicePath,
                         FakeManagementServer::Reply::with(500, "boom"));
    zentrid().getS3BaseURLtoDownloadFile("store/x", "x.png", "Branding");
    EXPECT_TRUE(waitForLogStart("[FILE] error="));
    EXPECT_FALSE(std::filesystem::exists(root_.dataFolder() / "Branding/x.png"));
}

}  // namespace
}  // namespace corvane::testing
