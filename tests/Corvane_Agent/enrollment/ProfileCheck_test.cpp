#include "Corvane_Agent/enrollment/ProfileCheck.h"

#include <gtest/gtest.h>

#include "Corvane_Agent/enrollment/DmiSerialNumber.h"
#include "Corvane_Agent/enrollment/ProfileCommands.h"
#include "tests/platform/profiles/ProfileFixtures.h"
#include "tests/support/HostilePlists.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// The check and the command-line verbs over a real record in a throw-away root folder.
class ProfileCheckTest : public ::testing::Test {
  protected:
    ~ProfileCheckTest() override { log_->uninstall(); }

    fs::path record() const { return root_.path() / "var/log/profiledata.plist"; }
    void install(const std::string& identifier) {
        ASSERT_TRUE(testing::installProfile(store_, root_.path() / "in", identifier, "P").ok());
    }
    std::optional<ProfileCommandOutcome> command(std::vector<std::string> arguments,
                                                 uid_t user = 0) {
        return runProfileCommand(arguments, store_, user);
    }

    testing::TempRoot root_;
    profiles::ProfileStore store_;
    std::shared_ptr<testing::RecordingLogWriter> log_ = testing::RecordingLogWriter::install();
};

TEST_F(ProfileCheckTest, OnlyAReadableListingNamingTheProfileCountsAsInstalled) {
    EXPECT_FALSE(isEnrollmentProfileInstalled());
    install("com.example.wifi");
    EXPECT_FALSE(isEnrollmentProfileInstalled());
    install(std::string(kEnrollmentProfileIdentifier));
    EXPECT_TRUE(isEnrollmentProfileInstalled());
    EXPECT_FALSE(log_->contains("Installed profiles could not be read"));

    // A record that others may write is not believed, and the reason is logged.
    fs::permissions(record(), fs::perms::others_write, fs::perm_options::add);
    EXPECT_FALSE(isEnrollmentProfileInstalled());
    EXPECT_TRUE(log_->has(LogLevel::ERROR,
                          "Installed profiles could not be read: The profile "
                          "record " +
                              record().string() + " is writable by group or others"));
}

TEST_F(ProfileCheckTest, RemovalTakesOnlyTheEnrollmentProfileAndToleratesItsAbsence) {
    install("com.example.wifi");
    install(std::string(kEnrollmentProfileIdentifier));
    removeEnrollmentProfile(store_);
    EXPECT_FALSE(isEnrollmentProfileInstalled());
    EXPECT_EQ(store_.computerLevelListing().value(),
              "_computerlevel[1] attribute: profileIdentifier: com.example.wifi\n"
              "There are 1 configuration profiles installed\n");
    removeEnrollmentProfile(store_);
    EXPECT_FALSE(log_->contains("could not be removed"));
}

TEST_F(ProfileCheckTest, CommandLineVerbsChangeTheStoreAndReportErrors) {
    EXPECT_FALSE(command({}));
    EXPECT_FALSE(command({"--install-helper"}));
    EXPECT_FALSE(command({"corvane://open"}));

    const fs::path file = testing::writeProfile(root_.path() / "in/enroll.mobileconfig",
                                                std::string(kEnrollmentProfileIdentifier), "E");
    const auto installed = command({"--install-profile", file.string()});
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->status, 0) << installed->error;
    EXPECT_EQ(installed->output, "Installed profile com.brimlow.marrowbyios\n");
    const auto listed = command({"--list-profiles"});
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->status, 0);
    EXPECT_EQ(listed->output,
              "_computerlevel[1] attribute: profileIdentifier: com.brimlow.marrowbyios\n"
              "There are 1 configuration profiles installed\n");
    EXPECT_TRUE(isEnrollmentProfileInstalled());

    const struct {
        std::vector<std::string> arguments;
        uid_t user;
        int status;
        std::string error;
    } failures[] = {
        {{"--remove-profile", "com.example.none"},
         0,
         1,
         "The profile \"com.example.none\" is not installed\n"},
        {{"--install-profile", (root_.path() / "nothing").string()},
         0,
         1,
         "Cannot read the profile " + (root_.path() / "nothing").string() +
             ": No such file or directory\n"},
        {{"--install-profile"}, 0, 2, "Usage: --install-profile FILE\n"},
        {{"--list-profiles", "extra"}, 0, 2, "Usage: --list-profiles\n"},
        {{"--remove-profile", "com.brimlow.marrowbyios"},
         1000,
         1,
         "Configuration profiles can only be managed by root\n"},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.arguments.front());
        const auto outcome = command(c.arguments, c.user);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->status, c.status);
        EXPECT_EQ(outcome->output, "");
        EXPECT_EQ(outcome->error, c.error);
    }
    EXPECT_TRUE(isEnrollmentProfileInstalled());

    const auto removed = command({"--remove-profile", "com.brimlow.marrowbyios"});
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->status, 0);
    EXPECT_EQ(command({"--list-profiles"})->output,
              "There are no configuration profiles installed\n");
}

TEST_F(ProfileCheckTest, InstallVerbRefusesPlistsThatNestTooDeepOrExpandAndKeepsTheStore) {
    install(std::string(kEnrollmentProfileIdentifier));
    const std::string before = testing::readBytes(record());
    const fs::path in = root_.path() / "in";
    testing::writeBytes(in / "deep.mobileconfig", testing::nestedArraysXmlPlist(40'000));
    testing::writeBytes(in / "shared.mobileconfig", testing::sharedArraysBinaryPlist(31));
    for (const auto& [name, why] :
         {std::pair<std::string, std::string>{"deep", "it nests deeper than 64 levels"},
          {"shared", "it holds more than 500000 values"}}) {
        const fs::path plain = in / (name + ".mobileconfig");
        const fs::path signedFile = testing::signProfile(in, plain);
        ASSERT_FALSE(signedFile.empty()) << "openssl could not sign the profile";
        for (const fs::path& each : {plain, signedFile}) {
            SCOPED_TRACE(each.filename().string());
            const auto outcome = command({"--install-profile", each.string()});
            ASSERT_TRUE(outcome);
            EXPECT_EQ(outcome->status, 1);
            EXPECT_EQ(outcome->output, "");
            EXPECT_EQ(outcome->error, "The profile is not a property list: " + why + "\n");
            EXPECT_EQ(testing::readBytes(record()), before);
        }
    }
    // An ordinary profile still installs after them.
    const fs::path wifi = testing::writeProfile(in / "wifi.mobileconfig", "com.example.wifi", "W");
    const auto installed = command({"--install-profile", wifi.string()});
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->status, 0) << installed->error;
}

TEST(DmiSerialNumberTest, FirmwareSerialElseMachineIdElseNothing) {
    testing::TempRoot root;
    const auto sys = root.path() / "sys";
    const auto machineId = root.path() / "etc/machine-id";
    const DmiSerialNumber serial(sys, machineId);
    EXPECT_EQ(serial.getSerialNumber(), "");

    root.writeFile("etc/machine-id", "0123abcd\n");
    EXPECT_EQ(serial.getSerialNumber(), "0123abcd");

    root.writeFile("sys/class/dmi/id/product_serial", "   \n");
    EXPECT_EQ(serial.getSerialNumber(), "0123abcd");

    root.writeFile("sys/class/dmi/id/product_serial", " C02XYZ \n");
    EXPECT_EQ(serial.getSerialNumber(), "C02XYZ");
}

}  // namespace
}  // namespace corvane
