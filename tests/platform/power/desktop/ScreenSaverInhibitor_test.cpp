#include "platform/power/desktop/ScreenSaverInhibitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/platform/power/desktop/ScreenSaverTestSupport.h"

namespace corvane::power {
namespace {

using namespace std::chrono_literals;

class ScreenSaverInhibitorTest : public ::testing::Test {
  protected:
    testing::PrivateSessionBus bus_;
    QDBusConnection agentBus_ = bus_.connect("agent");
};

TEST_F(ScreenSaverInhibitorTest, FindsTheServiceAtEitherOfItsPaths) {
    for (const char* path : {"/org/freedesktop/ScreenSaver", "/ScreenSaver"}) {
        SCOPED_TRACE(path);
        testing::ServedScreenSaver service(bus_, path);
        ScreenSaverInhibitor inhibitor(agentBus_);

        const Result<InhibitCookie> cookie = inhibitor.inhibit("a reason");
        ASSERT_TRUE(cookie.ok()) << cookie.error().description;
        EXPECT_EQ(*cookie, 41u);
        EXPECT_EQ(inhibitor.release(*cookie), std::nullopt);
        EXPECT_EQ(service.fake().calls(),
                  (std::vector<std::string>{"Inhibit(Corvane Agent, a reason)", "UnInhibit(41)"}));
    }
}

TEST_F(ScreenSaverInhibitorTest, BusErrorsCarryTheirNameAndMessage) {
    ScreenSaverInhibitor inhibitor(agentBus_);
    const Result<InhibitCookie> unserved = inhibitor.inhibit("a reason");
    ASSERT_FALSE(unserved.ok());
    EXPECT_EQ(unserved.error().domain, "org.freedesktop.DBus.Error.ServiceUnknown");
    EXPECT_NE(unserved.error().description.find(testing::kScreenSaverService), std::string::npos)
        << unserved.error().description;

    testing::ServedScreenSaver service(bus_);
    service.fake().failNextReleases(1);
    EXPECT_EQ(inhibitor.release(41),
              (Error{"org.freedesktop.DBus.Error.AccessDenied", QDBusError::AccessDenied,
                     "release refused for the test"}));
}

TEST_F(ScreenSaverInhibitorTest, AServiceThatDoesNotAnswerFailsTheCallAfterTheTimeOut) {
    testing::ServedScreenSaver service(bus_);
    service.fake().fallSilent();
    ScreenSaverInhibitor inhibitor(agentBus_, 50ms);

    const Result<InhibitCookie> cookie = inhibitor.inhibit("a reason");
    ASSERT_FALSE(cookie.ok());
    EXPECT_EQ(cookie.error().domain, "org.freedesktop.DBus.Error.NoReply");
    // The call may give up before the bus has handed it on to the service's thread.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (service.fake().calls().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(service.fake().calls().size(), 1u);
}

}  // namespace
}  // namespace corvane::power
