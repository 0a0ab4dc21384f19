#include "Corvane_Agent/jobs/JobModels.h"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "Corvane_Agent/jobs/JobLimits.h"
#include "Corvane_Agent/jobs/LAPSUser.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane::testing {
namespace {

class JobModelsTest : public ::testing::Test {
  protected:
    ~JobModelsTest() override { logs->uninstall(); }

    template <typename T>
    std::optional<T> decode(const std::string& xml) {
        document = std::make_unique<pugi::xml_document>();
        EXPECT_TRUE(document->load_string(xml.c_str())) << xml;
        return resolveXml<T>(document->document_element());
    }
    bool loggedFailure() const { return logs->contains("Error decoding model: "); }

    std::unique_ptr<pugi::xml_document> document;
    std::shared_ptr<RecordingLogWriter> logs = RecordingLogWriter::install();
};

TEST_F(JobModelsTest, BrewModelNeedsItsThreeTextsAndIgnoresTheRest) {
    const auto model = decode<jBrewModel>(
        "<Job kind=\"x\"><Type>BREW_INSTALL</Type><AppGuid a=\"1\">g</AppGuid><Token>t</Token>"
        "<Extra>e</Extra></Job>");
    ASSERT_TRUE(model);
    EXPECT_EQ(model->type, "BREW_INSTALL");
    EXPECT_EQ(model->guid, "g");
    EXPECT_EQ(model->token, "t");
    EXPECT_EQ(model->toJson().dump(), R"({"AppGuid":"g","Token":"t","Type":"BREW_INSTALL"})");
    EXPECT_FALSE(loggedFailure());

    for (const char* xml :
         {"<Job><Type>BREW_INSTALL</Type><AppGuid>g</AppGuid></Job>",
          "<Job><Type>T</Type><AppGuid>g</AppGuid><Token><N>1</N></Token></Job>", "<Job/>"}) {
        SCOPED_TRACE(xml);
        EXPECT_FALSE(decode<jBrewModel>(xml));
    }
    EXPECT_TRUE(logs->contains("Error decoding model: key \"Token\" missing or not a text"));
}

TEST_F(JobModelsTest, RepeatedChildrenBecomeAnArrayThatNoKeyedRecordDecodes) {
    EXPECT_FALSE(decode<JobModel>("<Response><Job>a</Job><Job>b</Job></Response>"));
    EXPECT_FALSE(decode<jMailboxModel>("<Job><S>a</S><S>b</S></Job>"));
    EXPECT_TRUE(loggedFailure());
}

TEST_F(JobModelsTest, EmptyElementGivesAnEnvelopeWithoutFields) {
    const auto model = decode<JobModel>("<Response/>");
    ASSERT_TRUE(model);
    EXPECT_FALSE(model->jobId || model->rowId || model->dJobId || model->jobKind);
    const auto full = decode<JobModel>(
        "<Response><JobID>1</JobID><JobQueueID>2</JobQueueID><DJobID>3</DJobID><JobKind>4"
        "</JobKind></Response>");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->jobId, "1");
    EXPECT_EQ(full->rowId, "2");
    EXPECT_EQ(full->dJobId, "3");
    EXPECT_EQ(full->jobKind, "4");
}

TEST_F(JobModelsTest, MailboxReadsFlagsAndIntervalFromText) {
    struct Case {
        const char* interval;
        std::int64_t expected;
    };
    for (const auto& c : std::vector<Case>{{"30", 30},
                                           {"+5", 5},
                                           {"-7", -7},
                                           {"", -1},
                                           {"3x", -1},
                                           {" 15", -1},
                                           {"99999999999999999999", -1}}) {
        SCOPED_TRACE(c.interval);
        const auto model = decode<jMailboxModel>(
            std::string("<Job><Subject>S</Subject><ForceOpen>False</ForceOpen>"
                        "<NotificationRequest>TRUE</NotificationRequest><CloseDurationEnable>false"
                        "</CloseDurationEnable><Interval>") +
            c.interval + "</Interval></Job>");
        ASSERT_TRUE(model);
        EXPECT_EQ(model->subject, "S");
        EXPECT_EQ(model->body, "");
        EXPECT_FALSE(model->forceOpen);
        EXPECT_TRUE(model->notifyServerOnRead);
        EXPECT_FALSE(model->closeAfterDurationEnable);
        EXPECT_EQ(model->closeAfterInterval, c.expected);
    }
}

