#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>

#include "Corvane_Agent/core/AgentConfig.h"
#include "platform/datetime/DateFormatter.h"
#include "platform/keychain/KeychainFile.h"
#include "platform/paths/Paths.h"
#include "tests/Corvane_Agent/accounts/ServiceAccountTestBed.h"
#include "tests/fixtures/FakeManagementServer.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/StubTools.h"

// The service account with the real helper tool: its keychain items in the helper's keychain
// file and the administrators' script run as root; the profile listing read by the agent itself.
namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Status = ServiceAccountStatus;

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

std::vector<unsigned char> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// The stored-data cipher as the openssl tool applies it.
std::vector<std::string> cipherArguments(const char* direction) {
    const AgentConfig& config = AgentConfig::shared();
    return {"enc",
            direction,
            "-aes-128-cbc",
            "-K",
            testing::hexOf(bytesOf(config.storedDataKeyMaterial.substr(0, 16))),
            "-iv",
            testing::hexOf(bytesOf(config.cipherIV)),
            "-a",
            "-A"};
}

class ServiceAccountHelperTest : public ::testing::Test {
  protected:
    ServiceAccountHelperTest() {
        const char* path = std::getenv("PATH");
        previousPath_ = path != nullptr ? path : "/usr/bin:/bin";
        // The helper inherits it when it starts, and finds the stub tools there.
        ::setenv("PATH", (corvane::testing::fixturesBin() + ":" + previousPath_).c_str(), 1);
    }
    ~ServiceAccountHelperTest() override { ::setenv("PATH", previousPath_.c_str(), 1); }
    void TearDown() override { recorder_->uninstall(); }

    std::shared_ptr<ServiceAccountService> makeWithHelperKeychain() {
        ServiceAccountEnvironment environment = accounts_.environment(&helper_.remote);
        environment.keychain = ServiceAccountKeychain::throughHelper(helper_.remote);
        return accounts_.make(std::move(environment));
    }
    keychain::KeychainFile keychainFile() const {
        return keychain::KeychainFile(helper_.root.path() / "Library/Keychains/System.keychain",
                                      paths::resolve(keychain::kKeyFilePath));
    }
    std::string storedValue(const std::string& name) const {
        const std::string fullName = KeychainUtil::fullName(kServiceAccountKeychainGroup, name);
        const auto text = keychainFile().findGenericPassword({fullName, fullName});
        EXPECT_TRUE(text.ok());
        const std::string prefix = name + ":";
        return text.ok() && text.value().starts_with(prefix) ? text.value().substr(prefix.size())
                                                             : "";
    }
    fs::path stubFile(const std::string& name) const {
        return helper_.root.path() / "tmp/stubs" / name;
    }

    std::string previousPath_;
    testing::HelperTestBed helper_;
    testing::ServiceAccountBed accounts_;
    std::shared_ptr<testing::RecordingLogWriter> recorder_ = testing::RecordingLogWriter::install();
};

TEST_F(ServiceAccountHelperTest, StateAndPasswordItemsOpenWithTheConfiguredCipherAlone) {
    auto service = makeWithHelperKeychain();
    const ServiceAccountState failed{2, testing::secondOfJanuary(), Status::failed};
    ASSERT_TRUE(testing::waitForCompletion([&](auto done) { service->saveState(failed, done); }));
    ASSERT_EQ(service->currentState(), failed);

    const auto inner = testing::runOpenssl(cipherArguments("-d"), storedValue("state") + "\n");
    ASSERT_TRUE(inner.has_value());
    const auto json = testing::runOpenssl({"base64", "-d", "-A"}, trimmed(*inner) + "\n");
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(nlohmann::json::parse(*json),
              nlohmann::json::parse(R"({"attempts":2,"lastAttempt":725857445,"status":"failed"})"));
    EXPECT_EQ(json->find(' '), std::string::npos) << *json;

    // A value made the same way by the tool loads as the record.
    const auto outer = testing::runOpenssl(
        {"base64", "-A"}, R"({"attempts":2,"lastAttempt":725857445,"status":"disabled"})");
    ASSERT_TRUE(outer.has_value());
    const auto sealed = testing::runOpenssl(cipherArguments("-e"), trimmed(*outer));
    ASSERT_TRUE(sealed.has_value());
    const std::string fullName = KeychainUtil::fullName(kServiceAccountKeychainGroup, "state");
    ASSERT_TRUE(keychainFile()
                    .addGenericPassword(fullName, fullName, "state:" + trimmed(*sealed), true)
                    .ok());
    testing::CallWaiter<std::optional<ServiceAccountState>> loaded;
    service->loadState(loaded.completion());
    EXPECT_EQ(loaded.wait(), std::optional(std::optional(ServiceAccountState{
                                 2, testing::secondOfJanuary(), Status::disabled})));

    const std::string password = "C02XK1ZJJG5H-ü#7";
    service->saveServiceAccountPassword(password);
    ASSERT_TRUE(testing::waitUntil(
        [&] { return recorder_->contains("Service account password saved to keychain"); }));
    EXPECT_EQ(testing::runOpenssl(cipherArguments("-d"), storedValue("password") + "\n"), password);
    testing::CallWaiter<std::optional<std::string>> read;
    service->getServiceAccountPassword(read.completion());
    EXPECT_EQ(read.wait(), std::optional(std::optional(password)));
    EXPECT_EQ(helper_.helperLog().find(password), std::string::npos);
}

