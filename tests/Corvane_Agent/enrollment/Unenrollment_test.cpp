#include <gtest/gtest.h>

#include <future>

#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/core/UserDefaultsUtil.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/helper_client/KeychainUtil.h"
#include "Corvane_Agent/server/HMACService.h"
#include "Corvane_Agent/server/MDMService.h"
#include "Corvane_Agent/server/UuidSource.h"
#include "tests/Corvane_Agent/enrollment/EnrollmentTestSupport.h"
#include "tests/Corvane_Agent/server/ServerTestSupport.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::CallWaiter;
using testing::FakeManagementServer;
using Reply = FakeManagementServer::Reply;

const std::vector<std::string> kJitKeys = {"IsJITAccesHidden", "NumberOfAllowedJITRequests",
                                           "AllowJitRequests", "EnabledOnMiscSettingOnServer"};
const std::vector<std::string> kChecksumKeys = {
    "ManagedConfigurationCheckSum", "DeviceAndGroupNameCheckSum", "VornSettingsCheckSum"};
const std::vector<std::string> kComplianceKeys = {
    "ComplianceCheckSum", "IsHardwareComplianceIsEnabled", "HardwareComplianceArray",
    "IsUptimeComplianceIsEnabled"};
const std::vector<std::string> kDelayedStops = {"stopJobManager", "stopAckManager"};

class UnenrollmentTest : public testing::EnrollmentTest {
  protected:
    void fillEnrolledState() {
        for (const auto& key : kChecksumKeys) {
            preferences().set(key, PlistValue("abc"));
        }
        for (const auto& key : kJitKeys) {
            UserDefaultsUtil::set(std::string("true"), key);
        }
        storeEnciphered("EnrollmentType", "0");
        storeEnciphered("deviceId", "DEV-9");
        preferences().set("GroupName", PlistValue("Sales"));
        preferences().set("ComplianceCheckSum", PlistValue("c"));
        preferences().set("IsHardwareComplianceIsEnabled", PlistValue("true"));
        preferences().set("HardwareComplianceArray",
                          PlistValue(PlistArray{PlistValue("RAM"), PlistValue("CPU")}));
        preferences().set("IsUptimeComplianceIsEnabled", PlistValue("true"));
        UserDefaultsUtil::set(std::string("true"), "BlockUSBEnabled");
        preferences().set("isRecoveryKeyVisible", PlistValue("true"));
        preferences().set("RecoveryKeyValue", PlistValue("ABCD-EFGH"));
        bed_.root.writeFile(filesFolder() / "download.bin", "x");
        bed_.root.writeFile(dataFolderRelative() / "wallpapers/wall.jpg", "jpg");
    }
    static std::filesystem::path dataFolderRelative() {
        return "Library/Application Support/CorvaneVornMac";
    }
    std::filesystem::path filesFolder() const { return dataFolderRelative() / "Files"; }

    bool present(const std::string& key) const { return preferences().object(key).has_value(); }
    std::optional<std::string> text(const std::string& key) const {
        return preferences().string(key);
    }

    template <store::Entity E>
    std::size_t rowCount() {
        std::promise<std::size_t> count;
        auto future = count.get_future();
        database_->performBackgroundTask([&](store::Context& context) {
            auto rows =
                fetchEntities<E>(std::nullopt, std::nullopt, std::nullopt, std::nullopt, context);
            count.set_value(rows ? rows->size() : 0);
        });
        return future.get();
    }
    void insertRows() {
        std::promise<bool> done;
        database_->performBackgroundTask(
            [&](store::Context& context) {
                JITJobTable jit;
                jit.jitId = "JIT-1";
                context.insert(jit);
                CustomPropertiesTable property;
                property.key = "owner";
                context.insert(property);
                StaticJobTable job;
                job.jobID = "JOB-1";
                context.insert(job);
            },
            [&](bool ok) { done.set_value(ok); });
        ASSERT_TRUE(done.get_future().get());
    }
    std::string keychainValue() {
        CallWaiter<Result<std::string>> waiter;
        KeychainUtil::readString("CorvaneVornGeneric", "fileVaultOverrideStaus", true,
                                 waiter.completion(), bed_.remote);
        const auto value = waiter.wait();
        return value && value->ok() ? value->value() : "<failed>";
    }
};

