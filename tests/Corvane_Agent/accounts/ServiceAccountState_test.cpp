#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/Corvane_Agent/accounts/ServiceAccountTestBed.h"
#include "tests/support/MainLoop.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::openedState;
using testing::sealedState;
using testing::waitForCompletion;
using Status = ServiceAccountStatus;

class ServiceAccountStateTest : public ::testing::Test {
  protected:
    void TearDown() override {
        testing::pumpMainUntilIdle();
        recorder_->uninstall();
    }

    std::optional<ServiceAccountState> load(ServiceAccountService& service) {
        testing::CallWaiter<std::optional<ServiceAccountState>> waiter;
        service.loadState(waiter.completion());
        return waiter.wait().value_or(std::nullopt);
    }
    // Waits for the initialiser's three reads.
    std::shared_ptr<ServiceAccountService> makeSettled() {
        auto service = bed_.make();
        testing::CallWaiter<std::string> display;
        service->getServiceAcountStateForDisplay(display.completion());
        display.wait();
        return service;
    }

    testing::ServiceAccountBed bed_;
    std::shared_ptr<testing::RecordingLogWriter> recorder_ = testing::RecordingLogWriter::install();
};

TEST_F(ServiceAccountStateTest, StoredValuesThatDoNotOpenLoadAsNoStateWithTheirLine) {
    const ServiceAccountState failed{2, testing::secondOfJanuary(), Status::failed};
    const std::string json = stateJson(failed);
    EncryptionManager otherKey("another key material of sixteen+", "0123456789abcdef");
    const struct {
        const char* name;
        std::string stored;
        const char* line;
    } cases[] = {
        {"not Base64", "not base64!", "Failed to decode base64 string for service account state"},
        {"inner text not Base64",
         base64Encode(*EncryptionManager::shared().encrypt(std::string_view("{not base64}"))),
         "Failed to decode base64 string for service account state"},
        {"another key", base64Encode(*otherKey.encrypt(base64Encode(json))),
         "Failed to decrypt service account state"},
        {"no lastAttempt", sealedState(R"({"attempts":2,"status":"failed"})"),
         "Error decoding service account state: "},
        {"status enabled", sealedState(R"({"attempts":2,"lastAttempt":1,"status":"enabled"})"),
         "Error decoding service account state: "},
        {"no inner Base64", base64Encode(*EncryptionManager::shared().encrypt(json)),
         "Failed to decode base64 string for service account state"},
    };
    auto service = makeSettled();
    for (const auto& each : cases) {
        bed_.keychain->setItem(kServiceAccountStateItem, each.stored);
        EXPECT_EQ(load(*service), std::nullopt) << each.name;
        EXPECT_TRUE(recorder_->contains(each.line)) << each.name;
    }
    bed_.storeState(failed);
    EXPECT_EQ(load(*service), failed);

    bed_.keychain->readFails = true;
    EXPECT_EQ(load(*service), std::nullopt);
    EXPECT_TRUE(recorder_->has(LogLevel::INFO, "Failed to read from keychain: read refused"));
}

TEST_F(ServiceAccountStateTest, StatusTextsFollowEveryStatusAndNone) {
    const struct {
        std::optional<Status> status;
        const char* row;
        const char* word;
    } cases[] = {
        {Status::pending, "Tap to create Service Account", "0"},
        {Status::canceled, "Tap to create Service Account", "0"},
        {Status::failed, "Tap to create Service Account", "0"},
        {Status::successwithsecuretoken, "Service Account with Secure Token", "1"},
        {Status::disabled, "Disabled", "2"},
        {std::nullopt, "Tap to create Service Account", "0"},
    };
    for (const auto& each : cases) {
        const std::string name = each.status ? std::string(statusText(*each.status)) : "none";
        testing::ServiceAccountBed bed;
        if (each.status) {
            bed.storeState({1, testing::secondOfJanuary(), *each.status});
        }
        auto service = bed.make();
        testing::CallWaiter<std::string> row;
        testing::CallWaiter<std::string> word;
        service->getServiceAcountStateForDisplay(row.completion());
        service->getServiceAcountStateForSendToServer(word.completion());
        EXPECT_EQ(row.wait(), each.row) << name;
        EXPECT_EQ(word.wait(), each.word) << name;
        EXPECT_EQ(statusFromText(name), each.status) << name;
    }
    EXPECT_EQ(statusFromText("Disabled"), std::nullopt);
}

