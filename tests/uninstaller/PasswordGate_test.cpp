#include "uninstaller/PasswordGate.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/paths/Paths.h"
#include "tests/support/TempRoot.h"
#include "tests/uninstaller/UninstallerFixtures.h"

namespace corvane::uninstaller {
namespace {

using corvane::testing::writeAgentPreferences;

TEST(PasswordGateSuite, SuiteNameOpensTheAgentsOwnDomainFile) {
    corvane::testing::TempRoot root;
    EXPECT_EQ(suiteFile(), paths::resolve("~/Library/Preferences/com.brimlow.Corvane-Vorn.plist"));
    EXPECT_EQ(suiteFile().string().rfind(root.path().string(), 0), 0u);
}

struct GateCase {
    const char* name;
    std::optional<PlistValue> enable;
    std::optional<PlistValue> password;
    bool gateOn;
};

TEST(PasswordGateSuite, OnlyTheTextOneWithAPasswordTurnsTheGateOn) {
    const GateCase cases[] = {
        {"Boolean true", PlistValue(true), PlistValue("hash"), true},
        {"text 1", PlistValue("1"), PlistValue("hash"), true},
        {"integer 1", PlistValue(std::int64_t{1}), PlistValue("hash"), true},
        {"text true", PlistValue("true"), PlistValue("hash"), false},
        {"Boolean false", PlistValue(false), PlistValue("hash"), false},
        {"no switch", std::nullopt, PlistValue("hash"), false},
        {"no password", PlistValue(true), std::nullopt, false},
        {"password not a text", PlistValue(true), PlistValue(std::int64_t{7}), false},
    };
    for (const auto& gateCase : cases) {
        SCOPED_TRACE(gateCase.name);
        corvane::testing::TempRoot root;
        PlistDictionary entries;
        if (gateCase.enable) {
            entries["EnableUninstallerPassword"] = *gateCase.enable;
        }
        if (gateCase.password) {
            entries["Password"] = *gateCase.password;
        }
        writeAgentPreferences(suiteFile(), entries);
        const PasswordGate gate = readPasswordGate(suiteFile());
        EXPECT_TRUE(gate.suiteReadable);
        EXPECT_EQ(gate.passwordHash.has_value(), gateCase.gateOn);
        if (gateCase.gateOn) {
            EXPECT_EQ(*gate.passwordHash, "hash");
        }
    }
}

TEST(PasswordGateSuite, MissingFileIsAnEmptySuiteAndABrokenOneIsUnreadable) {
    corvane::testing::TempRoot root;
    EXPECT_TRUE(readPasswordGate(suiteFile()).suiteReadable);
    EXPECT_FALSE(readPasswordGate(suiteFile()).passwordHash);

    root.writeFile(suiteFile().lexically_relative(root.path()), "not a property list");
    const PasswordGate gate = readPasswordGate(suiteFile());
    EXPECT_FALSE(gate.suiteReadable);
    EXPECT_FALSE(gate.passwordHash);
}

}  // namespace
}  // namespace corvane::uninstaller