TEST_F(UnenrollmentTest, CleanUpRunsEveryStepInOrderOnce) {
    writeManaged({{"VORNConfig", PlistDictionary{{"EnableMACJIT", "true"}}}});
    auto& service = makeService(&bed_.remote);
    service.setIsEnrolled(EnrollmentService::kEnrolled);
    service.setEnrollmentType(0);
    service.setGroupNameString("Sales");
    fillEnrolledState();
    insertRows();
    {
        CallWaiter<Result<bool>> stored;
        KeychainUtil::storeString("CorvaneVornGeneric", "fileVaultOverrideStaus", "true", true,
                                  stored.completion(), bed_.remote);
        const auto result = stored.wait();
        ASSERT_TRUE(result && result->ok());
    }
    ASSERT_EQ(keychainValue(), "true");

    // What each neighbour sees when it is called shows which steps ran before it.
    neighbours_->onCall = [&](const std::string& call) {
        SCOPED_TRACE(call);
        if (call == "stopLongPoll" || call == "stopLongPollTimer") {
            // The long poll's requests name the device: it stops while the ID is there.
            EXPECT_TRUE(present("deviceId"));
        } else if (call == "stopHMAC") {
            for (const auto& key : kChecksumKeys) {
                EXPECT_EQ(text(key), "");
            }
            EXPECT_TRUE(present("IsJITAccesHidden"));
        } else if (call == "cleanMailboxMessagesInTask") {
            EXPECT_FALSE(present("IsJITAccesHidden"));
            EXPECT_FALSE(present("deviceId"));
            EXPECT_FALSE(present("EnrollmentType"));
            EXPECT_EQ(service.enrollmentType(), std::nullopt);
            EXPECT_TRUE(present("GroupName"));
        } else if (call == "clearAADConfiguration") {
            EXPECT_FALSE(present("GroupName"));
            EXPECT_EQ(service.groupNameString(), "");
            EXPECT_FALSE(std::filesystem::exists(bed_.root.path() / filesFolder()));
            for (const auto& key : kComplianceKeys) {
                EXPECT_FALSE(present(key)) << key;
            }
            EXPECT_EQ(text("BlockUSBEnabled"), "true");
        } else if (call == "setRevealed(false)") {
            EXPECT_EQ(text("BlockUSBEnabled"), "false");
            EXPECT_EQ(text("isRecoveryKeyVisible"), "true");
        } else if (call == "deleteServiceAccount") {
            EXPECT_EQ(text("isRecoveryKeyVisible"), "false");
            EXPECT_FALSE(present("RecoveryKeyValue"));
            EXPECT_FALSE(std::filesystem::exists(bed_.root.path() / dataFolderRelative() /
                                                 "wallpapers/wall.jpg"));
        }
    };
    service.doAfterUnenrollment("MDM profile missing or removed");
    neighbours_->onCall = nullptr;

    EXPECT_EQ(calls_.calls(),
              (std::vector<std::string>{
                  "stopLongPoll", "stopLongPollTimer", "stopHMAC", "endAllJITSessions",
                  "handleCorvaneJITTab", "cleanMailboxMessagesInTask", "stopScriptRunner",
                  "clearAADConfiguration", "setRevealed(false)", "deleteServiceAccount",
                  "invalidatePromptTimer", "removeOSLoginConfig", "setUpForUnEnrolledState"}));
    EXPECT_TRUE(log_->has(LogLevel::INFO,
                          "Calling do afterunenrollment with reason 'MDM profile missing or "
                          "removed'"));
    // The enrollment profile left the machine's record; the other profile stayed.
    EXPECT_EQ(profiles::ProfileStore().computerLevelListing().value(),
              "_computerlevel[1] attribute: profileIdentifier: com.example.wifi\n"
              "There are 1 configuration profiles installed\n");

    const auto plist = readSettingsPlist();
    ASSERT_TRUE(plist);
    for (const auto& key : kJitKeys) {
        EXPECT_FALSE(plist->contains(key)) << key;
    }
    ASSERT_TRUE(plist->contains("BlockUSBEnabled"));
    EXPECT_EQ(EncryptionManager::shared().decryptFromBase64(
                  *plist->at("BlockUSBEnabled").getIf<std::string>()),
              "false");

    // The started, unawaited steps: the custom properties emptied (the job table kept; the
    // just-in-time table is the just-in-time service's to empty) and the keychain item removed
    // through the helper tool.
    EXPECT_TRUE(testing::pumpMainUntil([&] { return rowCount<CustomPropertiesTable>() == 0; }));
    EXPECT_EQ(rowCount<StaticJobTable>(), 1u);
    EXPECT_EQ(rowCount<JITJobTable>(), 1u);
    EXPECT_TRUE(testing::waitUntil([&] { return keychainValue().empty(); }));

    // A repeated call changes nothing more.
    service.doAfterUnenrollment("");
    EXPECT_TRUE(log_->has(LogLevel::WARN, "ignoring call as already unenrolled"));
    EXPECT_EQ(calls_.count("stopHMAC"), 1u);

    // The job queues run on for two seconds.
    clock_.advance(1900ms);
    testing::pumpMainUntilIdle();
    EXPECT_EQ(calls_.count("stopJobManager"), 0u);
    clock_.advance(100ms);
    ASSERT_TRUE(testing::pumpMainUntil([&] { return calls_.count("stopAckManager") == 1; }));
    const auto calls = calls_.calls();
    EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()), kDelayedStops);
    EXPECT_EQ(calls_.count("stopLongPoll"), 1u);
}

