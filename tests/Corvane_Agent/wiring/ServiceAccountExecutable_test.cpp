#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/helper_client/KeychainUtil.h"
#include "platform/keychain/KeychainFile.h"
#include "tests/Corvane_Agent/wiring/InstalledAgentTestSupport.h"

namespace corvane {
namespace {

using testing::requestField;
using namespace std::chrono_literals;

constexpr const char* kServiceAccountDeviceId = "DEVICE-E2E-SA";
constexpr const char* kJobId = "SA3";

// The service account's state item as the helper's keychain holds it, opened with the stored-data
// cipher: the JSON record, or "" when there is none.
std::string storedStateJson(const testing::TempRoot& root) {
    const keychain::KeychainFile file(root.path() / "Library/Keychains/System.keychain",
                                      root.path() / std::string(keychain::kKeyFilePath).substr(1));
    const std::string fullName = KeychainUtil::fullName("CorvaneServiceAccount", "state");
    const auto text = file.findGenericPassword({fullName, fullName});
    if (!text.ok() || !text.value().starts_with("state:")) {
        return "";
    }
    const auto sealed = base64Decode(text.value().substr(6));
    const auto inner = sealed ? EncryptionManager::shared().decrypt(*sealed) : std::nullopt;
    const auto json =
        inner ? base64Decode(std::string(inner->begin(), inner->end())) : std::nullopt;
    return json ? std::string(json->begin(), json->end()) : "";
}

// The built agent with the real helper tool, handed a run-script job whose tag line disables the
// service account: the state goes to the helper's keychain, the job is acknowledged and the real
// lifecycle manager follows the change.
TEST(ServiceAccountExecutableTest, DisableTagStoresTheDisabledStateThroughTheHelper) {
    testing::InstalledAgent agent(kServiceAccountDeviceId);
    agent.queueNextJob(testing::runScriptJob(
        kJobId, "Q3", "echo SA-MARKER-3&amp;lt;br/&amp;gt;!#corvane ServiceAccount Disable"));
    ASSERT_TRUE(agent.installHelper());
    ASSERT_TRUE(agent.startAgent());

    ASSERT_TRUE(testing::waitFor([&] { return !agent.bodiesOf("JobAck").empty(); }, 120s))
        << agent.agentOutput();
    const auto acks = agent.bodiesOf("JobAck");
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(requestField(acks.front(), "JobID"), kJobId);
    EXPECT_EQ(requestField(acks.front(), "Success"), "true");

    ASSERT_TRUE(testing::waitFor([&] { return !storedStateJson(agent.root()).empty(); }, 30s));
    const auto state = nlohmann::json::parse(storedStateJson(agent.root()));
    EXPECT_EQ(state.at("status"), "disabled");
    EXPECT_EQ(state.at("attempts"), 0);
    EXPECT_TRUE(testing::waitFor(
        [&] { return agent.logged("Service account disabled successfully"); }, 30s));
    EXPECT_FALSE(agent.logged("[StandIn] ServiceAccountManager::"));
}

}  // namespace
}  // namespace corvane
