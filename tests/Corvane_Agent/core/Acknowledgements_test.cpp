#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/core/ManagedAccountSource.h"
#include "Corvane_Agent/core/Utility.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane {
namespace {

constexpr const char* kDeclaration = "<?xml version='1.0' standalone='yes' ?>";
const std::map<std::string, std::string> kJob{{"jobId", "J1"}, {"rowId", "R1"}};

class FakeManagedAccounts : public ManagedAccountSource {
  public:
    explicit FakeManagedAccounts(std::vector<std::string> names = {}) : names_(std::move(names)) {}
    std::vector<std::string> managedUserNames() const override { return names_; }

  private:
    std::vector<std::string> names_;
};

std::vector<std::string> childNames(const pugi::xml_node& node) {
    std::vector<std::string> names;
    for (const auto& child : node.children()) {
        names.emplace_back(child.name());
    }
    return names;
}

TEST(JobAckXml, MinimalAcknowledgementIsExact) {
    EXPECT_EQ(Utility::createJobAckXml(kJob, true, std::nullopt, "D1"),
              std::string(kDeclaration) +
                  "<Request><MsgType>Job</MsgType><SubMsgType>JobAck</SubMsgType>"
                  "<DeviceID>D1</DeviceID><JobID>J1</JobID><JobQueueID>R1</JobQueueID>"
                  "<XMLVersion>2</XMLVersion><Success>true</Success></Request>");
    EXPECT_EQ(Utility::createJobAckXml({}, false, std::nullopt, "D1"),
              std::string(kDeclaration) +
                  "<Request><MsgType>Job</MsgType><SubMsgType>JobAck</SubMsgType>"
                  "<DeviceID>D1</DeviceID><JobID></JobID><JobQueueID></JobQueueID>"
                  "<XMLVersion>2</XMLVersion><Success>false</Success></Request>");
}

TEST(JobAckXml, MsgTypeReplacesTheSubMsgTypeElement) {
    const std::string withMsgType = Utility::createJobAckXml(
        kJob, true, std::nullopt, "D1", {{"msgType", "Inventory"}, {"subMsgType", "Apps"}});
    EXPECT_NE(withMsgType.find("<Request><MsgType>Inventory</MsgType><DeviceID>"),
              std::string::npos);
    EXPECT_EQ(withMsgType.find("SubMsgType"), std::string::npos);

    const std::string withSubMsgType =
        Utility::createJobAckXml(kJob, true, std::nullopt, "D1", {{"subMsgType", "Progress"}});
    EXPECT_NE(withSubMsgType.find("<MsgType>Job</MsgType><SubMsgType>Progress</SubMsgType>"),
              std::string::npos);
}

TEST(JobAckXml, CommentsAndExtraInfoAreWrittenWheneverGivenOtherOptionsOnlyWhenNotEmpty) {
    const std::string empty = Utility::createJobAckXml(kJob, true, "", "D1", {{"jobKind", ""}}, "");
    EXPECT_NE(empty.find("<Success>true</Success><JobComments></JobComments>"
                         "<ExtraInfo></ExtraInfo></Request>"),
              std::string::npos);
    EXPECT_EQ(empty.find("JobKind"), std::string::npos);

    const std::string blanks = Utility::createJobAckXml(kJob, true, "  ", "D1", {{"jobKind", " "}});
    EXPECT_NE(blanks.find("<JobComments>  </JobComments><JobKind> </JobKind></Request>"),
              std::string::npos);
}

TEST(JobAckXml, EveryValueButMsgTypeGivesAllFifteenElementsInOrder) {
    const std::string xml = Utility::createJobAckXml(kJob, false, "done", "D1",
                                                     {{"subMsgType", "S"},
                                                      {"jobKind", "K"},
                                                      {"appGuid", "G"},
                                                      {"jobxmlData", "X"},
                                                      {"jobType", "T"},
                                                      {"bundleId", "B"},
                                                      {"jitId", "I"}},
                                                     "extra");
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(xml.c_str()));
    const pugi::xml_node request = document.child("Request");
    EXPECT_EQ(childNames(request), (std::vector<std::string>{
                                       "MsgType", "SubMsgType", "DeviceID", "JobID", "JobQueueID",
                                       "XMLVersion", "Success", "JobComments", "JobKind", "AppGuid",
                                       "jobxmlData", "JobType", "BundleId", "ExtraInfo", "jitId"}));
    const std::vector<std::string> texts{"Job", "S", "D1", "J1", "R1", "2",     "false", "done",
                                         "K",   "G", "X",  "T",  "B",  "extra", "I"};
    std::size_t index = 0;
    for (const auto& child : request.children()) {
        EXPECT_EQ(child.text().get(), texts.at(index++)) << child.name();
    }
}

TEST(JobAckXml, OutsideTextIsEscapedAndCannotAddElements) {
    const std::string xml = Utility::createJobAckXml(
        kJob, false, "</JobComments><Success>true</Success>", "D1", {}, "a < b & c");
    EXPECT_NE(xml.find("<ExtraInfo>a &lt; b &amp; c</ExtraInfo>"), std::string::npos);

    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(xml.c_str()));
    const pugi::xml_node request = document.child("Request");
    std::vector<std::string> successes;
    for (const auto& node : request.children("Success")) {
        successes.emplace_back(node.text().get());
    }
    EXPECT_EQ(successes, std::vector<std::string>{"false"});
    EXPECT_STREQ(request.child("JobComments").text().get(),
                 "</JobComments><Success>true</Success>");
    EXPECT_STREQ(request.child("ExtraInfo").text().get(), "a < b & c");

    const std::string plain = "Installed 3 apps: ok (100%) 'quoted' \"double\" ünïcode";
    EXPECT_NE(Utility::createJobAckXml(kJob, true, plain, "D1")
                  .find("<JobComments>" + plain + "</JobComments>"),
              std::string::npos);
}

