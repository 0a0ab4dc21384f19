#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/enrollment/EnrollmentService.h"
#include "tests/Corvane_Agent/shell/RecordingPasswordRotation.h"
#include "tests/Corvane_Agent/shell/StatusTabTestSupport.h"

namespace corvane {
namespace {

using testing::FakeManagementServer;
using StatusReply = FakeManagementServer::Reply;

const std::string kStatusTabConfirming = R"({"Result": true, "DeviceId": "DEV-7"})";

class StatusTabRows : public testing::StatusTabTest {
  protected:
    StatusTabRows() { storeIdentity(server_.serverPath()); }
};

TEST_F(StatusTabRows, FirstRowFollowsTheStateAndEnrolledRowsShowOnlyWhenEnrolled) {
    service_->setDeviceNameString("Mac-1");
    service_->setGroupNameString("Sales");
    loadTab();
    struct Case {
        int state;
        const char* title;
        const char* text;
        const char* image;
        bool running;
        std::size_t rows;
    };
    const std::vector<Case> cases = {
        {0, "Not Enrolled", "Device not enrolled to Corvane server, click to enroll.",
         "cross-icon.png", false, 1},
        {1, "Online", "Device enrolled to Corvane server.", "check-icon.png", false, 5},
        {2, "Offline", "Unable to reach Corvane Server.", "cross-icon.png", false, 1},
        {3, "Checking Connectivity Status", "Trying to reach Corvane Server.", "", true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        service_->setIsEnrolled(c.state);
        const auto first = tab_->cellFor(0);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->title, c.title);
        EXPECT_EQ(first->subTitle, c.text);
        EXPECT_EQ(first->image, c.image);
        EXPECT_EQ(first->progressRunning, c.running);
        EXPECT_FALSE(first->keyValueCell);
        EXPECT_EQ(tab_->visibleRows().size(), c.rows);
        EXPECT_EQ(tab_->heightOfRow(0), 80);
        EXPECT_EQ(first->linkRange.has_value(), c.state == 0);
        // The last visible row has no separator, every other one has.
        for (std::size_t i = 0; i < c.rows; ++i) {
            EXPECT_EQ(tab_->cellFor(static_cast<long>(i))->separatorHidden, i + 1 == c.rows);
        }
    }

    service_->setIsEnrolled(0);
    const auto link = tab_->cellFor(0);
    ASSERT_TRUE(link->linkRange);
    EXPECT_EQ(link->linkRange->first, 39u);
    EXPECT_EQ(link->subTitle.substr(link->linkRange->first, link->linkRange->second),
              "click to enroll");
    EXPECT_EQ(link->linkUrl, server_.serverPath() + "/console/?registration=true");
    tab_->openEnrollLink();
    EXPECT_EQ(fakes_->calls().back(),
              "open " + server_.serverPath() + "/console/?registration=true");

    service_->setIsEnrolled(1);
    EXPECT_EQ(titles(), (std::vector<std::string>{"Online", "Device Name", "Group Name", "Mailbox",
                                                  "Service Account Status"}));
    EXPECT_EQ((std::vector<double>{tab_->heightOfRow(1), tab_->heightOfRow(3), tab_->heightOfRow(4),
                                   tab_->heightOfRow(9)}),
              (std::vector<double>{40, 40, 60, 80}));
    EXPECT_EQ(cellOf(StatusRow::deviceName)->subTitle, "Mac-1");
    EXPECT_EQ(cellOf(StatusRow::groupName)->subTitle, "Sales");
    EXPECT_FALSE(tab_->cellFor(9));
    EXPECT_TRUE(log_->contains("viewFor: Invalid row index 9, visible cells count: 5"));

    service_->setGroupNameString("");
    EXPECT_EQ(titles(), (std::vector<std::string>{"Online", "Mailbox", "Service Account Status"}));
}

TEST_F(StatusTabRows, RecoveryKeyShowsMaskedForExactlyTrueAndTheEyeRevealsIt) {
    preferences().set("RecoveryKeyValue", std::string("ABCD-EFGH"));
    loadTab();
    service_->setIsEnrolled(1);
    for (const char* visible : {"True", "1", ""}) {
        preferences().set("isRecoveryKeyVisible", std::string(visible));
        EXPECT_FALSE(cellOf(StatusRow::personalKey)) << visible;
    }
    preferences().set("isRecoveryKeyVisible", std::string("true"));
    auto key = cellOf(StatusRow::personalKey);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->subTitle, "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022");
    EXPECT_TRUE(key->eyeShown);
    EXPECT_TRUE(key->keyValueCell);

