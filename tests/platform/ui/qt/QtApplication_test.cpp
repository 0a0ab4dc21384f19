#include "platform/ui/qt/QtApplication.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane::ui::qt {
namespace {

TEST(QtApplicationTest, ActivationPolicyGoesToTheWindowLayerAndIsWrittenDown) {
    ManualClock clock;
    const auto windows = std::make_shared<RecordingWindowLayer>(clock, "Corvane Agent");
    std::vector<std::string> lines;
    QtApplication application(windows, [&](const std::string& line) { lines.push_back(line); });

    application.setActivationPolicy(ActivationPolicy::prohibited);
    EXPECT_EQ(windows->activationPolicy(), ActivationPolicy::prohibited);
    EXPECT_EQ(lines, std::vector<std::string>{"[UI] setActivationPolicy(prohibited)"});
}

TEST(QtApplicationTest, NotificationPermissionIsTheCentresAnswer) {
    ManualClock clock;
    struct Case {
        const char* name;
        std::optional<NotificationAuthorizationStatus> centre;  // none: no centre
        bool granted;
    };
    const Case cases[] = {
        {"no centre", std::nullopt, false},
        {"authorized", NotificationAuthorizationStatus::authorized, true},
        {"denied", NotificationAuthorizationStatus::denied, false},
    };
    for (const auto& c : cases) {
        std::shared_ptr<UserNotificationCenter> centre;
        if (c.centre) {
            centre = std::make_shared<RecordingNotificationCenter>(clock, *c.centre);
        }
        std::vector<std::string> lines;
        QtApplication application(
            std::make_shared<RecordingWindowLayer>(clock, "Corvane Agent"),
            [&](const std::string& line) { lines.push_back(line); }, DispatchQueue::main(), centre);
        std::optional<bool> granted;
        application.requestNotificationAuthorization(
            [&](bool answer, std::optional<Error>) { granted = answer; });
        EXPECT_EQ(granted, c.granted) << c.name;
        EXPECT_EQ(
            lines,
            std::vector<std::string>{"[UI] requestNotificationAuthorization(alert, sound, badge)"})
            << c.name;
    }
}

}  // namespace
}  // namespace corvane::ui::qt
