#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "Corvane_Agent/core/Encoding.h"
#include "tests/Corvane_Agent/wiring/InstalledAgentTestSupport.h"

namespace corvane {
namespace {

using testing::FakeManagementServer;
using testing::requestField;
using namespace std::chrono_literals;

constexpr const char* kPropertiesJobId = "CP1";

std::string propertyRecord(const std::string& key, const std::string& value, bool scripted,
                           const std::string& script) {
    return nlohmann::json({{"key", key},
                           {"dataType", "Numbers"},
                           {"value", value},
                           {"isSynced", true},
                           {"isDerived", false},
                           {"sendToDevice", true},
                           {"retrieveValueFromScript", scripted},
                           {"script", base64Encode(script)},
                           {"timeInterval", 60}})
        .dump();
}

// The built agent under a temporary root folder with the real helper tool: the loopback server
// hands it an "Attributes" job and answers the property fetch with two properties, one of them
// a script whose output differs from the server's value.
TEST(CustomPropertiesExecutableTest, AttributesJobSendsTheScriptValueThatDiffersAndNoAck) {
    testing::InstalledAgent agent("DEVICE-E2E-CP");
    agent.queueNextJob(std::string("<Response><JobID>") + kPropertiesJobId +
                       "</JobID><JobQueueID>QCP</JobQueueID><JobXmlData><Job><Type>Attributes"
                       "</Type></Job></JobXmlData></Response>");
    agent.server().enqueueReply(
        FakeManagementServer::kDeviceServicesPath, "GetCustomAttributes",
        FakeManagementServer::Reply::with(
            200, "<Response><CustomAttributes>[" + propertyRecord("seven", "3", true, "echo 7") +
                     "," + propertyRecord("fixed", "5", false, "echo 9") +
                     "]</CustomAttributes></Response>"));
    ASSERT_TRUE(agent.installHelper());
    ASSERT_TRUE(agent.startAgent());

    ASSERT_TRUE(testing::waitFor(
        [&] { return !agent.bodiesOf("set_custom_property_value").empty(); }, 120s))
        << agent.agentOutput();
    const auto fetches = agent.bodiesOf("GetCustomAttributes");
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_EQ(requestField(fetches.front(), "DeviceID"), "DEVICE-E2E-CP");
    EXPECT_EQ(requestField(fetches.front(), "XMLVersion"), "2");

    const auto uploads = agent.bodiesOf("set_custom_property_value");
    ASSERT_EQ(uploads.size(), 1u);
    pugi::xml_document upload;
    ASSERT_TRUE(upload.load_string(uploads.front().c_str()));
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto field : upload.child("Request").children("CustomField")) {
        pairs.emplace_back(field.child_value("CustomFields"),
                           field.child_value("CustomFieldsValue"));
    }
    EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{"seven", "7"}}));
    for (const auto& ack : agent.bodiesOf("JobAck")) {
        EXPECT_NE(requestField(ack, "JobID"), kPropertiesJobId) << ack;
    }
}

}  // namespace
}  // namespace corvane
