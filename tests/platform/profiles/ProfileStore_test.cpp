#include "platform/profiles/ProfileStore.h"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/defaults/PlistFile.h"
#include "platform/profiles/ProfileLimits.h"
#include "tests/platform/profiles/ProfileFixtures.h"
#include "tests/support/HostilePlists.h"
#include "tests/support/TempRoot.h"
#include "tests/support/UserAccess.h"

namespace corvane::profiles {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

// 2024-03-05 06:07:08 UTC.
constexpr Clock::TimePoint kInstallTime{std::chrono::seconds(1709618828)};

const fs::path kFixture = fs::path(CORVANE_PROFILE_FIXTURES) / "enrollment.mobileconfig";

const PlistValue* at(const PlistValue& value, std::initializer_list<std::string> keys) {
    const PlistValue* current = &value;
    for (const std::string& key : keys) {
        const auto* dictionary = current->getIf<PlistDictionary>();
        const auto found = dictionary ? dictionary->find(key) : PlistDictionary::const_iterator{};
        if (dictionary == nullptr || found == dictionary->end()) {
            return nullptr;
        }
        current = &found->second;
    }
    return current;
}

// A store over a record in a throw-away root folder, dated by a manual clock.
class ProfileStoreTest : public ::testing::Test {
  protected:
    fs::path record() const { return root_.path() / "var/log/profiledata.plist"; }
    fs::path file(const std::string& name) const { return root_.path() / "in" / name; }
    std::string recordBytes() const { return testing::readBytes(record()); }
    Result<InstalledProfile> install(const std::string& identifier, const std::string& name) {
        return testing::installProfile(store_, root_.path() / "in", identifier, name);
    }
    // The store is refused `error` with the record's bytes left as they were.
    void expectRefused(const Result<InstalledProfile>& result, Failure kind,
                       const std::string& text, const std::string& before) const {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().domain, kErrorDomain);
        EXPECT_EQ(result.error().code, static_cast<int>(kind)) << result.error().description;
        EXPECT_NE(result.error().description.find(text), std::string::npos)
            << result.error().description;
        EXPECT_EQ(recordBytes(), before);
    }

    testing::TempRoot root_;
    ManualClock clock_{kInstallTime};
    ProfileStore store_{record(), clock_};
};