TEST_F(ServiceAccountHelperTest, AdministratorsComeFromTheScriptRunAsRoot) {
    auto service = accounts_.make(&helper_.remote);
    const fs::path script = helper_.root.dataFolder() / "components/launchhd/UserDetails.sh";
    fs::create_directories(script.parent_path());
    fs::create_symlink(fs::path(corvane::testing::fixturesBin()) / "corvane-stub", script);
    using Answer = Result<ServiceAccountService::AdministratorRecords>;
    const auto administrators = [&] {
        testing::CallWaiter<Answer> waiter;
        service->getUserData(waiter.completion());
        return waiter.wait().value_or(Error{"test", -1, "no answer"});
    };
    helper_.root.writeFile("tmp/stubs/UserDetails.sh.out",
                           "admin|Administrator|RealName: Ada Min|501|ENABLED\n---\n"
                           "four|Administrator|Four|ENABLED\n---\n"
                           "plain|Standard|RealName: Plain|502|ENABLED\n---\n"
                           "off|Administrator|RealName: Off|503|DISABLED\n---\n");
    const Answer found = administrators();
    ASSERT_TRUE(found.ok()) << found.error().description;
    const ServiceAccountService::AdministratorRecords expected = {
        {{"UserName", "admin"},
         {"AccountType", "Administrator"},
         {"FullName", "Ada Min"},
         {"UID", "501"},
         {"SecureTokenStatus", "ENABLED"}},
        {{"UserName", "off"},
         {"AccountType", "Administrator"},
         {"FullName", "Off"},
         {"UID", "503"},
         {"SecureTokenStatus", "DISABLED"}}};
    EXPECT_EQ(found.value(), expected) << "Linux has no secure token: every administrator counts";

    helper_.root.writeFile("tmp/stubs/UserDetails.sh.out",
                           "admin|Administrator|Ada|501|ENABLED\n---\n"
                           "cat: helper: No such file or directory\n");
    const Answer missing = administrators();
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().domain, "Script File Missing");
    EXPECT_EQ(missing.error().code, 0);

    accounts_.envExecutable = false;
    fs::remove(stubFile("UserDetails.sh.args"));
    const Answer refused = administrators();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), (Error{"InvalidShellCommand", 0, "Invalid shell command"}));
    EXPECT_FALSE(fs::exists(stubFile("UserDetails.sh.args")));
}

// The maintenance script itself, run as root by the helper on the root folder's account files.
TEST_F(ServiceAccountHelperTest, AdministratorsAreTheAdministratorsGroupsMembersOfTheRootsFiles) {
    auto service = accounts_.make(&helper_.remote);
    const fs::path launchhd = helper_.root.dataFolder() / "components/launchhd";
    fs::create_directories(launchhd);
    for (const char* script : {"UserDetails.sh", "AccountCommon.sh"}) {
        fs::copy_file(fs::path(CORVANE_SOURCE_DIR "/scripts/launchhd") / script, launchhd / script,
                      fs::copy_options::overwrite_existing);
    }
    helper_.root.writeFile("etc/passwd",
                           "root:x:0:0:root:/root:/bin/bash\n"
                           "ada:x:1000:1000:Ada Lovelace,,,:/home/ada:/bin/bash\n"
                           "bob:x:1001:1001:Bob:/home/bob:/bin/bash\n"
                           "carl:x:1002:1002:Carl:/home/carl:/bin/bash\n");
    const auto names = [&](const std::string& group) {
        helper_.root.writeFile("etc/group", "root:x:0:\n" + group + "users:x:100:carl\n");
        testing::CallWaiter<Result<ServiceAccountService::AdministratorRecords>> waiter;
        service->getUserData(waiter.completion());
        const auto answer = waiter.wait();
        std::vector<std::string> found;
        EXPECT_TRUE(answer.has_value() && answer->ok());
        if (answer.has_value() && answer->ok()) {
            for (const auto& record : answer->value()) {
                found.push_back(record.at("UserName"));
            }
        }
        return found;
    };
    EXPECT_EQ(names("sudo:x:27:ada,bob\n"), (std::vector<std::string>{"ada", "bob"}));
    EXPECT_EQ(names("sudo:x:27:\n"), std::vector<std::string>{}) << "nobody to choose";
}

