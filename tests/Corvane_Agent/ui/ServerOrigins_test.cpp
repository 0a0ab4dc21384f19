#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Corvane_Agent/ui/ServerOrigins.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane {
namespace {

// The store page on its own port and the server path, as the App Store tab gives them.
ServerOrigins storeAndServer() {
    return ServerOrigins([] {
        return std::vector<Url>{*Url::parse("https://Server.example:4434/store/"),
                                *Url::parse("https://server.example")};
    });
}

TEST(ServerOriginsTest, AdmitsOnlyTheServersOwnOrigins) {
    const auto log = testing::RecordingLogWriter::install();
    const ServerOrigins origins = storeAndServer();
    const struct {
        const char* url;
        WebLoad load;
        bool admitted;
    } cases[] = {
        {"https://server.example:4434/store/?x=1", WebLoad::navigation, true},
        {"HTTPS://SERVER.EXAMPLE:4434/other", WebLoad::subresource, true},
        {"https://server.example/logo.png", WebLoad::subresource, true},
        {"https://server.example:443/", WebLoad::navigation, true},
        {"blob:https://server.example:4434/0b1c", WebLoad::subresource, true},
        {"about:blank", WebLoad::navigation, true},
        {"data:image/png;base64,iVBORw0KGgo=", WebLoad::subresource, true},
        // Another scheme, port or host of the same name is another origin.
        {"http://server.example/", WebLoad::navigation, false},
        {"https://server.example:8443/", WebLoad::subresource, false},
        {"https://server.example.attacker.example/", WebLoad::navigation, false},
        {"https://server.example@attacker.example/", WebLoad::navigation, false},
        {"https://attacker.example/", WebLoad::subresource, false},
        {"blob:https://attacker.example/0b1c", WebLoad::subresource, false},
        {"data:text/html,<script>x</script>", WebLoad::navigation, false},
        {"file:///etc/shadow", WebLoad::subresource, false},
        {"javascript:alert(1)", WebLoad::navigation, false},
        {"not an address", WebLoad::navigation, false},
        {"/relative", WebLoad::navigation, false},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(origins.admits(entry.url, entry.load), entry.admitted) << entry.url;
    }
    log->uninstall();
}

TEST(ServerOriginsTest, WithoutAServerNothingIsAdmitted) {
    const auto log = testing::RecordingLogWriter::install();
    const ServerOrigins origins([] { return std::vector<Url>{}; });
    EXPECT_FALSE(origins.admits("https://server.example/", WebLoad::navigation));
    const ServerOrigins hostless([] { return std::vector<Url>{*Url::parse("file:///tmp/x")}; });
    EXPECT_FALSE(hostless.admits("file:///tmp/x", WebLoad::navigation));
    log->uninstall();
}

TEST(ServerOriginsTest, ARefusalIsLoggedWithItsOriginOnly) {
    const auto log = testing::RecordingLogWriter::install();
    const ServerOrigins origins = storeAndServer();
    EXPECT_FALSE(
        origins.admits("https://Attacker.example/collect?token=s3cret", WebLoad::subresource));
    EXPECT_FALSE(origins.admits("http://server.example:8080/page", WebLoad::navigation));
    EXPECT_TRUE(log->has(LogLevel::WARN,
                         "Web view refused a request to "
                         "https://attacker.example:443: not the management server's"));
    EXPECT_TRUE(log->has(LogLevel::WARN,
                         "Web view refused a navigation to "
                         "http://server.example:8080: not the management server's"));
    EXPECT_FALSE(log->contains("s3cret"));
    log->uninstall();
}

}  // namespace
}  // namespace corvane
