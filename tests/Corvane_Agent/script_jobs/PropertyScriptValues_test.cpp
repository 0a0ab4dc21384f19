#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <map>

#include "Corvane_Agent/script_jobs/CustomPropertyValues.h"
#include "tests/Corvane_Agent/script_jobs/CustomPropertyTestSupport.h"
#include "tests/support/FileReads.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CustomPropertyBed;

class PropertyScriptValuesTest : public ::testing::Test {
  protected:
    void SetUp() override { runner_ = PropertiesUpdateThread::create(bed_.services()); }

    std::future<Result<std::string>> valueOf(const std::string& encryptedScript,
                                             const std::string& key, const std::string& dataType) {
        auto promise = std::make_shared<std::promise<Result<std::string>>>();
        auto future = promise->get_future();
        runner_->getValueFromScript(
            encryptedScript, key, dataType,
            [promise](Result<std::string> result) { promise->set_value(std::move(result)); });
        return future;
    }
    fs::path scriptFolder() const { return bed_.helper.root.dataFolder() / "components/launchhd"; }

    CustomPropertyBed bed_;
    std::shared_ptr<PropertiesUpdateThread> runner_;
};

// What one script yields: a value, or the failure's domain.
struct ScriptCase {
    std::string script;
    std::string dataType;
    std::string expected;
    bool fails = false;
};

TEST_F(PropertyScriptValuesTest, OutputIsValidatedAgainstTheDataType) {
    std::vector<ScriptCase> cases = {
        {"echo 42", "Numbers", "42"},
        {"echo 1e3", "Numbers", "1e3"},
        {"echo -3.5", "Numbers", "-3.5"},
        {"echo 12abc", "Numbers", kDataTypeDomain, true},
        {"echo YES", "Boolean", kDataTypeDomain, true},
        {"echo TRUE", "Boolean", "TRUE"},
        {"echo hello", "Colour", kDataTypeDomain, true},
        {"echo '1: command not found'", "String", kSyntaxErrorDomain, true},
        {"echo 'rm: Operation not permitted'", "String", kNotPermittedDomain, true},
    };
    for (const char* type : {"String", "Numbers", "Boolean", "Enum", "Date"}) {
        cases.push_back({"echo 1", type, "true"});
        cases.push_back({"echo 0", type, "false"});
        const bool needsText = std::string(type) == "Boolean" || std::string(type) == "Numbers";
        cases.push_back({":", type, needsText ? kDataTypeDomain : "", needsText});
    }
    std::vector<std::future<Result<std::string>>> results;
    for (std::size_t index = 0; index < cases.size(); ++index) {
        results.push_back(valueOf(base64Encode(cases[index].script), "k" + std::to_string(index),
                                  cases[index].dataType));
    }
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const ScriptCase& expected = cases[index];
        ASSERT_EQ(results[index].wait_for(60s), std::future_status::ready) << expected.script;
        const auto result = results[index].get();
        const std::string what = expected.script + " as " + expected.dataType;
        if (expected.fails) {
            ASSERT_FALSE(result.ok()) << what << " gave " << result.value();
            EXPECT_EQ(result.error().domain, expected.expected) << what;
        } else {
            ASSERT_TRUE(result.ok()) << what << ": " << result.error().domain;
            EXPECT_EQ(result.value(), expected.expected) << what;
        }
    }
}

TEST_F(PropertyScriptValuesTest, OutputErrorsCarryCodeTwoAndTheWholeOutput) {
    const auto result =
        valueOf(base64Encode("echo 'x: command not found'; echo more"), "syntax", "String").get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, 2);
    EXPECT_NE(result.error().description.find("x: command not found"), std::string::npos);
    EXPECT_NE(result.error().description.find("more"), std::string::npos);
}