    EXPECT_EQ(key->eyeImage, "eye.slash");

    // The eye of the cell and the tab's own value follow one flag.
    const auto index = static_cast<long>(key->rowIndex);
    auto eye = tab_->keyValueCellFor(index);
    ASSERT_TRUE(eye);
    EXPECT_EQ(eye->subTitle, key->subTitle);
    eye->toggleEyeStatus();
    EXPECT_EQ(eye->subTitle, "ABCD-EFGH");
    EXPECT_EQ(eye->eyeImage, "eye");
    EXPECT_EQ(cellOf(StatusRow::personalKey)->subTitle, "ABCD-EFGH");
    EXPECT_EQ(cellOf(StatusRow::personalKey)->eyeImage, "eye");
    EXPECT_EQ(tab_->keyValueCellFor(index)->subTitle, "ABCD-EFGH");
    eye->toggleEyeStatus();
    EXPECT_EQ(eye->subTitle, "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022");
    EXPECT_EQ(eye->eyeImage, "eye.slash");
    EXPECT_FALSE(revealed_->revealed());
    // Unenrollment clears the same flag the enrollment service holds.
    eye->toggleEyeStatus();
    revealed_->setRevealed(false);
    EXPECT_FALSE(cellOf(StatusRow::personalKey)->subTitle.starts_with("ABCD"));

