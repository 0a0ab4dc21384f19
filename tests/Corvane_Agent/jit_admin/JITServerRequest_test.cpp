#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "Corvane_Agent/core/Encoding.h"
#include "tests/Corvane_Agent/jit_admin/JITRequestTestSupport.h"

namespace corvane::jit {
namespace {

using corvane::testing::FakeManagementServer;
using Reply = FakeManagementServer::Reply;

class JITServerRequestTest : public testing::JITRequestTest {
  protected:
    // Sends and waits for the notification that ends the request, then for the store's write.
    void send(const std::optional<JJITRequestModel>& selectedJob, const std::string& reason,
              const char* awaitedLine) {
        requester_->createAJitRequestToServer(60, "alice", reason, selectedJob);
        ASSERT_TRUE(corvane::testing::pumpMainUntil([&] {
            return dismissed_.count() + failed_.count() == 1 && log_->contains(awaitedLine);
        }));
        settle();
    }
    std::vector<JITJobTable> rows() { return fetch<JITJobTable>(); }

    testing::PostCounter dismissed_{center_, kDismissCreateJITRequestController};
    testing::PostCounter failed_{center_, kErrorInCreatingJITRequest};
};

TEST_F(JITServerRequestTest, NewRequestSendsTheDocumentInOrderAndStoresItPending) {
    const std::string reason = "Install <drivers> & tools\n\xC3\xBC";
    const std::string jitId = UuidSource::seeded(56).next();
    send(std::nullopt, reason, "Newly created JIT request saved in DB with ID: ");

    ASSERT_EQ(posts().size(), 1u);
    const std::string body = posts().front().plainBody;
    EXPECT_EQ(body,
              "<?xml version='1.0' standalone='yes' ?><Request><MsgType>Job</MsgType>"
              "<DurationInMinutes>60</DurationInMinutes><UserName>" +
                  base64Encode(std::string_view("alice")) + "</UserName><Reason>" +
                  base64Encode(std::string_view(reason)) +
                  "</Reason><DeviceID>DEV-9</DeviceID><JitId>" + jitId +
                  "</JitId><XMLVersion>2</XMLVersion><Platform>macOS</Platform>"
                  "<Name>R&amp;D &lt;Mac&gt;</Name><JitRequestConfiguration>0"
                  "</JitRequestConfiguration><RequestDateTimeOffSetInUtc>03/05/2024 14:05:09"
                  "</RequestDateTimeOffSetInUtc><IsExtension>False</IsExtension>"
                  "<CustomerId>CUST-1</CustomerId><SubMsgType>LiveJitRequest</SubMsgType>"
                  "</Request>");
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(body.c_str()));
    EXPECT_STREQ(document.child("Request").child("Name").text().as_string(), "R&D <Mac>");
    EXPECT_EQ(jitId.size(), 36u);

    EXPECT_EQ(dismissed_.count(), 1);
    const auto stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].jitId, jitId);
    EXPECT_EQ(stored[0].status, "PENDING");
    EXPECT_EQ(stored[0].durationInMinutes, 60);
    EXPECT_EQ(stored[0].userName, "alice");
    EXPECT_EQ(stored[0].reasonFromDevice, reason);
    EXPECT_TRUE(stored[0].isADeviceRequest);
    EXPECT_FALSE(stored[0].enforceInternet);
    EXPECT_EQ(stored[0].requestedDateTime, testing::kRequestInstant);
}

TEST_F(JITServerRequestTest, ExtensionSendsTheRequestsOwnIdAndOnlyRecordsTheReason) {
    const auto active = request("J-7", "alice", 30, std::chrono::minutes(20));
    send(active, "more time", "Extension request - dbUpdatStatus: true");

    ASSERT_EQ(posts().size(), 1u);
    const std::string body = posts().front().plainBody;
    EXPECT_EQ(corvane::testing::requestField(body, "JitId"), "J-7");
    EXPECT_EQ(corvane::testing::requestField(body, "IsExtension"), "True");
    const auto stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].status, "ACTIVE");
    EXPECT_EQ(stored[0].reasonFromDevice, "more time");
    EXPECT_EQ(dismissed_.count(), 1);
}

// Whatever the transport accepts counts as taken; a failure status or no connection does not.
TEST_F(JITServerRequestTest, OutcomesFollowTheTransportNotTheReplyText) {
    struct Case {
        const char* name;
        std::optional<Reply> reply;  // none: nobody listens
        bool taken;
    };
    const Case cases[] = {
        {"empty reply", Reply::with(200), true},
        {"reply reporting a failure",
         Reply::with(200, "<Response><Status>Failed</Status></Response>"), true},
        {"server error", Reply::with(500, "boom"), false},
        {"refused connection", std::nullopt, false},
    };
    int sent = 0;
    std::size_t expectedRows = 0;
    for (const auto& one : cases) {
        SCOPED_TRACE(one.name);
        if (one.reply) {
            server_.enqueueReply(FakeManagementServer::kDeviceServicesPath, *one.reply);
            settings_.set(EncryptedSettingKey::serverPath, server_.serverPath());
        } else {
            settings_.set(EncryptedSettingKey::serverPath, "http://127.0.0.1:1");
        }
        const int before = dismissed_.count() + failed_.count();
        const int dismissedBefore = dismissed_.count();
        requester_->createAJitRequestToServer(30, "alice", "why", std::nullopt);
        ++sent;
        ASSERT_TRUE(corvane::testing::pumpMainUntil([&] {
            return dismissed_.count() + failed_.count() == before + 1 &&
                   (!one.taken || rows().size() == expectedRows + 1);
        }));
        settle();
        expectedRows += one.taken ? 1 : 0;
        EXPECT_EQ(dismissed_.count() - dismissedBefore, one.taken ? 1 : 0);
        EXPECT_EQ(rows().size(), expectedRows);
    }
    EXPECT_EQ(failed_.count(), 2);
    EXPECT_TRUE(log_->contains("Request failed Error: "));
}

TEST_F(JITServerRequestTest, MissingIdentitySendsAndPostsNothing) {
    for (const auto key : {EncryptedSettingKey::deviceId, EncryptedSettingKey::custemerID}) {
        settings_.set(EncryptedSettingKey::deviceId,
                      key == EncryptedSettingKey::deviceId ? "" : "D");
        settings_.set(EncryptedSettingKey::custemerID,
                      key == EncryptedSettingKey::custemerID ? "" : "C");
        requester_->createAJitRequestToServer(30, "alice", "why", std::nullopt);
        requester_->queue().sync([] {});
    }
    settle();
    EXPECT_EQ(server_.requestCount(), 0u);
    EXPECT_EQ(dismissed_.count() + failed_.count(), 0);
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "Failed to retrieve serverPath or deviceId"));
    EXPECT_TRUE(rows().empty());
}

}  // namespace
}  // namespace corvane::jit
