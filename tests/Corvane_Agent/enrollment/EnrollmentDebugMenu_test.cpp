#include "Corvane_Agent/enrollment/EnrollmentDebugMenu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/enrollment/EnrollmentService.h"
#include "tests/Corvane_Agent/core/SettingsTestSupport.h"
#include "tests/support/MainLoop.h"

namespace corvane {
namespace {

using debug_menu::kCommand;
using debug_menu::kOption;

// A machine with a device ID whose deregistration posts are recorded instead of sent.
class EnrollmentDebugMenuTest : public testing::SettingsTest {
  protected:
    EnrollmentDebugMenuTest() {
        std::filesystem::create_directories(root_.dataFolder());
        UserDefaults::standard().set(
            "deviceId", PlistValue(EncryptionManager::shared().encryptToBase64("DEV-7").value()));
        EnrollmentService::Collaborators collaborators;
        collaborators.clock = &clock_;
        collaborators.notifications = &notifications_;
        collaborators.database = &database_;
        collaborators.post = [this](const std::string& endpoint, const std::string& body,
                                    const std::string&,
                                    std::function<void(Result<std::string>)> completion) {
            {
                std::lock_guard lock(mutex_);
                posts_.push_back(endpoint + " " + body);
            }
            completion(Error{"test", 0, "not sent"});
        };
        service_ = EnrollmentService::create(std::move(collaborators));
        EnrollmentDebug::createMenu(menu_);
    }
    ~EnrollmentDebugMenuTest() override {
        service_->stopTimers();
        testing::pumpMainUntilIdle();
    }

    std::vector<std::string> posts() const {
        std::lock_guard lock(mutex_);
        return posts_;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> lines;
        for (const auto& entry : log_->entries()) {
            lines.push_back(entry.message);
        }
        return lines;
    }

    ManualClock clock_;
    NotificationCenter notifications_;
    CoreDataHelper database_{root_.dataFolder()};  // opened on first use
    std::shared_ptr<EnrollmentService> service_;
    MenuModel menu_{"Debug", {{.title = "Existing"}}};
    mutable std::mutex mutex_;
    std::vector<std::string> posts_;  // guarded by mutex_
};

TEST_F(EnrollmentDebugMenuTest, EntriesAreAppendedAfterTheMenusOwn) {
    ASSERT_EQ(menu_.items.size(), 3u);
    EXPECT_EQ(menu_.items[0].title, "Existing");
    const DebugMenuItem& targets = menu_.items[1];
    EXPECT_EQ(targets.title, "Corvane Enroll");
    EXPECT_EQ(targets.action, "");
    EXPECT_EQ(targets.tag, std::nullopt);
    ASSERT_EQ(targets.submenu.size(), 3u);
    const char* titles[] = {"Enroll To MacOS Validation", "Enroll To Dev", "Enroll To Stage"};
    for (int index = 0; index < 3; ++index) {
        EXPECT_EQ(targets.submenu[index].title, titles[index]);
        EXPECT_EQ(targets.submenu[index].action, "enrollToMDM:");
        EXPECT_EQ(targets.submenu[index].tag, index + 1);
        EXPECT_EQ(targets.submenu[index].keyEquivalent, "");
    }
    EXPECT_EQ(menu_.items[2], (DebugMenuItem{.title = "Unenrol From Corvane",
                                             .action = "unenrollment",
                                             .keyEquivalent = "u",
                                             .modifiers = kCommand | kOption}));
}

TEST_F(EnrollmentDebugMenuTest, EnrollTargetsOnlyLog) {
    const std::size_t before = messages().size();
    EnrollmentDebug::perform(menu_.items[1].submenu[1], *service_);
    const std::vector<std::string> all = messages();
    const std::vector<std::string> logged(all.begin() + static_cast<long>(before), all.end());
    EXPECT_EQ(logged, std::vector<std::string>{"ServerURL:  | CustomerId: "});
    EXPECT_TRUE(log_->has(LogLevel::INFO, "ServerURL:  | CustomerId: "));

    EnrollmentDebug::enrollToMDM(DebugMenuItem{.title = "Other", .tag = 4});
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "No item selected"));
    EXPECT_TRUE(posts().empty());
    EXPECT_EQ(service_->isEnrolled(), EnrollmentService::kUnknown);
}

TEST_F(EnrollmentDebugMenuTest, CommandOptionUDeregistersOnlyAnEnrolledMachine) {
    EXPECT_EQ(EnrollmentDebug::itemForKeyEquivalent(menu_, "u", kCommand), nullptr);
    const DebugMenuItem* unenroll =
        EnrollmentDebug::itemForKeyEquivalent(menu_, "U", kCommand | kOption);
    ASSERT_NE(unenroll, nullptr);

    EnrollmentDebug::perform(*unenroll, *service_);
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Device not enrolled yet. Please enroll first 2"));
    EXPECT_TRUE(posts().empty());

    service_->setIsEnrolled(EnrollmentService::kEnrolled);
    EnrollmentDebug::perform(*unenroll, *service_);
    ASSERT_EQ(posts().size(), 1u);
    EXPECT_EQ(posts()[0],
              "/deviceservices.ashx <?xml version='1.0' standalone='yes' ?><Request><MsgType>Job"
              "</MsgType><SubMsgType>DeregisterVorn</SubMsgType><DeviceID>DEV-7</DeviceID>"
              "</Request>");
}

}  // namespace
}  // namespace corvane
