#include <gtest/gtest.h>

#include "Corvane_Agent/core/Utility.h"
#include "tests/Corvane_Agent/enrollment/EnrollmentTestSupport.h"

namespace corvane {
namespace {

using testing::FakeManagementServer;
using Reply = FakeManagementServer::Reply;

class EnrollmentStatusTest : public testing::EnrollmentTest {
  protected:
    std::string cleanupLine(const std::string& reason) const {
        return "Calling do afterunenrollment with reason '" + reason + "'";
    }
    bool cleanedUp() const { return log_->contains("Calling do afterunenrollment with reason"); }
};

const std::vector<std::string> kEnrollmentServices = {
    "startHMAC",       "startPollingAfterDelay", "startScriptRunner",
    "startJobManager", "startJobAckManager",     "REFRESH_ServiceAccountStatus"};

TEST_F(EnrollmentStatusTest, StatusAddressNamesTheMachineAndEncodesEachValue) {
    struct Case {
        const char* name;
        std::optional<int> enrollmentType;
        std::optional<std::string> deviceId;
        std::string customer;
        std::string expectedTarget;
    };
    const std::vector<Case> cases = {
        {"managed with device ID", 0, "DEV-7", "CUST-1",
         "/isenrolled?id=CUST-1&d=DEV-7&a=validate"},
        {"managed without device ID", 0, std::nullopt, "CUST-1",
         "/isenrolled?id=CUST-1&v=VEND-1&a=validate"},
        {"not managed", std::nullopt, "DEV-7", "CUST-1",
         "/isenrolled?id=CUST-1&v=VEND-1&a=validate"},
        {"value with query characters", std::nullopt, std::nullopt, "R&D #2",
         "/isenrolled?id=R%26D%20%232&v=VEND-1&a=validate"},
    };
    makeService();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storeIdentity(server_.serverPath(), c.customer);
        preferences().remove("deviceId");
        if (c.deviceId) {
            storeEnciphered("deviceId", *c.deviceId);
        }
        service_->setEnrollmentType(c.enrollmentType);
        const auto before = server_.requestCount("/isenrolled");
        server_.enqueueReply("/isenrolled", Reply::with(200, R"({"Result": true})"));
        ASSERT_TRUE(checkStatus());
        const auto requests = server_.requests("/isenrolled");
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().method, "GET");
        EXPECT_EQ(requests.back().target, c.expectedTarget);
    }
}

