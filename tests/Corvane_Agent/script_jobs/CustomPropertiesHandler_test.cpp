#include "Corvane_Agent/script_jobs/CustomPropertiesHandler.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/Corvane_Agent/script_jobs/CustomPropertyTestSupport.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::CustomPropertyBed;
using testing::FakeManagementServer;

// One record of the server's list.
std::string attributeRecord(const std::string& key, const std::string& value,
                            const std::optional<std::string>& script, bool scripted = true) {
    nlohmann::json record = {{"key", key},
                             {"dataType", "String"},
                             {"value", value},
                             {"isSynced", true},
                             {"isDerived", false},
                             {"sendToDevice", true},
                             {"retrieveValueFromScript", scripted},
                             {"timeInterval", 60}};
    if (script) {
        record["script"] = base64Encode(*script);
    }
    return record.dump();
}

std::string attributesReply(const std::vector<std::string>& records) {
    std::string list = "[";
    for (const auto& record : records) {
        list += (list.size() > 1 ? "," : "") + record;
    }
    return "<Response><CustomAttributes>" + list + "]</CustomAttributes></Response>";
}

class CustomPropertiesHandlerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        log_ = testing::RecordingLogWriter::install();
        runner_ = PropertiesUpdateThread::create(bed_.services());
        handler_ = CustomPropertiesHandler::create(bed_.services(), runner_);
        auto kept = CustomPropertyBed::scripted("kept", "echo kept", 60, "stored");
        kept.retrieveValueFromScript = false;
        bed_.insert(kept, std::nullopt);
    }
    void TearDown() override {
        runner_->stopScriptRunner();
        // Work still in flight holds the handler and the runner: both go before the bed does.
        const std::weak_ptr<CustomPropertiesHandler> handler = handler_;
        const std::weak_ptr<PropertiesUpdateThread> runner = runner_;
        handler_.reset();
        runner_.reset();
        EXPECT_TRUE(
            testing::pumpMainUntil([&] { return handler.expired() && bed_.runnerGone(runner); }));
        log_->uninstall();
    }

    std::size_t finished() const {
        const auto entries = log_->entries();
        return static_cast<std::size_t>(
            std::count_if(entries.begin(), entries.end(), [](const LogEntry& entry) {
                return entry.message.find("handlePropertiesData execution completed!") !=
                       std::string::npos;
            }));
    }
    void answer(int status, const std::string& body) {
        bed_.server.enqueueReply(FakeManagementServer::kDeviceServicesPath, "GetCustomAttributes",
                                 FakeManagementServer::Reply::with(status, body));
    }
    // Fetches once and waits for the rebuild to end.
    bool fetch(std::size_t fetches = 1) {
        handler_->getCustomProperties();
        return testing::pumpMainUntil([&] { return finished() >= fetches; }, 60s);
    }
    std::vector<std::string> keys() {
        std::vector<std::string> keys;
        for (const auto& row : bed_.rows()) {
            keys.push_back(row.key.value_or(""));
        }
        std::sort(keys.begin(), keys.end());
        return keys;
    }
    std::optional<std::string> lookup(const std::string& key) {
        std::promise<std::optional<std::string>> value;
        handler_->getCustomPropertyValue(
            key, [&](std::optional<std::string> found) { value.set_value(std::move(found)); });
        return value.get_future().get();
    }

    CustomPropertyBed bed_;
    std::shared_ptr<testing::RecordingLogWriter> log_;
    std::shared_ptr<PropertiesUpdateThread> runner_;
    std::shared_ptr<CustomPropertiesHandler> handler_;
};