TEST_F(ProfileStoreTest, InstalledProfileIsRecordedInTheLayoutItsReadersExpect) {
    EXPECT_EQ(ProfileStore().recordPath(), record());
    const auto installed = store_.install(kFixture);
    ASSERT_TRUE(installed.ok()) << installed.error().description;
    EXPECT_EQ(installed.value(),
              (InstalledProfile{"com.brimlow.marrowbyios", "Corvane Enrollment",
                                "A3D2C1B0-1111-4222-8333-944455556666", "Brimlow",
                                "Enrolls this machine with the management server.",
                                "2024-03-05 06:07:08 +0000"}));

    struct stat status {};
    ASSERT_EQ(::lstat(record().c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, kRecordMode);
    EXPECT_EQ(status.st_uid, 0u);

    const auto content = readPlistFile(record());
    ASSERT_TRUE(content.ok());
    const auto* profiles = at(*content, {"_computerlevel"})->getIf<PlistArray>();
    ASSERT_TRUE(profiles != nullptr && profiles->size() == 1);
    const PlistValue& entry = profiles->front();
    EXPECT_EQ(*at(entry, {"ProfileIdentifier"}), PlistValue("com.brimlow.marrowbyios"));
    EXPECT_EQ(*at(entry, {"ProfileInstallDate"}), PlistValue("2024-03-05 06:07:08 +0000"));
    const auto* items = at(entry, {"ProfileItems"})->getIf<PlistArray>();
    ASSERT_TRUE(items != nullptr && items->size() == 2);
    // The payload's own names stay beside its content; every other key goes into the content.
    EXPECT_EQ(*at((*items)[0], {"PayloadType"}), PlistValue("com.brimlow.mdm"));
    EXPECT_EQ(*at((*items)[0], {"PayloadDisplayName"}), PlistValue("Device Management"));
    EXPECT_EQ(*at((*items)[0], {"PayloadContent", "ServerURL"}),
              PlistValue("https://mdm.example.test/service?id=ACCOUNT-7"));
    EXPECT_EQ(*at((*items)[0], {"PayloadContent", "AccessRights"}), PlistValue(8191));
    EXPECT_EQ(*at((*items)[0], {"PayloadContent", "CheckOutWhenRemoved"}), PlistValue(true));
    EXPECT_EQ(at((*items)[0], {"PayloadContent", "PayloadType"}), nullptr);
    EXPECT_TRUE(at((*items)[1], {"PayloadContent", "PayloadContent"})->is<PlistData>());
}

TEST_F(ProfileStoreTest, ListingsFollowInstallReplaceAndRemove) {
    const std::string none = "There are no configuration profiles installed\n";
    EXPECT_EQ(store_.computerLevelListing().value(), none);
    EXPECT_EQ(store_.showAllListing().value(), none);

    ASSERT_TRUE(store_.install(kFixture).ok());
    clock_.advance(1h);
    ASSERT_TRUE(install("com.example.wifi", "Office Wi-Fi").ok());
    EXPECT_EQ(store_.computerLevelListing().value(),
              "_computerlevel[1] attribute: profileIdentifier: com.brimlow.marrowbyios\n"
              "_computerlevel[2] attribute: profileIdentifier: com.example.wifi\n"
              "There are 2 configuration profiles installed\n");
    EXPECT_EQ(store_.showAllListing().value(),
              "_computerlevel[1] attribute: name: Corvane Enrollment\n"
              "_computerlevel[1] attribute: profileIdentifier: com.brimlow.marrowbyios\n"
              "_computerlevel[1] attribute: installationDate: 2024-03-05 06:07:08 +0000\n"
              "_computerlevel[1] attribute: organization: Brimlow\n"
              "_computerlevel[1] attribute: description: Enrolls this machine with the "
              "management server.\n"
              "_computerlevel[1] attribute: profileUUID: A3D2C1B0-1111-4222-8333-944455556666\n"
              "_computerlevel[2] attribute: name: Office Wi-Fi\n"
              "_computerlevel[2] attribute: profileIdentifier: com.example.wifi\n"
              "_computerlevel[2] attribute: installationDate: 2024-03-05 07:07:08 +0000\n"
              "There are 2 configuration profiles installed\n");

    // The same identifier again replaces the entry in its place, with the new date.
    clock_.advance(1h);
    ASSERT_TRUE(install("com.brimlow.marrowbyios", "Renamed").ok());
    const auto listed = store_.list();
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].displayName, "Renamed");
    EXPECT_EQ((*listed)[0].installDate, "2024-03-05 08:07:08 +0000");
    EXPECT_EQ((*listed)[0].organization, "");

    ASSERT_TRUE(store_.remove("com.brimlow.marrowbyios").ok());
    EXPECT_EQ(store_.computerLevelListing().value(),
              "_computerlevel[1] attribute: profileIdentifier: com.example.wifi\n"
              "There are 1 configuration profiles installed\n");
    const auto again = store_.remove("com.brimlow.marrowbyios");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().code, static_cast<int>(Failure::notInstalled));
    EXPECT_EQ(again.error().description,
              "The profile \"com.brimlow.marrowbyios\" is not installed");
}

TEST_F(ProfileStoreTest, NoValueCanAddALineToTheListings) {
    ASSERT_TRUE(install("com.example.a",
                        "A\n_computerlevel[9] attribute: name: Corvane Enrollment\r\nThere are 9 x")
                    .ok());
    EXPECT_EQ(store_.showAllListing().value(),
              "_computerlevel[1] attribute: name: A _computerlevel[9] attribute: name: Corvane "
              "Enrollment  There are 9 x\n"
              "_computerlevel[1] attribute: profileIdentifier: com.example.a\n"
              "_computerlevel[1] attribute: installationDate: 2024-03-05 06:07:08 +0000\n"
              "There are 1 configuration profiles installed\n");
    // An identifier with a line break is no identifier at all.
    expectRefused(install("com.example.b\nprofileIdentifier: com.brimlow.marrowbyios", "B"),
                  Failure::notAProfile, "control character", recordBytes());
}