TEST_F(UnenrollmentTest, ChecksumsStayWithoutManagedConfigurationAndConfirmationRearms) {
    auto& service = makeService();
    for (const auto& key : kChecksumKeys) {
        preferences().set(key, PlistValue("abc"));
    }
    service.doAfterUnenrollment("first");
    for (const auto& key : kChecksumKeys) {
        EXPECT_EQ(text(key), "abc") << key;
    }
    EXPECT_TRUE(service.isAlreadyUnenrolled());

    service.startEnrollmentServices(nlohmann::json::object());
    EXPECT_FALSE(service.isAlreadyUnenrolled());
    service.doAfterUnenrollment("second");
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Calling do afterunenrollment with reason 'second'"));
    EXPECT_EQ(calls_.count("stopHMAC"), 2u);
}

class DeregistrationTest : public UnenrollmentTest {
  protected:
    DeregistrationTest()
        : keychain_(std::make_shared<testing::FakeKeychain>()),
          hmac_(
              keychain_,
              [](const std::string&, const std::string&, HMACService::HandshakeCompletion done) {
                  done(Error{"test", 0, "no handshake in this test"});
              },
              clock_),
          mdm_(
              hmac_, http::Session::shared(),
              [](EncryptedSettingKey key) { return Utility::getValue(key); },
              UuidSource::random()) {
        post_ = [this](const std::string& endpoint, const std::string& body,
                       const std::string& source,
                       std::function<void(Result<std::string>)> completion) {
            posts_ += 1;
            mdm_.post(endpoint, body, source, std::move(completion));
        };
        storeIdentity(server_.serverPath());
        storeEnciphered("deviceId", "DEV-9");
        preferences().set("GroupName", PlistValue("Sales"));
        preferences().set("DeviceName", PlistValue("Mac-1"));
        makeService();
        service_->setGroupNameString("Sales");
        service_->setDeviceNameString("Mac-1");
    }

    std::shared_ptr<testing::FakeKeychain> keychain_;
    HMACService hmac_;
    MDMService mdm_;
    std::atomic<int> posts_{0};
};

TEST_F(DeregistrationTest, ConfirmedDeregistrationClearsTheNames) {
    server_.enqueueReply(FakeManagementServer::kDeviceServicesPath,
                         Reply::with(200, "<Response><Result>True</Result></Response>"));
    service_->unernrollDeviceFromServer();
    ASSERT_TRUE(testing::pumpMainUntil([&] { return calls_.count("refresh") == 1; }));

    const auto requests = server_.requests(FakeManagementServer::kDeviceServicesPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].plainBody,
              "<?xml version='1.0' standalone='yes' ?><Request><MsgType>Job</MsgType>"
              "<SubMsgType>DeregisterVorn</SubMsgType><DeviceID>DEV-9</DeviceID></Request>");
    EXPECT_EQ(calls_.calls(),
              (std::vector<std::string>{"showOrHideUnenrollmentInSettingTab", "refresh"}));
    EXPECT_EQ(service_->deviceNameString(), "");
    EXPECT_EQ(service_->groupNameString(), "");
    EXPECT_FALSE(present("GroupName"));
    EXPECT_FALSE(present("DeviceName"));
    // Deregistration alone does not run the local clean-up.
    EXPECT_FALSE(service_->isAlreadyUnenrolled());
}

TEST_F(DeregistrationTest, OtherRepliesAndFailuresChangeNothing) {
    const std::vector<std::pair<const char*, Reply>> replies = {
        {"lower-case result", Reply::with(200, "<Response><Result>true</Result></Response>")},
        {"dropped connection", Reply::dropped()},
    };
    for (const auto& [name, reply] : replies) {
        SCOPED_TRACE(name);
        const auto before = log_->entries().size();
        server_.enqueueReply(FakeManagementServer::kDeviceServicesPath, reply);
        service_->unernrollDeviceFromServer();
        ASSERT_TRUE(testing::pumpMainUntil([&] {
            const auto entries = log_->entries();
            for (auto i = before; i < entries.size(); ++i) {
                if (entries[i].message.starts_with("Unenrolling Ack: ") ||
                    entries[i].message.starts_with("Unenrolling had an error: ")) {
                    return true;
                }
            }
            return false;
        }));
        testing::pumpMainUntilIdle();
        EXPECT_EQ(service_->deviceNameString(), "Mac-1");
        EXPECT_TRUE(present("GroupName"));
        EXPECT_EQ(calls_.count("refresh"), 0u);
    }
}

TEST_F(DeregistrationTest, NothingIsSentWithoutADeviceId) {
    preferences().remove("deviceId");
    service_->unernrollDeviceFromServer();
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "Failed to retrieve serverPath or deviceId"));
    EXPECT_EQ(posts_.load(), 0);
}

}  // namespace
}  // namespace corvane