    // Without a stored key the eye reveals the empty text.
    preferences().remove("RecoveryKeyValue");
    eye->toggleEyeStatus();
    EXPECT_EQ(eye->subTitle, "");
    EXPECT_EQ(cellOf(StatusRow::personalKey)->subTitle, "");
    EXPECT_FALSE(log_->contains("ABCD-EFGH"));
}

TEST_F(StatusTabRows, DetailsButtonReportsTheCellsRowOrMinusOneAndNothingWithoutDelegate) {
    struct RecordingDelegate : CustomTableCellViewDelegate {
        void didPressButton(long index) override { pressed.push_back(index); }
        std::vector<long> pressed;
    };
    const auto delegate = std::make_shared<RecordingDelegate>();
    CustomKeyValueVisibleCell cell(preferences(), revealed_);
    cell.detailsButtonPressed();
    cell.delegate = delegate;
    cell.detailsButtonPressed();
    cell.rowIndex = 4;
    cell.detailsButtonPressed();
    EXPECT_EQ(delegate->pressed, (std::vector<long>{-1, 4}));
}

TEST_F(StatusTabRows, MailboxCountArrivesFromAnotherThreadAndServiceAccountFormsFollowTheState) {
    fakes_->unread = 3;
    loadTab();
    ASSERT_TRUE(testing::pumpMainUntil([&] { return tab_->unreadMessageCount() == 3; }));
    service_->setIsEnrolled(1);
    EXPECT_EQ(cellOf(StatusRow::mailbox)->subTitle, "3 Unread Messages");
    EXPECT_TRUE(cellOf(StatusRow::mailbox)->detailButtonShown);

    fakes_->unread = 0;
    notifications_.post("REFRESH_MESSAGES");
    ASSERT_TRUE(testing::pumpMainUntil([&] { return tab_->unreadMessageCount() == 0; }));
    EXPECT_EQ(cellOf(StatusRow::mailbox)->subTitle, "0 Unread Messages");

    struct Case {
        ServiceAccountStatus status;
        const char* text;
        bool subTitleHidden;
        std::optional<std::string> side;
        double offset;
        const char* image;
    };
    const std::vector<Case> cases = {
        {ServiceAccountStatus::disabled, "Disabled", true, "Disabled", -15.0, ""},
        {ServiceAccountStatus::pending, "Tap to create Service Account", false, "Not Created", 0,
         ""},
        {ServiceAccountStatus::successwithsecuretoken, "Service Account with Secure Token", false,
         std::nullopt, 0, "check-icon.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        saveServiceAccountStatus(c.status);
        const auto cell = cellOf(StatusRow::serviceAccountStatus);
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->subTitle, c.text);
        EXPECT_EQ(cell->subTitleHidden, c.subTitleHidden);
        EXPECT_EQ(cell->sideLabel, c.side);
        EXPECT_EQ(cell->sideLabelOffset, c.offset);
        EXPECT_EQ(cell->image, c.image);
    }
}

TEST_F(StatusTabRows, ServiceAccountRowFollowsTheLatestStatusCheckAnswer) {
    fakes_->serviceAccountRowApplies = false;
    loadTab();
    service_->setIsEnrolled(1);
    EXPECT_EQ(fakes_->statusChecks.load(), 1);
    EXPECT_EQ(titles(), (std::vector<std::string>{"Online", "Mailbox"}));

    fakes_->serviceAccountRowApplies = true;
    const int before = reloads_;
    notifications_.post(kRefreshServiceAccountStatus);
    ASSERT_TRUE(testing::pumpMainUntil(
        [&] { return fakes_->statusChecks.load() == 2 && reloads_ > before; }));
    settleTab();
    EXPECT_EQ(titles(), (std::vector<std::string>{"Online", "Mailbox", "Service Account Status"}));
}

TEST_F(StatusTabRows, LoadingRestoresTheIdentityAndReadsTheServiceAccountThroughTheHelper) {
    saveServiceAccountStatus(ServiceAccountStatus::disabled);
    loadTab();
    EXPECT_EQ(restores_, 1);
    EXPECT_EQ(fakes_->calls().front(), "count unread");

    // With the cache emptied, only the keychain item can give the state back.
    ASSERT_TRUE(testing::waitForCompletion([&](auto done) {
        serviceAccount()->saveState({4, testing::secondOfJanuary(), ServiceAccountStatus::failed},
                                    done);
    }));
    serviceAccount()->setCurrentState(std::nullopt);
    notifications_.post(kRefreshServiceAccountStatus);
    // The status check's answer reloads too: the state read is told by its own line. The
    // service's own read at its start logs the same line, and keeps nothing once the state has
    // changed since, so the state itself is awaited as well.
    EXPECT_TRUE(testing::pumpMainUntil([&] {
        const auto state = serviceAccount()->currentState();
        return state && state->status == ServiceAccountStatus::failed &&
               log_->contains(
                   "Service Account state currentstate loaded: attempts: 4, "
                   "lastAttempt: 2024-01-02T03:04:05Z, status: failed");
    }));
}

TEST_F(StatusTabRows, ClicksOpenTheEnrollSheetTheMailboxOnceAndTheServiceAccountPrompt) {
    loadTab();
    service_->setIsEnrolled(0);
    tab_->tableViewDoubleClick(0);
    EXPECT_EQ(fakes_->calls().back(), "sheet enrollVC");

    service_->setIsEnrolled(1);
    // Online, Mailbox, Service Account Status; only state 0 enrolls from the first row.
    tab_->tableViewDoubleClick(0);
    auto calls = fakes_->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "sheet enrollVC"), 1);
    tab_->didPressButton(1);
    tab_->didPressButton(1);
    ASSERT_TRUE(fakes_->window);
    EXPECT_EQ(fakes_->window->shown, 1);
    EXPECT_EQ(fakes_->window->fronted, 1);
    calls = fakes_->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "make MailboxControllerID"), 1);

    saveServiceAccountStatus(ServiceAccountStatus::pending);
    tab_->tableViewDoubleClick(2);
    EXPECT_EQ(fakes_->calls().back(), "handleServiceAccountCreation true");
    saveServiceAccountStatus(ServiceAccountStatus::disabled);
    tab_->didPressButton(2);
    EXPECT_TRUE(log_->contains("service account status button pressed with : Disabled"));

    const auto before = fakes_->calls().size();
    tab_->didPressButton(7);
    EXPECT_TRUE(log_->contains("didPressButton: Invalid rowIndex 7, cells count: 3"));
    EXPECT_EQ(fakes_->calls().size(), before);
}