TEST_F(EnrollmentStatusTest, OutcomesFollowTheReplyAndTheProfile) {
    struct Case {
        const char* name;
        std::optional<Reply> reply;  // none: connection refused
        bool profileInstalled;
        std::optional<bool> completion;
        std::optional<std::string> cleanupReason;
        std::optional<std::string> logged;
    };
    const std::string confirming = R"({"Result": true, "DeviceId": "12345678"})";
    const std::vector<Case> cases = {
        {"text Result", Reply::with(200, R"({"Result": "true"})"), true, false,
         "MDM profile missing or removed", std::nullopt},
        {"Result false", Reply::with(200, R"({"Result": false})"), true, false,
         "MDM profile missing or removed", std::nullopt},
        {"JSON array with profile", Reply::with(200, "[true]"), true, std::nullopt, std::nullopt,
         "Failed to parse JSON response"},
        {"not JSON without profile", Reply::with(200, "<html>"), false, false, "", std::nullopt},
        {"server error with profile", Reply::with(500, R"({"Result": false})"), true, std::nullopt,
         std::nullopt, std::nullopt},
        {"server error without profile", Reply::with(500, R"({"Result": true})"), false, false, "",
         std::nullopt},
        {"refused with profile", std::nullopt, true, std::nullopt, std::nullopt, std::nullopt},
        {"refused without profile", std::nullopt, false, false, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls_.clear();
        makeService();
        storeIdentity(c.reply ? server_.serverPath() : "http://127.0.0.1:1");
        if (c.reply) {
            server_.enqueueReply("/isenrolled", *c.reply);
        }
        setProfileInstalled(c.profileInstalled);
        const auto linesBefore = log_->entries().size();

        const auto outcome = checkStatus();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(*outcome, c.completion);
        std::vector<std::string> cleanupLines;
        const auto entries = log_->entries();
        for (auto i = linesBefore; i < entries.size(); ++i) {
            if (entries[i].message.starts_with("Calling do afterunenrollment")) {
                cleanupLines.push_back(entries[i].message);
            }
        }
        if (c.cleanupReason) {
            EXPECT_EQ(cleanupLines, std::vector<std::string>{cleanupLine(*c.cleanupReason)});
            EXPECT_EQ(calls_.count("stopHMAC"), 1u);
        } else {
            EXPECT_TRUE(cleanupLines.empty());
            EXPECT_EQ(calls_.count("stopHMAC"), 0u);
        }
        EXPECT_EQ(calls_.count("startHMAC"), 0u);
        if (c.logged) {
            EXPECT_TRUE(log_->has(LogLevel::INFO, *c.logged));
        }
    }
}

TEST_F(EnrollmentStatusTest, ConfirmingReplyStartsTheServicesAndKeepsTheDeviceIdReadable) {
    makeService();
    storeIdentity(server_.serverPath());
    server_.enqueueReply("/isenrolled",
                         Reply::with(200, R"({"Result": true, "DeviceId": "12345678"})"));
    const auto outcome = checkStatus();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, std::optional<bool>(true));
    ASSERT_TRUE(
        testing::pumpMainUntil([&] { return calls_.count("REFRESH_ServiceAccountStatus") == 1; }));
    EXPECT_EQ(calls_.calls(), kEnrollmentServices);
    EXPECT_FALSE(cleanedUp());
    // Stored enciphered, so the getter gives it back instead of an empty text.
    EXPECT_EQ(Utility::getValue(EncryptedSettingKey::deviceId), "12345678");
    EXPECT_NE(preferences().string("deviceId"), std::optional<std::string>("12345678"));
    ASSERT_TRUE(readSettingsPlist());
    EXPECT_TRUE(readSettingsPlist()->contains("deviceId"));

    // Queues that already run are not started again.
    calls_.clear();
    neighbours_->jobManagerRunning = true;
    neighbours_->jobAckManagerRunning = true;
    server_.enqueueReply("/isenrolled", Reply::with(200, R"({"Result": true})"));
    ASSERT_TRUE(checkStatus());
    ASSERT_TRUE(
        testing::pumpMainUntil([&] { return calls_.count("REFRESH_ServiceAccountStatus") == 1; }));
    EXPECT_EQ(calls_.calls(),
              (std::vector<std::string>{"startHMAC", "startPollingAfterDelay", "startScriptRunner",
                                        "REFRESH_ServiceAccountStatus"}));
}

TEST_F(EnrollmentStatusTest, ConfirmingReplyWithoutTheProfileStoresTheIdAndCleansUp) {
    makeService();
    storeIdentity(server_.serverPath());
    setProfileInstalled(false);
    server_.enqueueReply("/isenrolled",
                         Reply::with(200, R"({"Result": true, "DeviceId": "12345678"})"));
    const auto outcome = checkStatus();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, std::optional<bool>(false));
    EXPECT_TRUE(log_->has(LogLevel::INFO, cleanupLine("MDM profile missing or removed")));
    EXPECT_EQ(calls_.count("startHMAC"), 0u);
    // The clean-up removes the device ID again (it ran after the reply was stored).
    EXPECT_FALSE(preferences().object("deviceId"));
}