TEST_F(JobModelsTest, MailboxFlagsNeedTheWordTrueWhileJsonValuesAreTakenAsTheyAre) {
    for (const char* text : {"yes", "1"}) {
        SCOPED_TRACE(text);
        const auto model =
            decode<jMailboxModel>(std::string("<Job><ForceOpen>") + text + "</ForceOpen></Job>");
        ASSERT_TRUE(model);
        EXPECT_FALSE(model->forceOpen);
        EXPECT_EQ(model->closeAfterInterval, -1);  // no "Interval"
    }
    const auto native = jMailboxModel::fromJson(nlohmann::json{{"ForceOpen", true},
                                                               {"NotificationRequest", false},
                                                               {"CloseDurationEnable", true},
                                                               {"Interval", 45}});
    ASSERT_TRUE(native.value.has_value()) << native.error;
    EXPECT_TRUE(native.value->forceOpen);
    EXPECT_FALSE(native.value->notifyServerOnRead);
    EXPECT_TRUE(native.value->closeAfterDurationEnable);
    EXPECT_EQ(native.value->closeAfterInterval, 45);
}

TEST_F(JobModelsTest, LapsUsersComeFromUserJsonAndOneBadEntryEmptiesTheList) {
    auto model = decode<JLAPSModel>(
        "<Job><Name>p</Name><LapsEnable>True</LapsEnable><UserJSON><array><dict><Username>a"
        "</Username><Password>x</Password></dict><dict><Username>b</Username><Password>y"
        "</Password></dict></array></UserJSON></Job>");
    ASSERT_TRUE(model);
    EXPECT_EQ(model->name, "p");
    EXPECT_TRUE(model->enabled);
    ASSERT_EQ(model->users.size(), 2u);
    EXPECT_EQ(model->users[1].username, "b");

    model = decode<JLAPSModel>(
        "<Job><UserJSON><array><dict><Username>a</Username><Password>x</Password></dict><dict>"
        "<Username>b</Username></dict></array></UserJSON></Job>");
    ASSERT_TRUE(model);
    EXPECT_TRUE(model->users.empty());
    EXPECT_FALSE(model->enabled);
    EXPECT_EQ(model->type, "CORVANE_LAPS");
}

// A "CORVANE_LAPS" job's members all arrive as texts; each falls back on its own default.
TEST_F(JobModelsTest, LapsPolicyDecodesEveryMemberLeniently) {
    using Complexity = JLAPSModel::PasswordComplexityModel;
    using Period = JLAPSModel::FrequencyPeriodModel;
    const ManualClock clock;
    const auto policy = [&](const std::string& members) {
        document = std::make_unique<pugi::xml_document>();
        EXPECT_TRUE(document->load_string(("<Job>" + members + "</Job>").c_str())) << members;
        auto model = resolveXml<JLAPSModel>(document->document_element(), clock);
        EXPECT_TRUE(model) << members;
        return model.value_or(JLAPSModel{});
    };
    struct Case {
        std::string members;
        std::function<bool(const JLAPSModel&)> holds;
    };
    const std::vector<Case> cases = {
        {"<LapsEnable>true</LapsEnable>", [](auto& m) { return m.enabled; }},
        {"<LapsEnable>True</LapsEnable>", [](auto& m) { return m.enabled; }},
        {"<LapsEnable>1</LapsEnable>", [](auto& m) { return m.enabled; }},
        {"<LapsEnable>TRUE</LapsEnable>", [](auto& m) { return !m.enabled; }},
        {"<PasswordComplexity>Medium</PasswordComplexity>",
         [](auto& m) { return m.passwordComplexity == Complexity::medium; }},
        {"<PasswordComplexity>complex</PasswordComplexity>",
         [](auto& m) { return m.passwordComplexity == Complexity::simple; }},
        {"<FrequencyPeriod>Months</FrequencyPeriod>",
         [](auto& m) { return m.frequencyPeriod == Period::months; }},
        {"<FrequencyPeriod>Weeks</FrequencyPeriod>",
         [](auto& m) { return m.frequencyPeriod == Period::days; }},
        {"<PasswordLength>20</PasswordLength>", [](auto& m) { return m.passwordLength == 20; }},
        {"", [](auto& m) { return m.passwordLength == 16 && m.rotationFrequency == 1; }},
        {"<PasswordLength>-4</PasswordLength><RotationFrequency>0</RotationFrequency>",
         [](auto& m) { return m.passwordLength == 0 && m.rotationFrequency == 0; }},
        {"<PasswordLength>many</PasswordLength>", [](auto& m) { return m.passwordLength == 16; }},
        {"",
         [](auto& m) {
             return m.type == "CORVANE_LAPS" && m.platform == "MacOS" && m.name.empty() &&
                    !m.createAccountIfNotPresent && !m.rotateUponUse && m.users.empty() &&
                    !m.userListUnreadable;
         }},
        {"<UserJSON><array><dict><Username>a</Username><Password>x</Password></dict></array>"
         "</UserJSON>",
         [](auto& m) {
             return m.users == std::vector<JLAPSModel::User>{{"a", "x"}} && !m.userListUnreadable;
         }},
        // One user without "Password" empties the list; the policy records that it was unreadable.
        {"<UserJSON><array><dict><Username>a</Username><Password>x</Password></dict><dict>"
         "<Username>b</Username></dict></array></UserJSON>",
         [](auto& m) { return m.users.empty() && m.userListUnreadable; }},
        {"<UserJSON/>", [](auto& m) { return m.users.empty() && !m.userListUnreadable; }},
        {"<UserJSON><array/></UserJSON>",
         [](auto& m) { return m.users.empty() && !m.userListUnreadable; }},
        {"<LastUpdatedTime>2024-03-05T14:05:09Z</LastUpdatedTime>",
         [](auto& m) {
             return m.lastUpdatedTime == Clock::TimePoint(std::chrono::seconds(1709647509));
         }},
        {"", [&](auto& m) { return m.lastUpdatedTime == clock.now(); }},
        {"<LastUpdatedTime>soon</LastUpdatedTime>",
         [&](auto& m) { return m.lastUpdatedTime == clock.now(); }},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.holds(policy(c.members))) << c.members;
    }
    EXPECT_EQ(JLAPSModel{}.passwordLength, 8);
}

