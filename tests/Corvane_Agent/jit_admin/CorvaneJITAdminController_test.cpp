#include <gtest/gtest.h>

#include <thread>

#include "Corvane_Agent/jit_admin/JITDBHelper.h"
#include "Corvane_Agent/jit_admin/JITRequestDisplay.h"
#include "tests/Corvane_Agent/jit_admin/JITAdminTabTestSupport.h"

namespace corvane::jit {
namespace {

using namespace std::chrono_literals;
using Tab = CorvaneJITAdminController;
using Mode = CreateJITRequestController::Mode;

constexpr const char* kLimit =
    "You have reached the maximum number of requests allowed for today. Further requests can only "
    "be submitted tomorrow.";

class JITAdminTabModelTest : public testing::JITAdminTabTest {};

TEST_F(JITAdminTabModelTest, CellsTooltipsAndRemainingTimes) {
    const auto now = testing::kRequestInstant;
    testing::SettableNetworkClock clock(now);
    auto active = [&](std::optional<Clock::Duration> left) {
        JJITRequestModel request;
        request.jitId = "A-1";
        request.status = "ACTIVE";
        if (left) {
            request.endTime = now + *left;
        }
        return request;
    };
    struct Case {
        const char* name;
        JJITRequestModel request;
        const char* remaining;
    };
    JJITRequestModel pending;
    pending.status = "PENDING";
    pending.endTime = now + 1h;
    JJITRequestModel lowerCase = active(1h);
    lowerCase.status = "active";
    const Case cases[] = {
        {"an hour and more", active(1h + 2min + 3s), "01:02:03"},
        {"hours beyond two digits", active(100h + 5s), "100:00:05"},
        {"below a second", active(900ms), "00:00:00"},
        {"ended", active(-5s), "00:00:00"},
        {"active without end", active(std::nullopt), "N/A"},
        {"pending", pending, "N/A"},
        {"status compared exactly", lowerCase, "N/A"},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.name);
        EXPECT_EQ(cellText(one.request, kRemainingTimeColumn, clock, "UTC"), one.remaining);
    }
    EXPECT_TRUE(log_->has(LogLevel::INFO,
                          "calculateRemainingTime: No endTime available for active request A-1"));

    JJITRequestModel shown;
    shown.requestedDateTime = now;
    shown.durationInMinutes = 45;
    shown.status = "DENIED";
    EXPECT_EQ(cellText(shown, kRequestedDateTimeColumn, clock, "UTC"), "05 Mar 2024 02:05:09 PM");
    EXPECT_EQ(cellText(shown, kApprovedDateTimeColumn, clock, "UTC"), "N/A");
    EXPECT_EQ(cellText(shown, kDurationColumn, clock, "UTC"), "45 Minutes");
    EXPECT_EQ(cellText(shown, kStatusColumn, clock, "UTC"), "DENIED");
    EXPECT_EQ(cellText(shown, "otherColumn", clock, "UTC"), "");
    JITJobTable noDuration;
    EXPECT_EQ(cellText(JJITRequestModel::fromRow(noDuration), kDurationColumn, clock, "UTC"),
              "0 Minutes");

