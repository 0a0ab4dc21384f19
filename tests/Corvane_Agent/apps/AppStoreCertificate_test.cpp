#include "Corvane_Agent/apps/AppStoreCertificate.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/paths/Paths.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/TempRoot.h"
#include "tests/support/TestCertificates.h"

namespace corvane::testing {

namespace {

using namespace std::chrono_literals;

constexpr const char* kStoreCertificateName = "CorvaneAppStoreCertificate";

// An identity folder under a root of the test's own, a manual clock, stored IDs the test sets,
// and a recording of the renewal requests.
class AppStoreCertificateTest : public ::testing::Test {
  protected:
    AppStoreCertificateTest() {
        environment_.identities = [] {
            return keychain::copyAllIdentities(paths::resolve(keychain::kIdentitiesFolderPath));
        };
        environment_.customerId = [this] { return customerId; };
        environment_.deviceId = [this] { return deviceId; };
        environment_.clock = &clock;
        environment_.postDeviceService = [this](const std::string& body, auto completion) {
            requests.push_back(body);
            completion(reply);
        };
    }
    ~AppStoreCertificateTest() override { log->uninstall(); }

    // An identity file named `file` for `commonName` with `owner` as the owner text (none: no
    // such extension), expiring `left` after the clock's now.
    void addIdentity(const std::string& file, const std::string& commonName,
                     std::optional<std::string> owner, Clock::Duration left = 365 * 24h) {
        TestCertificateFields fields;
        fields.commonName = commonName;
        fields.notAfter = std::chrono::time_point_cast<std::chrono::seconds>(clock.now() + left);
        if (owner) {
            fields.extension = {{apps::AppStoreCertificate::kOwnerExtensionOid, *owner}};
        }
        root.writeFile(std::string("Library/Keychains/Identities/") + file,
                       makeTestCertificate(fields).identityPem());
    }
    void addStoreIdentity(const std::string& file, Clock::Duration left = 365 * 24h) {
        addIdentity(file, kStoreCertificateName, "__D1:C1", left);
    }
    apps::AppStoreCertificate& certificate() {
        if (!certificate_) {
            certificate_ = std::make_unique<apps::AppStoreCertificate>(environment_);
        }
        return *certificate_;
    }
    std::optional<std::string> matchedFile() {
        const auto credential = certificate().initalize();
        return credential ? std::optional<std::string>(credential->fileName) : std::nullopt;
    }

    TempRoot root;
    ManualClock clock;
    std::shared_ptr<RecordingLogWriter> log = RecordingLogWriter::install();
    std::string customerId = "C1";
    std::string deviceId = "__D1";
    std::vector<std::string> requests;
    Result<std::string> reply = std::string("<Response>ok</Response>");