// The stored JSON form reads back into the same policy; the JSON conversions report on standard
// output only.
TEST_F(JobModelsTest, LapsPolicyJsonRoundTrip) {
    const ManualClock clock;
    JLAPSModel policy;
    policy.enabled = true;
    policy.passwordComplexity = JLAPSModel::PasswordComplexityModel::medium;
    policy.frequencyPeriod = JLAPSModel::FrequencyPeriodModel::minutes;
    policy.lastUpdatedTime = Clock::TimePoint(std::chrono::seconds(1709647509));
    policy.users = {{"a", "x"}};
    const auto text = policy.toJSONString();
    ASSERT_TRUE(text);
    EXPECT_EQ(JLAPSModel::fromJSONString(*text, clock), policy);
    EXPECT_EQ(JLAPSModel::fromJSONString("[]", clock), std::nullopt);
    EXPECT_EQ(JLAPSModel::fromJSONString("{", clock), std::nullopt);
    // The server's text nested far past the limit is refused before anything walks it.
    EXPECT_EQ(
        JLAPSModel::fromJSONString(std::string(100000, '[') + std::string(100000, ']'), clock),
        std::nullopt);

    policy.name = std::string(1, static_cast<char>(0xFF));  // not UTF-8: no JSON text
    EXPECT_EQ(policy.toJSONString(), std::nullopt);
    EXPECT_TRUE(logs->entries().empty());
}

TEST_F(JobModelsTest, FileTransferDescriptionIsAllOrNothing) {
    const std::string fileJob =
        "<Name>n</Name><Type>t</Type><SubJobType>File Transfer</SubJobType><FileName>f</FileName>"
        "<FileExtension>.pdf</FileExtension><LocalPath>https://x</LocalPath>";
    auto model = decode<JFileTransferModel>(
        "<SubJobXmlData><JobID>1</JobID><SortOrder>-3</SortOrder><IsMaintenanceWindowJob>1"
        "</IsMaintenanceWindowJob><JobXmlData><Job>" +
        fileJob + "<DevicePath>/tmp</DevicePath></Job></JobXmlData></SubJobXmlData>");
    ASSERT_TRUE(model);
    EXPECT_EQ(model->jobId, "1");
    EXPECT_EQ(model->jobQueueId, "");
    EXPECT_EQ(model->sortOrder, -3);
    EXPECT_EQ(model->isMaintenanceWindow, true);
    ASSERT_TRUE(model->subJobs);
    EXPECT_EQ(model->subJobs->job.devicePath, "/tmp");

    model = decode<JFileTransferModel>("<SubJobXmlData><JobID>1</JobID><JobXmlData><Job>" +
                                       fileJob + "</Job></JobXmlData></SubJobXmlData>");
    ASSERT_TRUE(model);
    EXPECT_FALSE(model->subJobs);
}