TEST_F(StatusTabRows, EntraRowShowsOnlyWhenTheCheckAnswersTrueAndItsClickOpensThePortal) {
    server_.enqueueReply("/isenrolled", StatusReply::with(200, kStatusTabConfirming));
    fakes_->registrationPending = true;
    service_->setIsEnrolled(1);
    loadTab();
    ASSERT_TRUE(testing::pumpMainUntil([&] { return tab_->isAzureADRegistrationRowVisible(); }));
    EXPECT_TRUE(tab_->isAzureADRegistrationRowVisible());
    const auto rows = tab_->visibleRows();
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[1], StatusRow::azureADRegistration);
    EXPECT_EQ(tab_->cellFor(1)->subTitle,
              "Tap here to continue Microsoft Entra ID device registration.");

    server_.enqueueReply("/isenrolled", StatusReply::with(200, kStatusTabConfirming));
    tab_->tableViewDoubleClick(1);
    ASSERT_TRUE(testing::pumpMainUntil([&] {
        const auto calls = fakes_->calls();
        return !calls.empty() && calls.back() == "company portal";
    }));
}

class StatusTabRefresh : public testing::StatusTabTest {
  protected:
    StatusTabRefresh() {
        // This bed has no database: the unenrolled set-up's rotation service is only recorded.
        deps_.setPasswordRotation(
            std::make_shared<testing::RecordingPasswordRotation>(standInCalls_));
        storeIdentity(server_.serverPath());
        for (const char* name : {"refresh", "dismissEnrollVC"}) {
            notifications_.addObserver(name, nullptr, [this, name](const Notification&) {
                std::lock_guard lock(postsMutex_);
                posts_.push_back(name);
            });
        }
    }
    std::size_t postsOf(const std::string& name) {
        std::lock_guard lock(postsMutex_);
        return static_cast<std::size_t>(std::count(posts_.begin(), posts_.end(), name));
    }
    std::size_t reachedCount() const {
        const auto lines = messages();
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), "refresh reached"));
    }

    std::mutex postsMutex_;
    std::vector<std::string> posts_;  // guarded by postsMutex_
};

TEST_F(StatusTabRefresh, TwoRefreshesFromTheTabAndTheDelegateOnTwoThreadsGiveOneCheck) {
    loadTab();
    const auto atStart = server_.requestCount("/isenrolled");
    server_.enqueueReply("/isenrolled", StatusReply::held(200, kStatusTabConfirming));
    service_->setIsEnrolled(0);
    std::barrier start(2);
    std::thread fromTab([&] {
        start.arrive_and_wait();
        notifications_.post("refresh");
    });
    std::thread fromDelegate([&] {
        start.arrive_and_wait();
        delegate().refreshEnrollStatus();
    });
    fromTab.join();
    fromDelegate.join();
    notifications_.post("refresh");
    ASSERT_TRUE(server_.waitForHeld(1));
    EXPECT_EQ(service_->isEnrolled(), EnrollmentService::kCheckRunning);
    EXPECT_EQ(server_.requestCount("/isenrolled") - atStart, 1u);
    server_.releaseReplies();
    ASSERT_TRUE(testing::pumpMainUntil([&] { return reachedCount() >= 1; }));
    settleTab();
    // When the delegate took the check, its answer posts "refresh" and the tab checks once more.
    EXPECT_LE(server_.requestCount("/isenrolled") - atStart, 2u);
}