TEST_F(ServiceAccountStateTest, StoreSetsCacheTextsAndPostsOnceAndAFailedStoreChangesNothing) {
    auto service = makeSettled();
    const ServiceAccountState disabled{3, testing::secondOfJanuary(), Status::disabled};
    ASSERT_TRUE(waitForCompletion([&](auto done) { service->saveState(disabled, done); }));
    EXPECT_EQ(service->currentState(), disabled);
    EXPECT_EQ(service->serviceAccountStatusForDisplay(), "Disabled");
    EXPECT_EQ(service->serviceAccountStatusForDeviceInfo(), "2");
    EXPECT_EQ(bed_.posts, 1);
    EXPECT_EQ(bed_.storedState(), disabled);
    const auto json =
        nlohmann::json::parse(*openedState(*bed_.keychain->item(kServiceAccountStateItem)));
    EXPECT_EQ(json, nlohmann::json::parse(
                        R"({"attempts":3,"lastAttempt":725857445,"status":"disabled"})"));

    // Answered from the cache: the item is not read again, even though it changed.
    bed_.storeState({0, testing::secondOfJanuary(), Status::pending});
    const int reads = bed_.keychain->reads(kServiceAccountStateItem);
    testing::CallWaiter<std::string> row;
    service->getServiceAcountStateForDisplay(row.completion());
    EXPECT_EQ(row.wait(), "Disabled");
    EXPECT_EQ(bed_.keychain->reads(kServiceAccountStateItem), reads);
    EXPECT_TRUE(recorder_->has(LogLevel::INFO, "Serviceaccount status from cachedState: Disabled"));

    bed_.keychain->storeFails = true;
    testing::CallWaiter<bool> failed;
    service->saveState({1, testing::secondOfJanuary(), Status::successwithsecuretoken},
                       [done = failed.completion()] { done(true); });
    ASSERT_TRUE(failed.wait());
    testing::pumpMainUntilIdle();
    EXPECT_EQ(failed.completions(), 1);
    EXPECT_TRUE(recorder_->has(LogLevel::INFO, "Failed to save state to keychain: store refused"));
    EXPECT_EQ(service->currentState(), disabled);
    EXPECT_EQ(service->serviceAccountStatusForDisplay(), "Disabled");
    EXPECT_EQ(service->serviceAccountStatusForDeviceInfo(), "2");
    EXPECT_EQ(bed_.posts, 1);
}

TEST_F(ServiceAccountStateTest, UpdatesCountAttemptsAndStampTheClock) {
    auto service = makeSettled();
    ASSERT_TRUE(
        waitForCompletion([&](auto done) { service->updateState(true, Status::failed, done); }));
    EXPECT_EQ(bed_.storedState(),
              (ServiceAccountState{1, testing::secondOfJanuary(), Status::failed}));

    bed_.keychain->setItem(kServiceAccountStateItem, "");
    ASSERT_TRUE(
        waitForCompletion([&](auto done) { service->updateState(false, Status::failed, done); }));
    EXPECT_EQ(bed_.storedState()->attempts, 0);

    bed_.storeState({5, testing::secondOfJanuary(), Status::canceled});
    bed_.clock.advance(1h);
    ASSERT_TRUE(
        waitForCompletion([&](auto done) { service->updateState(true, Status::canceled, done); }));
    ASSERT_TRUE(
        waitForCompletion([&](auto done) { service->updateState(true, Status::failed, done); }));
    EXPECT_EQ(bed_.storedState(),
              (ServiceAccountState{7, testing::secondOfJanuary() + 1h, Status::failed}));
    bed_.clock.advance(1h);
    ASSERT_TRUE(waitForCompletion([&](auto done) {
        service->updateState(false, std::string("successwithsecuretoken"), done);
    }));
    EXPECT_EQ(bed_.storedState(), (ServiceAccountState{7, testing::secondOfJanuary() + 2h,
                                                       Status::successwithsecuretoken}));
    EXPECT_TRUE(recorder_->has(LogLevel::INFO,
                               "Updated service account attempt count to 7,\n status: "
                               "successwithsecuretoken & lastAttempt: 2024-01-02T04:04:05Z"));

    // A text that is no status stores nothing.
    ASSERT_TRUE(waitForCompletion(
        [&](auto done) { service->updateState(true, std::string("enabled"), done); }));
    EXPECT_EQ(bed_.storedState()->status, Status::successwithsecuretoken);

    ASSERT_TRUE(waitForCompletion([&](auto done) { service->resetState(done); }));
    EXPECT_EQ(bed_.storedState(),
              (ServiceAccountState{0, testing::secondOfJanuary() + 2h, Status::pending}));
    EXPECT_TRUE(recorder_->has(LogLevel::INFO,
                               "resetState service account with : attempts: 0, lastAttempt: "
                               "2024-01-02T05:04:05Z, status: pending"));
}