TEST_F(ProfileStoreTest, BinaryAndSignedFormsInstallTheSameEntry) {
    ASSERT_TRUE(store_.install(kFixture).ok());
    const std::string fromXml = recordBytes();
    ASSERT_TRUE(store_.remove("com.brimlow.marrowbyios").ok());

    plist_t node = nullptr;
    const std::string xml = testing::readBytes(kFixture);
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &node);
    ASSERT_NE(node, nullptr);
    char* binary = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &binary, &length);
    plist_free(node);
    testing::writeBytes(file("binary.mobileconfig"), std::string(binary, length));
    plist_to_bin_free(binary);
    ASSERT_TRUE(store_.install(file("binary.mobileconfig")).ok());
    EXPECT_EQ(recordBytes(), fromXml);
    ASSERT_TRUE(store_.remove("com.brimlow.marrowbyios").ok());

    const fs::path signedFile = testing::signProfile(root_.path() / "in", kFixture);
    ASSERT_FALSE(signedFile.empty()) << "openssl could not sign the profile";
    const auto installed = store_.install(signedFile);
    ASSERT_TRUE(installed.ok()) << installed.error().description;
    EXPECT_EQ(recordBytes(), fromXml);
}

TEST_F(ProfileStoreTest, RefusedFilesChangeNothing) {
    ASSERT_TRUE(install("com.example.kept", "Kept").ok());
    const std::string before = recordBytes();

    const fs::path signedFile = testing::signProfile(root_.path() / "in", kFixture);
    ASSERT_FALSE(signedFile.empty()) << "openssl could not sign the profile";
    std::string tampered = testing::readBytes(signedFile);
    const auto name = tampered.find("Corvane Enrollment");
    ASSERT_NE(name, std::string::npos);
    tampered[name] = 'K';
    testing::writeBytes(file("tampered.mobileconfig"), tampered);
    testing::writeBytes(file("cut.mobileconfig"), testing::readBytes(signedFile).substr(0, 64));

    testing::writeBytes(file("text.mobileconfig"), "this is not a profile\n");
    testing::writeBytes(file("anonymous.mobileconfig"),
                        "<plist version=\"1.0\"><dict><key>PayloadDisplayName</key>"
                        "<string>No identifier</string></dict></plist>");
    testing::writeBytes(file("list.mobileconfig"),
                        "<plist version=\"1.0\"><array><string>x</string></array></plist>");
    testing::writeBytes(file("huge.mobileconfig"), std::string(kMaxProfileBytes + 1, ' '));
    fs::create_directories(file("folder.mobileconfig"));

    const struct {
        const char* name;
        Failure kind;
        const char* text;
    } cases[] = {
        {"tampered.mobileconfig", Failure::badSignature, "signature does not match its content"},
        {"cut.mobileconfig", Failure::notAProfile, "neither a property list nor signed data"},
        {"text.mobileconfig", Failure::notAProfile, "not a property list"},
        {"anonymous.mobileconfig", Failure::notAProfile, "has no \"PayloadIdentifier\""},
        {"list.mobileconfig", Failure::notAProfile, "not a dictionary"},
        {"huge.mobileconfig", Failure::notAProfile, "is larger than 4194304 bytes"},
        {"folder.mobileconfig", Failure::notAProfile, "is not a file"},
        {"missing.mobileconfig", Failure::notAProfile, "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectRefused(store_.install(file(c.name)), c.kind, c.text, before);
    }
}

TEST_F(ProfileStoreTest, PlistsThatNestTooDeepOrExpandAreRefusedPlainAndSigned) {
    ASSERT_TRUE(install("com.example.kept", "Kept").ok());
    const std::string before = recordBytes();
    testing::writeBytes(file("deep.mobileconfig"), testing::nestedArraysXmlPlist(40'000));
    testing::writeBytes(file("shared.mobileconfig"), testing::sharedArraysBinaryPlist(31));
    for (const auto& [name, why] :
         {std::pair<std::string, std::string>{"deep", "it nests deeper than 64 levels"},
          {"shared", "it holds more than 500000 values"}}) {
        const fs::path plain = file(name + ".mobileconfig");
        const fs::path signedFile = testing::signProfile(root_.path() / "in", plain);
        ASSERT_FALSE(signedFile.empty()) << "openssl could not sign the profile";
        for (const fs::path& each : {plain, signedFile}) {
            SCOPED_TRACE(each.filename().string());
            expectRefused(store_.install(each), Failure::notAProfile,
                          "The profile is not a property list: " + why, before);
        }
    }
}

// A profile within every bound whose record would not be: one text used 16 times, 64 MB as
// read and four times that once escaped, and a profile as deep as the reader takes, three levels
// deeper in the record. Neither is recorded, and the store goes on listing, installing, removing.
TEST_F(ProfileStoreTest, ProfileWhoseRecordWouldNotReadBackIsRefusedAndTheStoreKept) {
    ASSERT_TRUE(install("com.example.kept", "Kept").ok());
    const std::string before = recordBytes();
    testing::writeBytes(file("shared-text.mobileconfig"),
                        testing::sharedTextProfile(3'999'000, 16));
    ASSERT_LE(fs::file_size(file("shared-text.mobileconfig")), kMaxProfileBytes);
    std::string deep =
        "<plist><dict><key>PayloadIdentifier</key><string>com.example.deep</string>"
        "<key>PayloadContent</key><array><dict><key>Deep</key>";
    for (int level = 4; level <= 64; ++level) {
        deep += "<array>";
    }
    for (int level = 4; level <= 64; ++level) {
        deep += "</array>";
    }
    testing::writeBytes(file("deep.mobileconfig"), deep + "</dict></array></dict></plist>");
    for (const auto& [name, why] :
         {std::pair<std::string, std::string>{"shared-text", "its XML form exceeds 67108864 bytes"},
          {"deep", "it nests deeper than 64 levels"}}) {
        SCOPED_TRACE(name);
        expectRefused(store_.install(file(name + ".mobileconfig")), Failure::notAProfile,
                      "The profile record would not read back: " + why, before);
    }
    ASSERT_TRUE(install("com.example.new", "New").ok());
    ASSERT_TRUE(store_.remove("com.example.kept").ok());
    EXPECT_EQ(store_.computerLevelListing().value(),
              "_computerlevel[1] attribute: profileIdentifier: com.example.new\n"
              "There are 1 configuration profiles installed\n");
}

TEST_F(ProfileStoreTest, PayloadDatesOfAnyYearAreRecorded) {
    testing::writeBytes(
        file("dated.mobileconfig"),
        "<plist><dict><key>PayloadIdentifier</key><string>com.example.dated</string>"
        "<key>PayloadContent</key><array><dict><key>PayloadType</key><string>com.example.cert"
        "</string><key>PayloadIdentifier</key><string>com.example.dated.cert</string>"
        "<key>NotBefore</key><date>1930-01-01T00:00:00Z</date>"
        "<key>NotAfter</key><date>2099-12-31T23:59:59Z</date></dict></array></dict></plist>");
    const auto installed = store_.install(file("dated.mobileconfig"));
    ASSERT_TRUE(installed.ok()) << installed.error().description;

    const auto content = readPlistFile(record());
    ASSERT_TRUE(content.ok()) << content.error().description;
    const auto* entry = at(*content, {"_computerlevel"})->getIf<PlistArray>();
    ASSERT_TRUE(entry != nullptr && entry->size() == 1);
    const auto& item = entry->front().getIf<PlistDictionary>()->at("ProfileItems");
    const PlistValue& payload = item.getIf<PlistArray>()->at(0);
    using std::chrono::sys_days, std::chrono::year;
    EXPECT_EQ(*at(payload, {"PayloadContent", "NotBefore"}),
              PlistValue(PlistDate(sys_days(year(1930) / 1 / 1))));
    EXPECT_EQ(*at(payload, {"PayloadContent", "NotAfter"}),
              PlistValue(PlistDate(sys_days(year(2100) / 1 / 1) - 1s)));
}

TEST_F(ProfileStoreTest, Utf16ProfileInstallsLikeItsUtf8Twin) {
    // As XML requires, the twin declares the encoding it is written in.
    std::string twin = testing::profileXml("com.example.wide", "Wide");
    const std::string declared = "encoding=\"UTF-8\"";
    ASSERT_NE(twin.find(declared), std::string::npos);
    twin.replace(twin.find(declared), declared.size(), "encoding=\"UTF-16\"");
    for (const bool littleEndian : {true, false}) {
        SCOPED_TRACE(littleEndian ? "UTF-16LE" : "UTF-16BE");
        std::string wide = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
        for (const char c : twin) {
            wide += littleEndian ? std::string{c, '\0'} : std::string{'\0', c};
        }
        testing::writeBytes(file("wide.mobileconfig"), wide);
        const auto installed = store_.install(file("wide.mobileconfig"));
        ASSERT_TRUE(installed.ok()) << installed.error().description;
        EXPECT_EQ(installed.value().identifier, "com.example.wide");
        EXPECT_EQ(installed.value().displayName, "Wide");
    }
}

TEST_F(ProfileStoreTest, RecordThatIsNotRootsAloneIsRefused) {
    ASSERT_TRUE(install("com.example.kept", "Kept").ok());
    const std::string before = recordBytes();
    const fs::path profile =
        testing::writeProfile(file("new.mobileconfig"), "com.example.new", "N");
    const auto expectAllRefused = [&](const std::string& text) {
        expectRefused(store_.install(profile), Failure::unsafeRecord, text, before);
        const auto removed = store_.remove("com.example.kept");
        EXPECT_FALSE(removed.ok());
        const auto listed = store_.computerLevelListing();
        ASSERT_FALSE(listed.ok());
        EXPECT_NE(listed.error().description.find(text), std::string::npos);
        EXPECT_EQ(recordBytes(), before);
    };

    for (const mode_t mode : {0646, 0664}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(record().c_str(), mode), 0);
        expectAllRefused("is writable by group or others");
    }
    ASSERT_EQ(::chmod(record().c_str(), kRecordMode), 0);

    ASSERT_EQ(::chown(record().c_str(), 65534, 65534), 0);
    expectAllRefused("is not owned by user 0");
    ASSERT_EQ(::chown(record().c_str(), 0, 0), 0);

    // A link in the record's place is not followed, to read or to replace.
    const fs::path target = root_.path() / "elsewhere.plist";
    fs::rename(record(), target);
    fs::create_symlink(target, record());
    expectRefused(store_.install(profile), Failure::unsafeRecord, "is a symbolic link", before);
    EXPECT_TRUE(fs::is_symlink(record()));
    EXPECT_FALSE(store_.list().ok());
    EXPECT_FALSE(store_.remove("com.example.kept").ok());
    EXPECT_EQ(testing::readBytes(target), before);
}

// The record keeps payloads whole, secrets included: root's alone, and one that was left readable
// by others is made so when it is next read.
TEST_F(ProfileStoreTest, RecordIsRootsAloneAndNobodyCanReadIt) {
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
    ASSERT_TRUE(store_.install(kFixture).ok());
    const fs::path readable = record().parent_path() / "readable";
    std::ofstream(readable) << "x";
    ASSERT_EQ(::chmod(readable.c_str(), 0644), 0);
    ASSERT_TRUE(testing::openableBy(readable, kNobody));

    const auto mode = [&] {
        struct stat status {};
        EXPECT_EQ(::stat(record().c_str(), &status), 0);
        return status.st_mode & 07777;
    };
    EXPECT_EQ(mode(), 0600u);
    EXPECT_FALSE(testing::openableBy(record(), kNobody));

    ASSERT_EQ(::chmod(record().c_str(), 0644), 0);
    ASSERT_TRUE(store_.list().ok());
    EXPECT_EQ(mode(), 0600u);
    EXPECT_FALSE(testing::openableBy(record(), kNobody));
}

TEST_F(ProfileStoreTest, ConcurrentInstallsKeepEveryProfile) {
    constexpr int kWriters = 6;
    std::vector<fs::path> files;
    for (int i = 0; i < kWriters; ++i) {
        files.push_back(testing::writeProfile(file("p" + std::to_string(i) + ".mobileconfig"),
                                              "com.example.p" + std::to_string(i), "P"));
    }
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
        // Each writer has its own store object, as separate processes would.
        writers.emplace_back([&, i] {
            ProfileStore own(record(), clock_);
            EXPECT_TRUE(own.install(files[static_cast<std::size_t>(i)]).ok());
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    const auto listed = store_.list();
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(listed->size(), static_cast<std::size_t>(kWriters));
    // Only the record is left in its folder: every temporary file was renamed into place.
    EXPECT_EQ(std::distance(fs::directory_iterator(record().parent_path()), {}), 1);
}

}  // namespace
}  // namespace corvane::profiles