// The members arrive as texts from the XML, but the record reads numbers and flags as well.
TEST_F(JobModelsTest, FileTransferMembersDecodeLeniently) {
    struct Case {
        const char* json;
        std::string jobId;
        bool maintenance;
        std::int64_t sortOrder;
    };
    const Case cases[] = {
        {R"({"SortOrder": "3"})", "", false, 3},
        {R"({"SortOrder": "abc"})", "", false, 0},
        {R"({"SortOrder": 2.9})", "", false, 2},
        {R"({"IsMaintenanceWindowJob": "True"})", "", true, 0},
        {R"({"IsMaintenanceWindowJob": "yes"})", "", false, 0},
        {R"({"JobID": 42})", "42", false, 0},
        {R"({"jobid": "7"})", "", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto model = JFileTransferModel::fromJson(nlohmann::json::parse(c.json)).value;
        ASSERT_TRUE(model);
        EXPECT_EQ(model->jobId, c.jobId);
        EXPECT_EQ(model->isMaintenanceWindow, c.maintenance);
        EXPECT_EQ(model->sortOrder, c.sortOrder);
    }

    const auto bare = decode<JFileTransferModel>(
        "<SubJobXmlData><JobID>J</JobID><JobQueueID>Q</JobQueueID></SubJobXmlData>");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->jobId, "J");
    EXPECT_EQ(bare->jobQueueId, "Q");
    EXPECT_EQ(bare->jobName, "");
    EXPECT_EQ(bare->jobVersion, "");
    EXPECT_EQ(bare->isMaintenanceWindow, false);
    EXPECT_EQ(bare->appliedThroughDefaultJob, false);
    EXPECT_EQ(bare->sortOrder, 0);
    EXPECT_FALSE(bare->subJobs);
}

TEST_F(JobModelsTest, ElementNestedBeyondTheLimitDecodesNothing) {
    // The policy record decodes from any keyed object, so only the depth can refuse it.
    std::string deep;
    for (int i = 0; i < 20'000; ++i) {
        deep += "<a>";
    }
    for (int i = 0; i < 20'000; ++i) {
        deep += "</a>";
    }
    EXPECT_FALSE(decode<JLAPSModel>("<Job><LapsEnable>1</LapsEnable>" + deep + "</Job>"));
    EXPECT_TRUE(logs->contains("Error decoding model: elements nest deeper than " +
                               std::to_string(kMaxXmlDepth) + " levels"));
    EXPECT_TRUE(decode<JLAPSModel>("<Job><LapsEnable>1</LapsEnable><a><a>x</a></a></Job>"));
}

TEST(LAPSUserCoding, RecordRoundTripsUnderItsFieldNames) {
    using namespace std::chrono;
    const LAPSUser full{.uid = "501",
                        .username = "alice",
                        .displayname = "R&D <Ops>",
                        .isConvertedFromLocal = true,
                        .status = LAPSStatusModel::changed,
                        .createdAt = sys_days{2024y / 3 / 5} + 14h + 5min + 9s + 250ms,
                        .updatedAt = sys_days{2001y / 1 / 1} + 1s,
                        .password = "a<b&c"};
    const auto json = toJson(full);
    EXPECT_EQ(json.at("status"), "Changed");
    EXPECT_EQ(json.at("isConvertedFromLocal"), true);
    EXPECT_EQ(json.at("password"), "a<b&c");
    EXPECT_DOUBLE_EQ(json.at("updatedAt").get<double>(), 1.0);
    const auto back = lapsUserFromJson(nlohmann::json::parse(json.dump()));
    ASSERT_TRUE(back) << back.error().description;
    EXPECT_EQ(*back, full);

    // Absent dates are left out and read back as absent.
    const LAPSUser bare{.uid = "502", .username = "bob", .status = LAPSStatusModel::new_};
    EXPECT_EQ(toJson(bare).dump(),
              R"({"displayname":"","isConvertedFromLocal":false,"password":"","status":"New",)"
              R"("uid":"502","username":"bob"})");
    EXPECT_EQ(*lapsUserFromJson(toJson(bare)), bare);
}

TEST(LAPSUserCoding, EveryKeyButTheDatesIsRequiredWithItsKind) {
    const auto valid = toJson(LAPSUser{.uid = "501", .username = "alice"});
    struct Case {
        const char* key;
        nlohmann::json value;  // null: the key is removed
    };
    for (const auto& c : std::vector<Case>{{"uid", nullptr},
                                           {"uid", 501},
                                           {"username", nullptr},
                                           {"displayname", nullptr},
                                           {"password", false},
                                           {"isConvertedFromLocal", "true"},
                                           {"isConvertedFromLocal", nullptr},
                                           {"status", "changed"},
                                           {"status", " Changed"},
                                           {"status", nullptr},
                                           {"createdAt", "2024-03-05T14:05:09Z"},
                                           {"updatedAt", 1e300}}) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
        auto json = valid;
        if (c.value.is_null()) {
            json.erase(c.key);
        } else {
            json[c.key] = c.value;
        }
        const auto decoded = lapsUserFromJson(json);
        ASSERT_FALSE(decoded);
        EXPECT_NE(decoded.error().description.find(std::string("\"") + c.key + "\""),
                  std::string::npos);
    }
    EXPECT_FALSE(lapsUserFromJson(nlohmann::json::array()));
    auto withNullDate = valid;
    withNullDate["createdAt"] = nullptr;
    EXPECT_TRUE(lapsUserFromJson(withNullDate));
}

}  // namespace
}  // namespace corvane::testing