    JJITRequestModel tip;
    tip.reasonFromDevice = " \n\t ";
    tip.reason = "  approved \n";
    EXPECT_EQ(detailsToolTip(tip),
              "Username: Not Available\nReason by User: Not Available\nReason by Admin: approved");
    tip.userName = " bob ";
    tip.reasonFromDevice = "need it";
    tip.reason.reset();
    EXPECT_EQ(detailsToolTip(tip),
              "Username:  bob \nReason by User: need it\nReason by Admin: Not Available");
}

TEST_F(JITAdminTabModelTest, RowsComeNewestFirstAndSearchFilters) {
    store({row("P-old", "PENDING", 3h), row("A-1", "ACTIVE", 1h, 10min), row("D-1", "DENIED", 2h),
           row("P-new", "PENDING", 10min)});
    const auto tab = showTab();
    EXPECT_EQ(statuses(), (std::vector<std::string>{"PENDING", "ACTIVE", "DENIED", "PENDING"}));
    EXPECT_EQ(tab->jobs().front().jitId, "P-new");
    EXPECT_EQ(tab->toolTip(0),
              "Username: alice\nReason by User: Not Available\nReason by Admin: Not Available");

    struct Case {
        const char* search;
        std::vector<std::string> shown;
    };
    for (const auto& one :
         {Case{"PEND", {"PENDING", "PENDING"}},
          Case{"minutes", {"PENDING", "ACTIVE", "DENIED", "PENDING"}}, Case{"00:10", {"ACTIVE"}},
          Case{"", {"PENDING", "ACTIVE", "DENIED", "PENDING"}}}) {
        SCOPED_TRACE(one.search);
        tab->setSearchText(one.search);
        tab->onSearchEnterKeyPressed();
        awaitLoad();
        EXPECT_EQ(statuses(), one.shown);
    }
    tab->setSearchText("PEND");
    tab->onSearchEnterKeyPressed();
    awaitLoad();
    std::thread([this] { center_.post(kJITTableReload); }).join();
    awaitLoad();
    EXPECT_EQ(statuses().size(), 4u);
    EXPECT_EQ(tab->searchField().text, "PEND");
}

TEST_F(JITAdminTabModelTest, EachTickRewritesOnlyTheCountdownsOfActiveRows) {
    store({row("A-1", "ACTIVE", 1h, 10s), row("P-1", "PENDING", 2h), row("A-2", "ACTIVE", 3h)});
    const auto tab = showTab();
    ASSERT_TRUE(tab->isTimerRunning());
    EXPECT_EQ(tab->remainingTimeCell(0), "00:00:10");
    clearChanges();
    tick();
    EXPECT_EQ(changes_, std::vector<std::string>{std::string(Tab::kRemainingTimeCell) + "0"});
    EXPECT_EQ(tab->remainingTimeCell(0), "00:00:09");
    EXPECT_EQ(tab->remainingTimeCell(1), "N/A");
    EXPECT_EQ(tab->remainingTimeCell(2), "N/A");

    for (int second = 0; second < 12; ++second) {
        tick();
    }
    EXPECT_EQ(tab->remainingTimeCell(0), "00:00:00");
    clearChanges();
    tick();
    EXPECT_TRUE(changes_.empty());

    // The timer stops and starts again with the view and the application.
    tab->viewWillDisappear();
    EXPECT_FALSE(tab->isTimerRunning());
    tab->appDidBecomeActive();
    EXPECT_TRUE(tab->isTimerRunning());
    tab->appWillResignActive();
    EXPECT_FALSE(tab->isTimerRunning());
    tab->appDidBecomeActive();
    center_.post(kJITTableReload);
    ASSERT_TRUE(corvane::testing::pumpMainUntil([&] { return countRowsChanges() > loads_; }));
    EXPECT_FALSE(tab->isTimerRunning());
    loads_ = countRowsChanges();
    clock_.advance(99ms);
    corvane::testing::pumpMainUntilIdle();
    EXPECT_FALSE(tab->isTimerRunning());
    clock_.advance(1ms);
    corvane::testing::pumpMainUntilIdle();
    EXPECT_TRUE(tab->isTimerRunning());
}

TEST_F(JITAdminTabModelTest, TickWithoutACountingRowDoesNothing) {
    store({row("P-1", "PENDING", 2h), row("A-2", "ACTIVE", 3h)});
    const auto tab = showTab();
    clearChanges();
    tick();
    tick();
    EXPECT_TRUE(changes_.empty());
}

TEST_F(JITAdminTabModelTest, AvailabilityFollowsTheSettingsAndTheManagedConfiguration) {
    const auto tab = showTab();
    struct Case {
        const char* name;
        std::optional<std::string> allow;
        std::optional<PlistValue> enable;
        bool buttonsShown;
        bool enabled;
    };
    const Case cases[] = {
        {"nothing set", std::nullopt, std::nullopt, true, false},
        {"allowed, text TRUE", "True", PlistValue(std::string("TRUE")), true, true},
        {"not allowed, Boolean true", "False", PlistValue(true), false, false},
        {"text true", std::nullopt, PlistValue(std::string("true")), true, true},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.name);
        if (one.allow) {
            preferences_.set(Tab::kAllowJitRequests, PlistValue(*one.allow));
        } else {
            preferences_.remove(Tab::kAllowJitRequests);
        }
        writeManaged(one.enable ? PlistDictionary{{"EnableMACJIT", *one.enable}}
                                : PlistDictionary{});
        std::thread([this] { center_.post(kHandleCorvaneJITTab); }).join();
        ASSERT_TRUE(corvane::testing::pumpMainUntil([&] {
            return tab->createJITReqBtn().hidden != one.buttonsShown &&
                   tab->subJITUI().hidden != one.enabled;
        }));
        EXPECT_EQ(tab->requestExtensionBtn().hidden, !one.buttonsShown);
        EXPECT_EQ(tab->guideLable().text,
                  one.enabled ? "Use this section to request your IT Admin for converting your "
                                "standard account to Admin account for specified duration."
                              : "Just-In-Time Request access has not been enabled on your "
                                "device. Please reach out to your IT Admin to enable it.");
    }
}