TEST_F(CustomPropertiesHandlerTest, FetchReplacesTheTableRunsScriptsAndSendsWhatDiffers) {
    std::string reply = attributesReply(
        {attributeRecord("seven", "3", "echo 7"), attributeRecord("same", "same", "echo same"),
         attributeRecord("broken", "x", "echo 'y: command not found'"),
         attributeRecord("plain", "v%20w", "echo 1", false)});
    // The markup arrives escaped; it is read like a plain reply.
    for (const auto& [from, to] : {std::pair{"<", "&lt;"}, std::pair{">", "&gt;"}}) {
        for (auto at = reply.find(from); at != std::string::npos; at = reply.find(from, at)) {
            reply.replace(at, 1, to);
        }
    }
    answer(200, reply);
    ASSERT_TRUE(fetch());

    const auto request = bed_.server.requests().front().plainBody;
    EXPECT_EQ(testing::requestField(request, "MsgType"), "Job");
    EXPECT_EQ(testing::requestField(request, "SubMsgType"), "GetCustomAttributes");
    EXPECT_EQ(testing::requestField(request, "DeviceID"), "DEV-CP");
    EXPECT_EQ(testing::requestField(request, "XMLVersion"), "2");

    EXPECT_EQ(keys(), (std::vector<std::string>{"broken", "plain", "same", "seven"}));
    EXPECT_EQ(bed_.row("seven")->value, "7");
    EXPECT_EQ(bed_.row("same")->value, "same");
    EXPECT_EQ(bed_.row("broken")->value, "N/A");
    EXPECT_EQ(bed_.row("plain")->value, "v w");
    ASSERT_TRUE(bed_.server.waitForRequests(FakeManagementServer::kDeviceServicesPath, 2));
    EXPECT_EQ(bed_.uploads(),
              (std::vector<std::vector<std::pair<std::string, std::string>>>{{{"seven", "7"}}}));
    EXPECT_TRUE(runner_->isRunning());

    // The lookup: a stored value; "N/A" and an unknown key give nothing.
    EXPECT_EQ(lookup("plain"), "v w");
    EXPECT_EQ(lookup("broken"), std::nullopt);
    EXPECT_EQ(lookup("nothing"), std::nullopt);
}

TEST_F(CustomPropertiesHandlerTest, RepliesThatCannotBeReadKeepTheStoredProperties) {
    struct ReplyCase {
        std::string body;
        std::vector<std::string> keysAfter;
    };
    const std::vector<ReplyCase> cases = {
        {"this is not XML <", {"kept"}},
        {attributesReply({attributeRecord("noscript", "v", std::nullopt)}), {"kept"}},
        {attributesReply({R"({"key":"k","dataType":"String","value":"v","isSynced":true,)"
                          R"("isDerived":false,"sendToDevice":true,"retrieveValueFromScript":)"
                          R"(false,"script":"","timeInterval":"5"})"}),
         {"kept"}},
        {attributesReply({}), {}},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        runner_->stopScriptRunner();
        answer(200, cases[index].body);
        ASSERT_TRUE(fetch(index + 1)) << cases[index].body;
        EXPECT_EQ(keys(), cases[index].keysAfter) << cases[index].body;
        EXPECT_TRUE(runner_->isRunning()) << cases[index].body;
    }
    EXPECT_EQ(bed_.requestsOf("set_custom_property_value"), 0u);
}

TEST_F(CustomPropertiesHandlerTest, AResponseWithoutAttributesEmptiesTheTable) {
    answer(200, "<Response><Status>OK</Status></Response>");
    ASSERT_TRUE(fetch());
    testing::pumpMainUntil([&] { return keys().empty(); });
    EXPECT_TRUE(keys().empty());
}

TEST_F(CustomPropertiesHandlerTest, FailedFetchOrMissingDeviceIdLeavesTableAndRunnerAlone) {
    runner_->startScriptRunner();
    answer(500, "error page");
    handler_->getCustomProperties();
    ASSERT_TRUE(testing::waitUntil(
        [&] { return log_->contains("CustomPropertiesHandler getCustomProperties error="); }));
    EXPECT_EQ(keys(), std::vector<std::string>{"kept"});
    EXPECT_TRUE(runner_->isRunning());

    bed_.setIds("", "CUS-CP");
    handler_->getCustomProperties();
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "Failed to retrieve serverPath or deviceId"));
    EXPECT_EQ(bed_.server.requestCount(), 1u);
}

TEST_F(CustomPropertiesHandlerTest, TwoFetchesAtOnceRebuildOneAfterTheOther) {
    bed_.server.enqueueReply(
        FakeManagementServer::kDeviceServicesPath, "GetCustomAttributes",
        FakeManagementServer::Reply::held(
            200, attributesReply({attributeRecord("first", "1", "echo 1", false)})));
    answer(200, attributesReply({attributeRecord("second", "2", "echo 2", false)}));
    handler_->getCustomProperties();
    handler_->getCustomProperties();
    ASSERT_TRUE(bed_.server.waitForHeld(1));
    EXPECT_EQ(bed_.server.requestCount(), 1u) << "the second fetch waits for the first";
    bed_.server.releaseReplies();
    ASSERT_TRUE(testing::pumpMainUntil([&] { return finished() >= 2; }, 60s));
    EXPECT_EQ(bed_.requestsOf("GetCustomAttributes"), 2u);
    EXPECT_EQ(keys(), std::vector<std::string>{"second"});
}

}  // namespace
}  // namespace corvane
