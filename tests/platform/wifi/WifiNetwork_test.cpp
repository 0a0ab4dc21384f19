#include "platform/wifi/WifiNetwork.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/StubTools.h"
#include "tests/support/TempRoot.h"

namespace corvane::wifi {
namespace {

TEST(WifiNetworkName, TerseListingGivesTheActiveNetwork) {
    struct Row {
        const char* output;
        std::optional<std::string> name;
    };
    const Row rows[] = {
        {"no:Cafe\nyes:Office\nno:Office-5G\n", "Office"},
        {"yes:Lab\\:5G \\\\ east\n", "Lab:5G \\ east"},
        {"yes:Caf\xC3\xA9\n", "Caf\xC3\xA9"},
        {"no:Cafe\nno:Office\n", std::nullopt},
        {"yes:\n", std::nullopt},
        {"yes\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(activeNetworkName(row.output), row.name) << row.output;
    }
}

class NetworkManagerWifiTest : public ::testing::Test {
  protected:
    NetworkManagerWifiTest() { corvane::testing::putStubToolsOnPath(); }

    corvane::testing::TempRoot root_;
    process::SystemProcessRunner runner_{Clock::system()};
    NetworkManagerWifi wifi_{runner_};
};

TEST_F(NetworkManagerWifiTest, AsksTheToolForItsListingWithoutANewScan) {
    root_.writeFile("tmp/stubs/nmcli.out", "no:Cafe\nyes:Office\n");
    EXPECT_EQ(wifi_.currentNetworkName(), "Office");
    EXPECT_EQ(corvane::testing::stubCallsIn(root_.path() / "tmp/stubs/nmcli.args"),
              (std::vector<std::vector<std::string>>{
                  {"-t", "-f", "active,ssid", "dev", "wifi", "list", "--rescan", "no"}}));
}

TEST_F(NetworkManagerWifiTest, NoNetworkWhenTheToolFailsOrIsMissing) {
    // NetworkManager not running: the tool's status 8.
    root_.writeFile("tmp/stubs/nmcli.out", "yes:Office\n");
    root_.writeFile("tmp/stubs/nmcli.status", "8");
    EXPECT_EQ(wifi_.currentNetworkName(), std::nullopt);

    const std::string path = std::getenv("PATH");
    ::setenv("PATH", root_.path().c_str(), 1);
    EXPECT_EQ(wifi_.currentNetworkName(), std::nullopt);
    ::setenv("PATH", path.c_str(), 1);
}

}  // namespace
}  // namespace corvane::wifi