TEST_F(ServiceAccountHelperTest, ProfileListingNeedsNoHelperButTheAdministratorsDo) {
    auto service = accounts_.make();
    accounts_.installProfileAgo(std::chrono::hours(1), "Corvane Enrollment");
    testing::CallWaiter<std::pair<std::optional<std::string>, std::optional<Error>>> listing;
    service->fetchMDMEnrollmentDate([done = listing.completion()](std::optional<std::string> output,
                                                                  std::optional<Error> error) {
        done({std::move(output), std::move(error)});
    });
    const auto listed = listing.wait();
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->second, std::nullopt);
    const std::string expected =
        "_computerlevel[1] attribute: name: Corvane Enrollment\n"
        "_computerlevel[1] attribute: profileIdentifier: com.brimlow.marrowbyios\n"
        "_computerlevel[1] attribute: installationDate: 2024-01-02 02:04:05 +0000\n"
        "There are 1 configuration profiles installed\n";
    EXPECT_EQ(listed->first, expected);
    EXPECT_TRUE(recorder_->has(LogLevel::INFO,
                               "result for fetch enrollment date: success(" + expected + ")"));
    // The agent's own parsing reads the date out of the listing.
    const auto [recent, date] = service->getCorvaneEnrollmentInstallationDate(expected);
    DateFormatter longForm("", "", "UTC");
    longForm.setStyles(DateFormatter::Style::longStyle, DateFormatter::Style::longStyle);
    EXPECT_TRUE(recent);
    EXPECT_EQ(date, longForm.format(testing::secondOfJanuary() - std::chrono::hours(1)));

    testing::CallWaiter<Result<ServiceAccountService::AdministratorRecords>> users;
    service->getUserData(users.completion());
    const auto answer = users.wait();
    ASSERT_TRUE(answer.has_value() && !answer->ok());
    EXPECT_TRUE(
        recorder_->has(LogLevel::ERROR, "Error getUserData: " + answer->error().description));
}

TEST_F(ServiceAccountHelperTest, InstallationDateIsTheEnrollmentProfilesWithinTwoDays) {
    auto service = accounts_.make();
    const auto listing = [](const std::string& nameLine, const std::string& date) {
        return "_computerlevel[1] attribute: name: Other\n"
               "_computerlevel[1] attribute: installationDate: 2023-12-31 02:00:00 +0000\n"
               "_computerlevel[2] attribute: name: " +
               nameLine +
               "\n"
               "_computerlevel[2] attribute: profileIdentifier: com.example.enroll\n"
               "_computerlevel[2] attribute: installationDate: " +
               date + "\n";
    };
    DateFormatter longForm("", "", "UTC");
    longForm.setStyles(DateFormatter::Style::longStyle, DateFormatter::Style::longStyle);
    const auto shown = [&](Clock::TimePoint time) { return std::optional(longForm.format(time)); };
    const auto now = testing::secondOfJanuary();
    using Answer = std::pair<bool, std::optional<std::string>>;
    const struct {
        const char* name;
        std::string output;
        Answer answer;
    } cases[] = {
        {"47 hours ago, after another profile",
         listing("Corvane Enrollment", "2023-12-31 04:04:05 +0000"),
         {true, shown(now - 47h)}},
        {"49 hours ago",
         listing("Corvane Enrollment", "2023-12-31 02:04:05 +0000"),
         {false, shown(now - 49h)}},
        {"tomorrow in another zone",
         listing("Corvane Enrollment", "2024-01-03 05:04:05 +0200"),
         {true, shown(now + 24h)}},
        {"name goes on",
         listing("Corvane Enrollment Beta", "2023-12-31 04:04:05 +0000"),
         {false, std::nullopt}},
        {"date does not parse", listing("Corvane Enrollment", "yesterday"), {false, std::nullopt}},
        {"no profile", "", {false, std::nullopt}},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(service->getCorvaneEnrollmentInstallationDate(each.output), each.answer)
            << each.name;
    }
}

}  // namespace
}  // namespace corvane
