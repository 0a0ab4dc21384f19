#include "Corvane_Agent/shell/EnrollmentProfileLookup.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <filesystem>
#include <fstream>

#include "platform/defaults/PlistFile.h"
#include "tests/Corvane_Agent/core/SettingsTestSupport.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

PlistValue payload(const std::string& serverURL) {
    return PlistDictionary{{"PayloadContent", PlistDictionary{{"ServerURL", serverURL}}}};
}

PlistValue profile(const std::string& identifier, PlistArray items) {
    return PlistDictionary{{"ProfileIdentifier", identifier}, {"ProfileItems", std::move(items)}};
}

PlistValue record(PlistArray profiles) {
    return PlistDictionary{{"_computerlevel", std::move(profiles)}};
}

const std::string kOurs = "com.brimlow.marrowbyios";

std::string binaryForm(const PlistValue& value) {
    const std::string xml = toXmlPlist(value).value();
    plist_t root = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    std::string result(bytes, length);
    plist_to_bin_free(bytes);
    plist_free(root);
    return result;
}

class EnrollmentProfileLookupTest : public testing::SettingsTest {
  protected:
    fs::path recordFile() const { return root_.path() / "var/log/profiledata.plist"; }
    void writeRecord(const std::string& bytes) const {
        fs::create_directories(recordFile().parent_path());
        std::ofstream(recordFile(), std::ios::binary | std::ios::trunc) << bytes;
    }
};

TEST_F(EnrollmentProfileLookupTest, ProfileRecordIsReadInBothFormsOfPropertyList) {
    using Details = std::optional<EnrollmentProfileDetails>;
    const struct {
        const char* name;
        PlistValue content;
        Details expected;
    } cases[] = {
        {"one payload", record({profile(kOurs, {payload("https://mdm.example/service?id=ACC-1")})}),
         EnrollmentProfileDetails{"https://mdm.example", "ACC-1"}},
        {"later payload and later profile win",
         record({profile(kOurs, {payload("https://a.example/service?id=A"),
                                 payload("https://b.example/service?id=B")}),
                 profile("com.other", {payload("https://x.example/service?id=X")}),
                 profile(kOurs, {payload("https://c.example/service?id=C"),
                                 PlistDictionary{{"PayloadContent", PlistDictionary{}}}})}),
         EnrollmentProfileDetails{"https://c.example", "C"}},
        {"further separators ignored",
         record({profile(kOurs, {payload("https://s.example/service?id=A/service?id=B")})}),
         EnrollmentProfileDetails{"https://s.example", "A"}},
        {"no separator", record({profile(kOurs, {payload("https://mdm.example/enroll")})}),
         std::nullopt},
        {"other profiles only",
         record({profile("com.other", {payload("https://x.example/service?id=X")})}), std::nullopt},
        {"empty computer level", record({}), std::nullopt},
        {"computer level holding a text",
         record({profile(kOurs, {payload("https://mdm.example/service?id=ACC-1")}), "stray"}),
         std::nullopt},
        {"record is a list", PlistArray{"x"}, std::nullopt},
    };
    const EnrollmentProfileLookup lookup;
    for (const auto& each : cases) {
        writeRecord(toXmlPlist(each.content).value());
        EXPECT_EQ(lookup.getEnrollmentProfileDetails(), each.expected) << each.name << " (XML)";
        writeRecord(binaryForm(each.content));
        EXPECT_EQ(lookup.getEnrollmentProfileDetails(), each.expected) << each.name << " (binary)";
    }
}

TEST_F(EnrollmentProfileLookupTest, MissingOrUnreadableRecordGivesNothing) {
    const EnrollmentProfileLookup lookup;
    EXPECT_EQ(lookup.getEnrollmentProfileDetails(), std::nullopt);
    writeRecord("not a property list");
    EXPECT_EQ(lookup.getEnrollmentProfileDetails(), std::nullopt);
}

TEST_F(EnrollmentProfileLookupTest, SavingAnExistingKeyOverwritesItAndLogsOnlyTheSave) {
    installBundle({{"ServerPath", "old"}});
    EnrollmentProfileLookup::saveDataInPlist("ServerPath", "new");
    EXPECT_EQ(preferences().string("ServerPath"), "new");
    EXPECT_EQ(readWorking()->at("ServerPath"), PlistValue("new"));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Value successfully saved into plist."));
    EXPECT_FALSE(log_->contains("Value successfully added into plist."));

    EnrollmentProfileLookup::saveDataInPlist("vendorID", "V-1");
    EXPECT_EQ(readWorking()->at("vendorID"), PlistValue("V-1"));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Value successfully added into plist."));
}

}  // namespace
}  // namespace corvane