  private:
    apps::AppStoreCertificateEnvironment environment_;
    std::unique_ptr<apps::AppStoreCertificate> certificate_;
};

TEST_F(AppStoreCertificateTest, FindsOnlyTheIdentityIssuedForThisDeviceAndCustomer) {
    struct Case {
        const char* name;
        const char* commonName;
        std::optional<std::string> owner;
        const char* storedDevice;
        bool found;
    };
    const std::vector<Case> cases = {
        {"owner text of the stored IDs", kStoreCertificateName, "__D1:C1", "__D1", true},
        {"the device part keeps its leading __", kStoreCertificateName, "__D1:C1", "D1", false},
        {"another device", kStoreCertificateName, "__D2:C1", "__D1", false},
        {"another customer", kStoreCertificateName, "__D1:C2", "__D1", false},
        {"a second __ ends the owner piece", kStoreCertificateName, "x__D1:C1__junk", "__D1", true},
        {"a third : ends the customer part", kStoreCertificateName, "__D1:C1:extra", "__D1", true},
        {"the name differs in case", "corvaneappstorecertificate", "__D1:C1", "__D1", false},
        {"owner text without __", kStoreCertificateName, "D1:C1", "__D1", false},
        {"owner text without :", kStoreCertificateName, "__D1C1", "__D1", false},
        {"no owner extension", kStoreCertificateName, std::nullopt, "__D1", false},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(root.path() / "Library/Keychains/Identities");
        addIdentity("a.pem", c.commonName, c.owner);
        deviceId = c.storedDevice;
        EXPECT_EQ(apps::AppStoreCertificate({[] {
                                                 return keychain::copyAllIdentities(paths::resolve(
                                                     keychain::kIdentitiesFolderPath));
                                             },
                                             [this] { return customerId; },
                                             [this] { return deviceId; },
                                             &clock,
                                             {}})
                          .initalize() != nullptr,
                  c.found)
            << c.name;
    }
}

TEST_F(AppStoreCertificateTest, SearchLogsWhatItSawAndKeepsTheLaterExpiry) {
    addIdentity("a.pem", "Other", "__D1:C1");
    addStoreIdentity("b.pem", 100 * 24h);
    addStoreIdentity("c.pem", 200 * 24h);
    addStoreIdentity("d.pem", 50 * 24h);
    EXPECT_EQ(matchedFile(), "c.pem");
    EXPECT_TRUE(log->has(LogLevel::INFO, "Certificate found: 4"));
    EXPECT_TRUE(log->has(LogLevel::INFO, "Certs: Other"));
    EXPECT_TRUE(log->has(LogLevel::INFO, "Certs: CorvaneAppStoreCertificate"));
    EXPECT_TRUE(log->has(LogLevel::INFO, "Certificate Found"));
    ASSERT_NE(certificate().cachedCredential(), nullptr);
    EXPECT_EQ(certificate().cachedCredential()->fileName, "c.pem");
}

TEST_F(AppStoreCertificateTest, OfEqualExpiriesTheFirstFileStays) {
    addStoreIdentity("z.pem", 100 * 24h);
    addStoreIdentity("m.pem", 100 * 24h);
    EXPECT_EQ(matchedFile(), "m.pem");
}

TEST_F(AppStoreCertificateTest, NoStoredIdsGiveNothingAndNoLine) {
    addStoreIdentity("a.pem");
    for (const auto& [customer, device] :
         std::vector<std::pair<std::string, std::string>>{{"", "__D1"}, {"C1", ""}}) {
        customerId = customer;
        deviceId = device;
        EXPECT_EQ(matchedFile(), std::nullopt);
    }
    EXPECT_FALSE(log->contains("Certs:"));
}

TEST_F(AppStoreCertificateTest, StoreStatesAreLoggedAndAFailedSearchKeepsTheCredential) {
    EXPECT_EQ(matchedFile(), std::nullopt);
    EXPECT_TRUE(log->has(LogLevel::ERROR, "Error: No certificates found"));

    addStoreIdentity("a.pem");
    EXPECT_EQ(matchedFile(), "a.pem");
    std::filesystem::remove(root.path() / "Library/Keychains/Identities/a.pem");
    // A certificate without its key, and one with a key of another certificate.
    const auto lone =
        makeTestCertificate({kStoreCertificateName, clock.now() + 900h,
                             std::pair<std::string, std::string>(
                                 apps::AppStoreCertificate::kOwnerExtensionOid, "__D1:C1")});
    const auto other = makeTestCertificate({"Other", clock.now() + 900h});
    root.writeFile("Library/Keychains/Identities/b.pem", lone.certificatePem);
    root.writeFile("Library/Keychains/Identities/c.pem", lone.certificatePem + other.keyPem);
    EXPECT_EQ(matchedFile(), std::nullopt);
    EXPECT_TRUE(log->has(LogLevel::INFO, "Certificate Not Found"));
    ASSERT_NE(certificate().cachedCredential(), nullptr);
    EXPECT_EQ(certificate().cachedCredential()->fileName, "a.pem");

    // A folder that cannot be read: its error number.
    std::filesystem::remove_all(root.path() / "Library/Keychains/Identities");
    root.writeFile("Library/Keychains/Identities", "not a folder");
    EXPECT_EQ(matchedFile(), std::nullopt);
    EXPECT_TRUE(log->has(LogLevel::ERROR, "Error: " + std::to_string(ENOTDIR)));
}

TEST_F(AppStoreCertificateTest, DailyStepAsksForRenewalWithinThirtyDays) {
    const std::string renewal =
        "<?xml version='1.0' standalone='yes' ?><Request><MsgType>RenewCertificate</MsgType>"
        "<RenewCorvaneAppStore>true</RenewCorvaneAppStore><DeviceID>__D1</DeviceID></Request>";
    struct Case {
        const char* name;
        Clock::Duration left;
        std::size_t requests;
        const char* line;
    };
    const auto days = [](double count) {
        return std::chrono::duration_cast<Clock::Duration>(
            std::chrono::duration<double>(count * 86400));
    };
    for (const auto& c : std::vector<Case>{
             {"29.9 days", days(29.9), 1, "WARNING: Certificate is expiring in less than 30 days!"},
             {"30.0 days", days(30), 0, "Certificate is valid for more than 30 days"},
             {"expired", -days(3), 1, "WARNING: Certificate is expiring in less than 30 days!"},
         }) {
        std::filesystem::remove_all(root.path() / "Library/Keychains/Identities");
        requests.clear();
        addStoreIdentity("a.pem", 365 * 24h);
        // The clock moves to `left` before the certificate's whole-second expiry.
        const auto identity =
            keychain::copyAllIdentities(paths::resolve(keychain::kIdentitiesFolderPath))
                .identities.at(0);
        clock.setNow(*identity.expires - c.left);
        certificate().dailyStep();
        EXPECT_EQ(requests.size(), c.requests) << c.name;
        if (c.requests > 0) {
            EXPECT_EQ(requests.front(), renewal) << c.name;
        }
        EXPECT_TRUE(log->has(LogLevel::INFO, c.line)) << c.name;
        clock.setNow(ManualClock::defaultStart());
    }
    EXPECT_TRUE(log->has(LogLevel::INFO, "Response renewal certificate : <Response>ok</Response>"));

    // Expired: asked for again every day.
    const auto expires =
        keychain::copyAllIdentities(paths::resolve(keychain::kIdentitiesFolderPath))
            .identities.at(0)
            .expires;
    clock.setNow(*expires + 24h);
    requests.clear();
    certificate().dailyStep();
    clock.advance(24h);
    certificate().dailyStep();
    EXPECT_EQ(requests.size(), 2u);
}

TEST_F(AppStoreCertificateTest, DailyStepOfTheLaterExpiryOfTwo) {
    clock.setNow(ManualClock::defaultStart());
    addStoreIdentity("a.pem", 10 * 24h);
    addStoreIdentity("b.pem", 40 * 24h);
    certificate().dailyStep();
    EXPECT_TRUE(requests.empty());
}

TEST_F(AppStoreCertificateTest, DailyStepFailures) {
    certificate().dailyStep();
    EXPECT_TRUE(log->has(LogLevel::INFO, "No matching CorvaneAppStoreCertificate found"));
    EXPECT_TRUE(requests.empty());

    deviceId = "";
    certificate().sendCertificateRenewalRequest();
    EXPECT_TRUE(log->has(LogLevel::INFO, "DeviceId not found while renewalCertificateRequest"));
    EXPECT_TRUE(requests.empty());

    deviceId = "__D1";
    reply = Error{"http", 7, "connection dropped"};
    certificate().sendCertificateRenewalRequest();
    EXPECT_TRUE(log->has(LogLevel::ERROR, "Error in renewal certificate : connection dropped"));
}

}  // namespace

}  // namespace corvane::testing
