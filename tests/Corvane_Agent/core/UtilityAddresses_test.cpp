#include <gtest/gtest.h>

#include "Corvane_Agent/core/HardwareUtil.h"
#include "Corvane_Agent/core/Utility.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane {
namespace {

using Kind = Utility::ServerURLKind;

std::string address(Kind kind, const std::string& server, const std::string& customer = "acme",
                    const std::string& vendor = "v1", const std::string& device = "",
                    const std::string& group = "", const std::string& qr = "") {
    const auto url = Utility::getURL(kind, server, customer, vendor, device, group, qr);
    return url ? url->absoluteString() : "(none)";
}

const std::string kPage = "/Windows/View/WindowsEnroll.html?id=";

TEST(UtilityGetURL, ServiceAddressAppendsThePathAsItStands) {
    EXPECT_EQ(address(Kind::vornService, "https://s"), "https://s/vornservice");
    EXPECT_EQ(address(Kind::vornService, "https://s/"), "https://s//vornservice");
    const auto relative = Utility::getURL(Kind::vornService, "", "a", "b", "c", "d", "e");
    ASSERT_TRUE(relative.has_value());
    EXPECT_FALSE(relative->isAbsolute());
    EXPECT_EQ(relative->absoluteString(), "/vornservice");
}

TEST(UtilityGetURL, EnrolmentPageCarriesItsQueryInFixedOrder) {
    auto log = testing::RecordingLogWriter::install();
    const std::string version = HardwareUtil::getAppVersion();
    EXPECT_EQ(address(Kind::enrollPage, "https://s", "acme", "v1", "Mac 1"),
              "https://s" + kPage +
                  "acme&appru=abc&platform=ios&vendorid=v1&OSType=macOS&devicename=Mac%201"
                  "&agentversion=" +
                  version);
    EXPECT_EQ(address(Kind::enrollPage, "https://s", "", "", "", "g7", "q1"),
              "https://s" + kPage +
                  "&appru=abc&platform=ios&vendorid=&OSType=macOS&groupid=g7&QRCodeId=q1"
                  "&agentversion=" +
                  version);
    EXPECT_EQ(address(Kind::enrollPage, "").rfind(kPage, 0), 0u);
    EXPECT_TRUE(log->has(LogLevel::INFO,
                         "getURL called with ->  serverPath: https://s , customerID: acme , "
                         "vendorid: v1 , deviceName: Mac 1 , groupID:  "));
    log->uninstall();
}

TEST(UtilityGetURL, EachValueIsEncodedOnItsOwn) {
    const std::pair<const char*, const char*> cases[] = {
        {"Mac 1", "Mac%201"},
        {"%41", "%2541"},
        {"R&D Mac", "R%26D%20Mac"},
        {"C++", "C%2B%2B"},
        {"x&groupid=42", "x%26groupid%3D42"},
        {"a#b", "a%23b"},
        {"Zoë's", "Zo%C3%AB's"},
    };
    for (const auto& [name, encoded] : cases) {
        const std::string page = address(Kind::enrollPage, "https://s", "acme", "v1", name);
        EXPECT_NE(page.find(std::string("&devicename=") + encoded + "&agentversion="),
                  std::string::npos)
            << name << " -> " << page;
    }
    EXPECT_NE(
        address(Kind::enrollPage, "https://s", "acme", "v1", "", "  ").find("&groupid=%20%20&"),
        std::string::npos);
}

}  // namespace
}  // namespace corvane
