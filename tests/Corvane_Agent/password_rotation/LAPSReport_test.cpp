#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "Corvane_Agent/password_rotation/LAPSConfig.h"
#include "Corvane_Agent/server/HMACService.h"
#include "Corvane_Agent/server/MDMService.h"
#include "Corvane_Agent/server/UuidSource.h"
#include "platform/http/HttpSession.h"
#include "tests/Corvane_Agent/password_rotation/LAPSTestSupport.h"
#include "tests/Corvane_Agent/server/ServerTestSupport.h"
#include "tests/fixtures/FakeManagementServer.h"

namespace corvane::laps {
namespace {

using namespace std::chrono_literals;
using testing::FakeManagementServer;
using testing::LAPSOutcome;

// 14:05:09 on 5 March 2024 in Berlin.
const Clock::TimePoint kAfternoon{std::chrono::seconds(1709643909)};

class LAPSReportTest : public testing::LAPSTest {
  protected:
    LAPSReportTest()
        : hmac_(keychain_,
                [](const std::string&, const std::string&, HMACService::HandshakeCompletion) {}),
          mdm_(
              hmac_, http::Session::shared(),
              [this](EncryptedSettingKey key) {
                  return key == EncryptedSettingKey::serverPath ? server_.serverPath()
                                                                : setting(key);
              },
              UuidSource::random()) {
        post_ = [this](const std::string& endpoint, const std::string& body,
                       const std::string& function, LAPSEnvironment::PostCompletion completion) {
            mdm_.post(endpoint, body, function, std::move(completion));
        };
    }

    // Three stored accounts; bob's password and carol's name need escaping, carol was never
    // changed.
    void storeThree() {
        insertAccount("501", "alice", "alice-Pw-1");
        insertAccount("502", "bob", "a<b&c");
        complete([&](auto done) {
            store().insertUserRecord("503", "carol", "carol-Pw-3", "R&D <Ops>", "Updated", true,
                                     done);
        });
        complete([&](auto done) {
            store().updateUserRecord(
                {LAPSUser{.uid = "501", .updatedAt = kAfternoon, .password = "alice-Pw-1"},
                 LAPSUser{.uid = "502", .updatedAt = kAfternoon, .password = "a<b&c"},
                 LAPSUser{.uid = "503", .password = "carol-Pw-3"}},
                done);
        });
    }
    LAPSOutcome report(std::optional<LAPSStatusModel> status) {
        return complete(
            [&](auto done) { service().config().updatePendingStatusToServer(status, done); });
    }
    std::vector<FakeManagementServer::ReceivedRequest> posts() {
        return server_.requests(FakeManagementServer::kDeviceServicesPath);
    }
    // The request's elements in order and the entries of its account list.
    static std::pair<std::vector<std::string>, nlohmann::json> parsed(const std::string& body) {
        pugi::xml_document document;
        EXPECT_TRUE(document.load_string(body.c_str()));
        std::vector<std::string> elements;
        for (auto child : document.child("Request").children()) {
            elements.push_back(
                std::string(child.name()) + "=" +
                (std::string(child.name()) == "LapsAccountData" ? "" : child.text().as_string()));
        }
        return {elements,
                nlohmann::json::parse(
                    document.child("Request").child("LapsAccountData").text().as_string())};
    }

    std::shared_ptr<testing::FakeKeychain> keychain_ = std::make_shared<testing::FakeKeychain>();
    HMACService hmac_;
    FakeManagementServer server_;
    MDMService mdm_;
};

TEST_F(LAPSReportTest, ChangedReportCarriesEveryAccountAndMarksThemSent) {
    storeThree();
    accounts_->setLoggedIn({"bob", "alice2"});
    accounts_->set({.tokensOn = {"alice", "carol"}, .holdTokenChecks = true});
    clock_.advance(1h);

    auto outcome = std::make_shared<std::optional<LAPSOutcome>>();
    std::mutex mutex;
    service().config().updatePendingStatusToServer(
        LAPSStatusModel::changed, [&, outcome](bool success, const std::string& message) {
            std::lock_guard lock(mutex);
            *outcome = LAPSOutcome{success, message};
        });
    ASSERT_TRUE(testing::pumpMainUntil([&] { return accounts_->heldTokenChecks() == 3; }));
    accounts_->releaseTokenChecksInReverse();
    ASSERT_TRUE(testing::pumpMainUntil([&] {
        std::lock_guard lock(mutex);
        return outcome->has_value();
    }));
    EXPECT_EQ(**outcome, (LAPSOutcome{true, ""}));

    ASSERT_EQ(posts().size(), 1u);
    const auto body = posts()[0].plainBody;
    EXPECT_TRUE(body.starts_with("<?xml version='1.0' standalone='yes' ?><Request><MsgType>"));
    EXPECT_NE(body.find("a&lt;b&amp;c"), std::string::npos);
    EXPECT_NE(body.find("R&amp;D &lt;Ops&gt;"), std::string::npos);
    const auto [elements, entries] = parsed(body);
    EXPECT_EQ(elements,
              (std::vector<std::string>{"MsgType=CorvaneLaps", "SubMsgType=UpdateLapsAccount",
                                        "CustomerID=CUST-1", "DeviceID=DEV-1", "Status=Changed",
                                        "Platform=macOS", "LapsAccountData="}));
    EXPECT_TRUE(body.ends_with("</LapsAccountData></Request>"));

    const auto present = DateFormatter("dd MMM yyyy hh:mm:ss a", "en_US_POSIX", "Europe/Berlin")
                             .format(clock_.now());
    const nlohmann::json expected = nlohmann::json::parse(R"([
        {"LastModified": "05 Mar 2024 02:05:09 PM", "Status": "Changed", "AccountID": "501",
         "AssociateGroups": "", "AccountType": "Administrator", "AccountName": "alice",
         "Password": "alice-Pw-1", "FullName": "alice Full", "LoggedIn": "False",
         "SecureTokenStatus": "ENABLED"},
        {"LastModified": "05 Mar 2024 02:05:09 PM", "Status": "Changed", "AccountID": "502",
         "AssociateGroups": "", "AccountType": "Administrator", "AccountName": "bob",
         "Password": "a<b&c", "FullName": "bob Full", "LoggedIn": "True",
         "SecureTokenStatus": "DISABLED"},
        {"LastModified": "", "Status": "Changed", "AccountID": "503",
         "AssociateGroups": "", "AccountType": "Administrator", "AccountName": "carol",
         "Password": "carol-Pw-3", "FullName": "R&D <Ops>", "LoggedIn": "False",
         "SecureTokenStatus": "ENABLED"}])");
    auto withPresent = expected;
    withPresent[2]["LastModified"] = present;
    EXPECT_EQ(entries, withPresent);