TEST_F(PropertyScriptValuesTest, ScriptTextThatCannotBeReadFailsBeforeAnythingRuns) {
    std::string broken = base64Encode("echo one two three four");
    broken.insert(8, "\n");
    EXPECT_EQ(valueOf(broken, "b64", "String").get().error().domain, kBase64DecodeDomain);
    EXPECT_EQ(
        valueOf(base64Encode(std::string("echo \xff\xfe")), "utf8", "String").get().error().domain,
        kScriptTextDomain);
    for (const std::string key : {"", "../x", "a/b", ".."}) {
        const auto result = valueOf(base64Encode("echo 1"), key, "String").get();
        ASSERT_FALSE(result.ok()) << key;
        EXPECT_NE(result.error().description.find("single path component"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(scriptFolder()) && !fs::is_empty(scriptFolder()));
}

TEST_F(PropertyScriptValuesTest, ScriptFileIsPlainTextRootOwnedAndKeptUntilReplaced) {
    const std::string html = "a &amp;&amp; b\n<b>x</b>\n[ 1 < 2 ]\necho done";
    ASSERT_TRUE(valueOf(base64Encode(html), "lines", "String").get().ok());
    const fs::path file = scriptFolder() / "Custom_Script_lines.sh";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(testing::readFile(file), "a && b\nx\n[ 1 < 2 ]\necho done");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    EXPECT_EQ(valueOf(base64Encode("echo second"), "lines", "String").get().value(), "second");
    EXPECT_EQ(testing::readFile(file), "echo second");
}

TEST_F(PropertyScriptValuesTest, ScriptStillRunningAtTheTimeOutIsEndedAndFails) {
    // The helper ends a run at the same time-out on the real clock. Here the agent's clock is the
    // bed's manual one and may pass the time-out before the agent has read which process to end,
    // so the time-out is short enough for the helper's own limit to end the script meanwhile.
    constexpr int kTimeoutSeconds = 5;
    auto services = bed_.services();
    services.scriptTimeout = kTimeoutSeconds;
    runner_ = PropertiesUpdateThread::create(std::move(services));
    const fs::path started = bed_.helper.root.path() / "started";
    // The script's own process hangs: the time-out ends that process (its children it does not).
    auto result =
        valueOf(base64Encode("touch '" + started.string() + "'\nexec sleep 60"), "hung", "String");
    ASSERT_TRUE(testing::waitUntil([&] { return fs::exists(started); }));
    // The time-out may be armed only after the script has started, so the clock moves on past
    // it again until the value comes.
    for (int step = 0; step < 300 && result.wait_for(100ms) != std::future_status::ready; ++step) {
        bed_.helper.clock.advance(std::chrono::seconds(kTimeoutSeconds + 1));
    }
    ASSERT_EQ(result.wait_for(0s), std::future_status::ready);
    const auto value = result.get();
    ASSERT_FALSE(value.ok());
    EXPECT_EQ(value.error().domain, kScriptTimedOutDomain);
}

TEST_F(PropertyScriptValuesTest, UploadSendsEveryPairEscapedInOneRequest) {
    auto log = testing::RecordingLogWriter::install();
    runner_->sendCustomPropertiesToServer({{"first", "a<b&c"}, {"second", "2"}});
    ASSERT_TRUE(bed_.server.waitForRequests(testing::FakeManagementServer::kDeviceServicesPath, 1));
    // The reply is checked against the bed's keys: the bed must outlive its completion.
    ASSERT_TRUE(testing::waitUntil([&] { return log->contains("Server Response: "); }));
    log->uninstall();
    const auto body = bed_.server.requests().front().plainBody;
    EXPECT_EQ(body.rfind("<?xml version='1.0' standalone='yes' ?><Request><MsgType>"
                         "CustomFieldManagement</MsgType><SubMsgType>set_custom_property_value"
                         "</SubMsgType><DeviceID>DEV-CP</DeviceID><CustomerID>CUS-CP</CustomerID>"
                         "<CustomField><CustomFields>first</CustomFields>",
                         0),
              0u)
        << body;
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(bed_.uploads(), std::vector<Pairs>({{{"first", "a<b&c"}, {"second", "2"}}}));
}

TEST_F(PropertyScriptValuesTest, UploadWithoutIdsSendsNothingAndAFailedOneIsNotRetried) {
    auto log = testing::RecordingLogWriter::install();
    bed_.setIds("", "CUS-CP");
    runner_->sendCustomPropertiesToServer({{"k", "v"}});
    EXPECT_TRUE(log->contains("Failed to retrieve serverPath or deviceId"));

    bed_.setIds("DEV-CP", "CUS-CP");
    bed_.server.enqueueReply(testing::FakeManagementServer::kDeviceServicesPath,
                             testing::FakeManagementServer::Reply::with(500, "boom"));
    runner_->sendCustomPropertiesToServer({{"k", "v"}});
    ASSERT_TRUE(testing::waitUntil([&] {
        for (const auto& entry : log->entries()) {
            if (entry.level == LogLevel::ERROR && entry.message.starts_with("Error: ")) {
                return true;
            }
        }
        return false;
    }));
    EXPECT_EQ(bed_.server.requestCount(), 1u);
    log->uninstall();
}

}  // namespace
}  // namespace corvane