TEST_F(ServiceAccountStateTest, PasswordRoundTripsAndIsHandedOutOnlyWhenReady) {
    auto service = makeSettled();
    const std::string password = "C02XK1ZJJG5H-pässwörd";
    service->saveServiceAccountPassword(password);
    ASSERT_TRUE(testing::waitUntil(
        [&] { return recorder_->contains("Service account password saved to keychain"); }));
    const auto stored = bed_.keychain->item(kServiceAccountPasswordItem);
    ASSERT_TRUE(stored.has_value());
    const auto plain = EncryptionManager::shared().decrypt(*base64Decode(*stored));
    EXPECT_EQ(std::string(plain->begin(), plain->end()), password);
    testing::CallWaiter<std::optional<std::string>> read;
    service->getServiceAccountPassword(read.completion());
    EXPECT_EQ(read.wait(), std::optional(std::optional(password)));
    EXPECT_FALSE(recorder_->contains(password));

    using Ready = std::pair<bool, std::optional<std::string>>;
    const auto ready = [&] {
        testing::CallWaiter<Ready> waiter;
        service->getServiceAccountPasswordIfReady(
            [done = waiter.completion()](bool isReady, std::optional<std::string> secret) {
                done({isReady, std::move(secret)});
            });
        return waiter.wait().value_or(Ready{});
    };
    bed_.storeState({1, testing::secondOfJanuary(), Status::successwithsecuretoken});
    EXPECT_EQ(ready(), Ready(true, password));
    bed_.storeState({1, testing::secondOfJanuary(), Status::disabled});
    const int reads = bed_.keychain->reads(kServiceAccountPasswordItem);
    EXPECT_EQ(ready(), Ready(false, std::nullopt));
    EXPECT_EQ(bed_.keychain->reads(kServiceAccountPasswordItem), reads);

    service->saveServiceAccountPassword("");
    ASSERT_TRUE(testing::waitUntil(
        [&] { return bed_.keychain->item(kServiceAccountPasswordItem) != stored; }));
    EXPECT_FALSE(bed_.keychain->item(kServiceAccountPasswordItem)->empty());
    testing::CallWaiter<std::optional<std::string>> empty;
    service->getServiceAccountPassword(empty.completion());
    EXPECT_EQ(empty.wait(), std::optional<std::optional<std::string>>(std::in_place));
    EXPECT_TRUE(recorder_->has(LogLevel::INFO, "decrypted Service account password is empty"));
}

TEST_F(ServiceAccountStateTest, RemovingTheStateClearsCacheAndTextsBeforeTheKeychainAnswers) {
    bed_.storeState({1, testing::secondOfJanuary(), Status::successwithsecuretoken});
    auto service = makeSettled();
    ASSERT_TRUE(testing::waitUntil([&] {
        return service->serviceAccountStatusForDisplay() == "Service Account with Secure Token" &&
               service->serviceAccountStatusForDeviceInfo() == "1" && bed_.posts == 1;
    }));

    bed_.keychain->holdRemovals = true;
    service->removePasswordOrStateFromKeychain(false, true);
    EXPECT_EQ(service->currentState(), std::nullopt);
    EXPECT_EQ(service->serviceAccountStatusForDisplay(), "Tap to create Service Account");
    EXPECT_EQ(service->serviceAccountStatusForDeviceInfo(), "0");
    EXPECT_FALSE(recorder_->contains("Service account state removed from keychain"));
    bed_.keychain->releaseRemovals();
    EXPECT_TRUE(recorder_->has(LogLevel::INFO, "Service account state removed from keychain"));

    bed_.keychain->holdRemovals = false;
    service->removePasswordOrStateFromKeychain(true, false);
    EXPECT_TRUE(testing::waitUntil(
        [&] { return recorder_->contains("Service account password removed from keychain"); }));
    EXPECT_EQ(bed_.posts, 1);
}

TEST_F(ServiceAccountStateTest, InitialiserCachesAStoredStateAndStartsTheMonitorOnlyThen) {
    {
        auto service = makeSettled();
        testing::settle(service);
        EXPECT_EQ(service->currentState(), std::nullopt);
        EXPECT_EQ(service->lastStatus(), std::nullopt);
        EXPECT_EQ(bed_.posts, 0);
    }
    const ServiceAccountState stored{2, testing::secondOfJanuary(), Status::successwithsecuretoken};
    bed_.storeState(stored);
    auto service = bed_.make();
    // The monitor's first check is the initialiser's last step.
    ASSERT_TRUE(testing::waitUntil(
        [&] { return recorder_->has(LogLevel::INFO, "_corvaneserviceaccount user now exists."); }));
    EXPECT_EQ(service->lastStatus(), true);
    EXPECT_EQ(service->currentState(), stored);
    EXPECT_EQ(bed_.posts, 1);
    EXPECT_TRUE(
        recorder_->has(LogLevel::INFO,
                       "Service Account state currentstate loaded: attempts: 2, "
                       "lastAttempt: 2024-01-02T03:04:05Z, status: successwithsecuretoken"));
    ASSERT_TRUE(
        testing::waitUntil([&] { return service->serviceAccountStatusForDeviceInfo() == "1"; }));
}

}  // namespace
}  // namespace corvane