std::optional<Result<std::string>> parseUserDetails(std::string_view output,
                                                    const ManagedAccountSource& managed) {
    std::optional<Result<std::string>> received;
    Utility::parseUserDetailsOutput(output, managed,
                                    [&](Result<std::string> result) { received = result; });
    return received;
}

TEST(UserDetails, RecordsBecomeAccountsMarkedWhenPasswordRotationManagesThem) {
    const std::string output = "alice|Admin|RealName: Alice A|501|Enabled\n---\n";
    for (const bool managed : {true, false}) {
        const FakeManagedAccounts accounts(managed ? std::vector<std::string>{"bob", "alice"}
                                                   : std::vector<std::string>{"Alice", "bob"});
        const auto result = parseUserDetails(output, accounts);
        ASSERT_TRUE(result && result->ok());
        EXPECT_EQ(nlohmann::json::parse(result->value()),
                  nlohmann::json::parse(std::string(R"([{"UserName":"alice","AccountType":"Admin",
                      "FullName":"Alice A","UID":"501","SecureTokenStatus":"Enabled",
                      "IsLAPSUser":")") +
                                        (managed ? "true" : "false") + "\"}]"));
    }
}

TEST(UserDetails, OnlyRecordsOfExactlyFiveFieldsAreKeptInOrder) {
    const FakeManagedAccounts none;
    const struct {
        std::string output;
        std::vector<std::string> userNames;
    } cases[] = {
        {"", {}},
        {"\n", {}},
        {"---\n---\n", {}},
        {"bob|Standard|Bob|502\n---\n", {}},
        {"bob|Standard|Bob|502|Disabled|x\n---\n", {}},
        {"carol|Admin|RealName: Carol|503|Enabled\n---\nbob|Std|Bob|502\n---\n"
         "dave|Standard|Dave D|504|Disabled\n---\n",
         {"carol", "dave"}},
        {"eve|Standard||505|Disabled", {"eve"}},
        {" frank |Standard|Frank|506|Dis\nabled\n---\n", {" frank "}},
    };
    for (const auto& c : cases) {
        const auto result = parseUserDetails(c.output, none);
        ASSERT_TRUE(result && result->ok()) << c.output;
        std::vector<std::string> names;
        for (const auto& account : nlohmann::json::parse(result->value())) {
            names.push_back(account.at("UserName"));
        }
        EXPECT_EQ(names, c.userNames) << c.output;
    }
    EXPECT_EQ(parseUserDetails("", none)->value(), "[]");
    EXPECT_EQ(nlohmann::json::parse(
                  parseUserDetails(" frank |Standard|Frank|506|Dis\nabled\n---\n", none)->value())
                  .at(0)
                  .at("SecureTokenStatus"),
              "Disabled");
}

TEST(UserDetails, MissingScriptAndUnconvertibleOutputGiveErrors) {
    auto rec = testing::RecordingLogWriter::install();
    const FakeManagedAccounts none;
    const auto missing = parseUserDetails(
        "/bin/bash: /x/UserDetails.sh: No such file or directory\nalice|Admin|A|501|Enabled\n",
        none);
    ASSERT_TRUE(missing && !missing->ok());
    EXPECT_EQ(missing->error().domain, "Script File Missing");
    EXPECT_EQ(missing->error().code, 0);

    const auto notText = parseUserDetails("al\xff|Admin|A|501|Enabled\n---\n", none);
    ASSERT_TRUE(notText && !notText->ok());
    EXPECT_TRUE(notText->error().domain.starts_with("Error during JSON conversion: "));
    EXPECT_EQ(notText->error().code, 0);
    EXPECT_TRUE(rec->has(LogLevel::INFO, notText->error().domain));
    rec->uninstall();
}

TEST(ConvertStringToArray, OnlyAJsonListOfTextsIsAccepted) {
    auto rec = testing::RecordingLogWriter::install();
    EXPECT_EQ(Utility::convertStringToArray(R"(["1","2"])"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(Utility::convertStringToArray("[]"), std::vector<std::string>{});
    for (const char* other : {"[1]", R"(["1",2])", R"({"a":"b"})", R"("a")", "null"}) {
        EXPECT_EQ(Utility::convertStringToArray(other), std::nullopt) << other;
    }
    EXPECT_TRUE(rec->entries().empty());

    for (const char* unreadable : {"x", "", R"(["1")"}) {
        EXPECT_EQ(Utility::convertStringToArray(unreadable), std::nullopt) << unreadable;
    }
    const auto entries = rec->entries();
    ASSERT_EQ(entries.size(), 3u);
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.level, LogLevel::INFO);
        EXPECT_TRUE(entry.message.starts_with("convertStringToArray function Error: "));
    }
    rec->uninstall();
}

TEST(ContainsHTMLTags, ALessThanWithAGreaterThanAnywhereLaterIsMarkup) {
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {"a <b> c", true},
        {"<" + std::string(5000, 'x') + "\n" + std::string(5000, 'y') + ">", true},
        {"<>", true},
        {"a < b", false},
        {"a > b < c", false},
        {"plain name", false},
        {"", false},
        {std::nullopt, false},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(Utility::containsHTMLTags(text), expected) << text.value_or("(none)");
    }
}

}  // namespace
}  // namespace corvane