TEST_F(JITAdminTabModelTest, CreateGateCountsDeviceRequestsAgainstTheMaximum) {
    struct Case {
        const char* name;
        int stored;
        std::optional<PlistValue> maximum;
        std::optional<std::string> allow;
        const char* note;  // "": the sheet opens
    };
    const Case cases[] = {
        {"three, no maximum", 3, std::nullopt, std::nullopt, kLimit},
        {"two, no maximum", 2, std::nullopt, "True", ""},
        {"maximum 0", 0, PlistValue(std::int64_t{0}), std::nullopt, kLimit},
        {"maximum as text", 4, PlistValue(std::string("5")), std::nullopt, ""},
        {"not allowed", 0, std::nullopt, "False",
         "JIT Requests not allowed. Contact to your administrator for further assistance."},
    };
    int stored = 0;
    for (const auto& one : cases) {
        SCOPED_TRACE(one.name);
        ASSERT_TRUE(run([](store::Context& context) { context.removeAll<JITJobTable>(); }));
        std::vector<JITJobTable> rows{row("other", "ACTIVE", 1h, 1h, false)};
        for (int index = 0; index < one.stored; ++index) {
            rows.push_back(row("R-" + std::to_string(stored++), "COMPLETED", 1h));
        }
        store(rows);
        one.maximum ? preferences_.set(Tab::kNumberOfAllowedJITRequests, *one.maximum)
                    : preferences_.remove(Tab::kNumberOfAllowedJITRequests);
        one.allow ? preferences_.set(Tab::kAllowJitRequests, PlistValue(*one.allow))
                  : preferences_.remove(Tab::kAllowJitRequests);
        const auto tab = showTab();
        EXPECT_EQ(tab->noteDisplayArea().text, "");
        presenter_.opened.clear();
        tab->createRequestPressed();
        ASSERT_TRUE(corvane::testing::pumpMainUntil(
            [&] { return !presenter_.opened.empty() || !tab->noteDisplayArea().text.empty(); }));
        EXPECT_EQ(tab->noteDisplayArea().text, one.note);
        if (std::string(one.note).empty()) {
            ASSERT_EQ(presenter_.opened.size(), 1u);
            EXPECT_EQ(presenter_.opened[0].mode, Mode::newRequest);
            EXPECT_EQ(presenter_.opened[0].jitId, std::nullopt);
        } else {
            EXPECT_TRUE(presenter_.opened.empty());
        }
    }
}

TEST_F(JITAdminTabModelTest, ExtensionNeedsAnActiveSelection) {
    store({row("A-1", "ACTIVE", 1h, 10min), row("P-1", "PENDING", 2h)});
    const auto tab = showTab();
    EXPECT_FALSE(tab->requestExtensionBtn().enabled);
    tab->tableViewSelectionDidChange(0);
    EXPECT_TRUE(tab->requestExtensionBtn().enabled);
    tab->requestExtensionPressed();
    ASSERT_EQ(presenter_.opened.size(), 1u);
    EXPECT_EQ(presenter_.opened[0].mode, Mode::extensionRequest);
    EXPECT_EQ(presenter_.opened[0].jitId, "A-1");
    tab->tableViewSelectionDidChange(1);
    EXPECT_FALSE(tab->requestExtensionBtn().enabled);
    EXPECT_TRUE(log_->has(LogLevel::INFO,
                          "Selected Job is not active, so disabling request extension button"));
    tab->tableViewSelectionDidChange(0);
    tab->tableViewSelectionDidChange(std::nullopt);
    EXPECT_FALSE(tab->requestExtensionBtn().enabled);
    tab->requestExtensionPressed();
    EXPECT_EQ(presenter_.opened.size(), 1u);
}

}  // namespace
}  // namespace corvane::jit