TEST_F(StatusTabRefresh, TabAnswersRunTheDelegateSetUpsAndPostNoRefresh) {
    struct Case {
        const char* name;
        StatusReply reply;
        int state;
        bool enrolledSetUp;
        bool unenrolledSetUp;
        bool dismissed;
    };
    const std::vector<Case> cases = {
        {"not enrolled", StatusReply::with(200, R"({"Result": false})"), 0, false, true, false},
        {"enrolled", StatusReply::with(200, kStatusTabConfirming), 1, true, false, true},
        {"unreachable", StatusReply::with(500, kStatusTabConfirming), 2, false, false, true},
    };
    loadTab();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The clean-up of an unenrolled answer removed the enrollment profile.
        setProfileInstalled(true);
        delegate().startAutoRefreshTimer();
        service_->setIsEnrolled(EnrollmentService::kUnknown);
        const auto requests = server_.requestCount("/isenrolled");
        const auto refreshes = postsOf("refresh");
        const auto dismisses = postsOf("dismissEnrollVC");
        const auto unenrolledSetUps = standInCount("LAPSService::setUpForUnEnrolledState");
        const auto reached = reachedCount();
        const int reloadsBefore = reloads_;
        server_.enqueueReply("/isenrolled", c.reply);
        tab_->refresh();
        EXPECT_EQ(service_->isEnrolled(), EnrollmentService::kCheckRunning);
        ASSERT_TRUE(testing::pumpMainUntil([&] { return reachedCount() > reached; }));
        settleTab();
        EXPECT_EQ(service_->isEnrolled(), c.state);
        EXPECT_EQ(server_.requestCount("/isenrolled") - requests, 1u);
        EXPECT_EQ(postsOf("refresh"), refreshes);
        EXPECT_EQ(postsOf("dismissEnrollVC") > dismisses, c.dismissed);
        EXPECT_EQ(standInCount("LAPSService::setUpForUnEnrolledState") > unenrolledSetUps,
                  c.unenrolledSetUp);
        EXPECT_EQ(delegate().hasAutoRefreshTimer(), c.unenrolledSetUp);
        EXPECT_GT(reloads_, reloadsBefore);
        if (c.enrolledSetUp) {
            EXPECT_TRUE(testing::pumpMainUntil([&] { return delegate().hasDeviceInfoTimer(); }));
        }
        delegate().endAutoRefreshTimer();
    }
}

TEST_F(StatusTabRefresh, DelegateAnswerMakesALoadedTabCheckOnceMoreAndTheChainStops) {
    loadTab();
    const auto atStart = server_.requestCount("/isenrolled");
    server_.enqueueReply("/isenrolled", StatusReply::with(200, kStatusTabConfirming));
    server_.enqueueReply("/isenrolled", StatusReply::with(200, kStatusTabConfirming));
    service_->setIsEnrolled(EnrollmentService::kUnknown);
    delegate().refreshEnrollStatus();
    ASSERT_TRUE(testing::pumpMainUntil([&] { return reachedCount() >= 2; }));
    settleTab();
    EXPECT_EQ(server_.requestCount("/isenrolled") - atStart, 2u);
    EXPECT_EQ(postsOf("refresh"), 1u);
    EXPECT_EQ(service_->isEnrolled(), EnrollmentService::kEnrolled);
}

TEST_F(StatusTabRefresh, ReloadRequestsInOneTurnCoalesceAndALaterOneReloadsAgain) {
    // Not loaded: nothing else of the tab asks for reloads.
    makeTab()->setReloadObserver([this] { reloads_ += 1; });
    const int start = reloads_;
    for (int i = 0; i < 100; ++i) {
        tab_->scheduleTableReload();
    }
    ASSERT_TRUE(testing::pumpMainUntil([&] { return reloads_ == start + 1; }));
    // A request made once the main-loop step began gives exactly one more reload.
    tab_->setReloadObserver([this, once = true]() mutable {
        reloads_ += 1;
        if (once) {
            once = false;
            tab_->scheduleTableReload();
        }
    });
    tab_->scheduleTableReload();
    ASSERT_TRUE(testing::pumpMainUntil([&] { return reloads_ == start + 3; }));
    settleTab();
    EXPECT_EQ(reloads_, start + 3);
}

}  // namespace
}  // namespace corvane
