#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "remote_support_runner/DisplaySleepAssertion.h"
#include "remote_support_runner/PermissionChannel.h"
#include "tests/support/FakeScreenAccess.h"

namespace corvane::runner {
namespace {

using Names = screen::WindowNames;

std::string permissionCall(int id) {
    return nlohmann::json{{"id", id},
                          {"channel", "samples.flutter.io/permission"},
                          {"method", "GetScreenRecordPermission"}}
        .dump();
}

TEST(PermissionChannel, AnswersFromTheWindowNames) {
    const struct {
        std::optional<Names> windows;
        bool expected;
    } cases[] = {
        {Names{}, true},
        {Names{std::nullopt}, false},
        {Names{"Terminal", "Files"}, true},
        {Names{"Terminal", std::nullopt, "Files"}, false},
        {std::nullopt, false},
    };
    int id = 0;
    for (const auto& [windows, expected] : cases) {
        SCOPED_TRACE(++id);
        corvane::testing::FakeScreenAccess screen;
        screen.windows = windows;
        std::string printed;
        const auto reply = nlohmann::json::parse(answerMethodCall(
            permissionCall(id), screen, [&printed](const std::string& text) { printed += text; }));
        EXPECT_EQ(reply, nlohmann::json({{"id", id}, {"result", expected}}));
        EXPECT_EQ(printed, expected ? "true\n" : "false\n");
    }
}

TEST(PermissionChannel, OtherCallsAreNotImplementedAndPrintNothing) {
    const std::string calls[] = {
        R"({"id": 7, "channel": "samples.flutter.io/permission", "method": "Other"})",
        R"({"id": 7, "channel": "samples.flutter.io/other", "method": "GetScreenRecordPermission"})",
        R"({"id": 7, "method": "GetScreenRecordPermission"})",
    };
    for (const std::string& call : calls) {
        SCOPED_TRACE(call);
        corvane::testing::FakeScreenAccess screen;
        bool printed = false;
        const auto reply = nlohmann::json::parse(
            answerMethodCall(call, screen, [&printed](const std::string&) { printed = true; }));
        EXPECT_EQ(reply, nlohmann::json({{"id", 7}, {"error", "notImplemented"}}));
        EXPECT_FALSE(printed);
    }
    corvane::testing::FakeScreenAccess screen;
    EXPECT_EQ(nlohmann::json::parse(answerMethodCall("not json", screen, [](const auto&) {})),
              nlohmann::json({{"id", nullptr}, {"error", "notImplemented"}}));
}

class CountingInhibitor : public power::DisplaySleepInhibitor {
  public:
    explicit CountingInhibitor(bool fails) : fails_(fails) {}
    Result<power::InhibitCookie> inhibit(const std::string& reason) override {
        reasons.push_back(reason);
        if (fails_) {
            return Error{"test", 1, "unavailable"};
        }
        return power::InhibitCookie{42};
    }
    std::optional<Error> release(power::InhibitCookie) override {
        ++releases;
        return std::nullopt;
    }
    std::vector<std::string> reasons;
    int releases = 0;

  private:
    const bool fails_;
};

TEST(DisplaySleepAssertion, TakenOnceHoweverOftenTheStepRuns) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails);
        auto inhibitor = std::make_shared<CountingInhibitor>(fails);
        int made = 0;
        const auto make = [&] {
            ++made;
            return inhibitor;
        };
        DisplaySleepAssertion assertion;
        EXPECT_EQ(assertion.take(make), !fails);
        EXPECT_EQ(assertion.take(make), std::nullopt);
        EXPECT_EQ(assertion.take(make), std::nullopt);
        EXPECT_EQ(made, 1);
        EXPECT_EQ(inhibitor->reasons,
                  std::vector<std::string>{"String with reason for preventing sleep"});
        EXPECT_EQ(inhibitor->releases, 0);
    }
    DisplaySleepAssertion withoutWay;
    EXPECT_EQ(withoutWay.take([] { return nullptr; }), false);
    EXPECT_EQ(withoutWay.take([] { return nullptr; }), std::nullopt);
}

}  // namespace
}  // namespace corvane::runner