    const auto calls = accounts_->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "loggedInUserNames"), 3);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "enableSecureToken bob"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "enableSecureToken alice"), 0);
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Secure token status for user bob: DISABLED"));

    EXPECT_TRUE(log_->contains("<LapsAccountData>****</LapsAccountData>"));
    expectLogFreeOf({"alice-Pw-1", "a<b&c", "a&lt;b&amp;c", "carol-Pw-3"});
    for (const auto& row : rows()) {
        EXPECT_EQ(row.status, "Unchanged");
        EXPECT_EQ(row.updatedAt, clock_.now());
    }
}

TEST_F(LAPSReportTest, StatusRulesLabelTheEntriesAndTheRequest) {
    const auto now = clock_.now();
    auto records = [](std::vector<LAPSStatusModel> statuses) {
        std::vector<LAPSUser> users;
        for (std::size_t i = 0; i < statuses.size(); ++i) {
            users.push_back(LAPSUser{.uid = std::to_string(501 + i), .status = statuses[i]});
        }
        return users;
    };
    using S = LAPSStatusModel;
    struct Case {
        const char* name;
        std::vector<S> stored;
        std::optional<S> given;
        std::vector<S> entries;
        S request;
    };
    const std::vector<Case> cases{
        {"no status keeps each own, last non-unchanged decides",
         {S::new_, S::unchanged, S::changed, S::unchanged},
         std::nullopt,
         {S::new_, S::unchanged, S::changed, S::unchanged},
         S::changed},
        {"no status, all unchanged",
         {S::unchanged, S::unchanged},
         std::nullopt,
         {S::unchanged, S::unchanged},
         S::unchanged},
        {"given status relabels and skips its equals",
         {S::unchanged, S::changed, S::new_},
         S::changed,
         {S::changed, S::changed},
         S::changed},
        {"no records", {}, S::new_, {}, S::new_},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [users, status] = LAPSConfig::makeServerUsers(records(c.stored), c.given, now);
        std::vector<S> labels;
        for (const auto& user : users) {
            labels.push_back(user.status);
            EXPECT_EQ(user.lastModified, now);
        }
        EXPECT_EQ(labels, c.entries);
        EXPECT_EQ(status, c.request);
    }

    storeThree();
    EXPECT_EQ(report(std::nullopt), (LAPSOutcome{true, ""}));
    const auto [elements, entries] = parsed(posts().at(0).plainBody);
    EXPECT_EQ(elements.at(4), "Status=Unchanged");
    for (const auto& entry : entries) {
        EXPECT_EQ(entry["Status"], "Unchanged");
    }
    // Stored accounts read back unchanged, so a report for `unchanged` has nothing to say.
    EXPECT_EQ(report(LAPSStatusModel::unchanged), (LAPSOutcome{true, ""}));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "No change available to update"));
    EXPECT_EQ(posts().size(), 1u);
}

TEST_F(LAPSReportTest, FailuresLeaveTheStoredStatuses) {
    EXPECT_EQ(report(LAPSStatusModel::new_), (LAPSOutcome{true, ""}));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "No change available to update"));

    storeThree();
    complete([&](auto done) { store().updateUserStatus({"501", "502", "503"}, "Changed", done); });
    const auto before = rows();
    clock_.advance(1h);
    server_.enqueueReply(FakeManagementServer::kDeviceServicesPath,
                         FakeManagementServer::Reply::with(500, "busy"));
    EXPECT_EQ(report(LAPSStatusModel::changed), (LAPSOutcome{false, ""}));
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "update to server failed"));
    EXPECT_EQ(posts().size(), 1u);
    const auto after = rows();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].status, "Changed");
        EXPECT_EQ(after[i].updatedAt, before[i].updatedAt);
    }

    setSetting(EncryptedSettingKey::deviceId, "");
    EXPECT_EQ(report(LAPSStatusModel::changed),
              (LAPSOutcome{false, "Failed to retrieve customerId or deviceId"}));
    setSetting(EncryptedSettingKey::deviceId, "DEV-1");
    setSetting(EncryptedSettingKey::custemerID, "");
    EXPECT_EQ(report(LAPSStatusModel::changed),
              (LAPSOutcome{false, "Failed to retrieve customerId or deviceId"}));
    EXPECT_EQ(posts().size(), 1u);

    dropTable();
    EXPECT_EQ(report(LAPSStatusModel::changed),
              (LAPSOutcome{false, "no such table: LAPSUsersTable"}));
}

}  // namespace
}  // namespace corvane::laps