TEST_F(EnrollmentStatusTest, UnusableIdentifiersCleanUpWithoutAsking) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"custemerID", "Customer ID / server path / vendorId missing"},
        {"vendorID", "Customer ID / server path / vendorId missing"},
        {"ServerPath", "Invalid enrollment URL"},
    };
    for (const auto& [key, reason] : cases) {
        SCOPED_TRACE(key);
        makeService();
        storeIdentity(server_.serverPath());
        if (key == "ServerPath") {
            storeEnciphered("ServerPath", "mdm.example.test");
        } else {
            preferences().remove(key);
        }
        const auto before = log_->entries().size();
        const auto outcome = checkStatus();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(*outcome, std::optional<bool>(false));
        EXPECT_TRUE(log_->has(LogLevel::INFO, cleanupLine(reason)));
        EXPECT_TRUE(log_->has(LogLevel::ERROR, "Utility enrolledStatus retruned notenrolled (0)"));
        EXPECT_EQ(server_.requestCount("/isenrolled"), 0u);

        // A second check in the same run only meets the once-guard.
        ASSERT_TRUE(checkStatus());
        const auto entries = log_->entries();
        EXPECT_TRUE(std::any_of(entries.begin() + static_cast<std::ptrdiff_t>(before),
                                entries.end(), [](const LogEntry& entry) {
                                    return entry.level == LogLevel::WARN &&
                                           entry.message == "ignoring call as already unenrolled";
                                }));
    }
}

TEST_F(EnrollmentStatusTest, ManagedConfigurationEnrollsOnceWithTextModeZero) {
    makeService();
    const PlistDictionary vornConfig = {{"EnrollmentMode", "0"},
                                        {"DeviceId", "DEV-42"},
                                        {"CustomerId", "CUST-9"},
                                        {"CorvaneUrl", "https://mdm.example.test"}};
    writeManaged({{"VORNConfig", vornConfig}});
    service_->setIsDeviceTokenSendToServer(true);
    service_->enrollFromManagedConfiguration();

    EXPECT_EQ(service_->enrollmentType(), std::optional<int>(0));
    EXPECT_FALSE(service_->isDeviceTokenSendToServer());
    const std::map<std::string, std::string> expected = {{"custemerID", "CUST-9"},
                                                         {"ServerPath", "https://mdm.example.test"},
                                                         {"vendorID", std::string(kSerial)},
                                                         {"deviceId", "DEV-42"}};
    const auto plist = readSettingsPlist();
    ASSERT_TRUE(plist);
    for (const auto& [key, value] : expected) {
        SCOPED_TRACE(key);
        EXPECT_EQ(decipheredPreference(key), value);
        ASSERT_TRUE(plist->contains(key));
        EXPECT_EQ(plist->at(key), *preferences().object(key));
    }

    // A second call leaves everything as the first one stored it.
    writeManaged({{"VORNConfig", PlistDictionary{{"EnrollmentMode", "0"},
                                                 {"DeviceId", "DEV-OTHER"},
                                                 {"CustomerId", "CUST-OTHER"},
                                                 {"CorvaneUrl", "https://other.test"}}}});
    service_->enrollFromManagedConfiguration();
    EXPECT_EQ(decipheredPreference("custemerID"), "CUST-9");
}

TEST_F(EnrollmentStatusTest, ManagedConfigurationWithAnotherModeStoresNothing) {
    const std::vector<std::pair<const char*, PlistValue>> modes = {{"number 0", PlistValue(0)},
                                                                   {"text 1", PlistValue("1")}};
    for (const auto& [name, mode] : modes) {
        SCOPED_TRACE(name);
        makeService();
        writeManaged({{"VORNConfig", PlistDictionary{{"EnrollmentMode", mode},
                                                     {"DeviceId", "DEV-42"},
                                                     {"CustomerId", "CUST-9"},
                                                     {"CorvaneUrl", "https://mdm.example.test"}}}});
        service_->enrollFromManagedConfiguration();
        EXPECT_EQ(service_->enrollmentType(), std::nullopt);
        EXPECT_FALSE(preferences().object("custemerID"));
        EXPECT_FALSE(preferences().object("deviceId"));
    }
}

}  // namespace
}  // namespace corvane
