#include "Corvane_Agent/enrollment/EnrollmentAnswers.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/Corvane_Agent/enrollment/RecordingDisplay.h"
#include "tests/support/MainLoop.h"

namespace corvane {
namespace {

using testing::RecordingDisplay;

const std::string kInvalid = "Enrollment failed because of an invalid Account ID or Server Path.";
const std::string kRestricted =
    "This device is restricted from enrolling into Corvane. Please contact your IT administrator "
    "for assistance";

struct AnswerCase {
    std::optional<std::string> answer;
    std::vector<std::string> calls;
};

TEST(EnrollmentAnswersTest, EachFailureAnswerShowsItsOwnMessage) {
    const std::vector<AnswerCase> cases = {
        {"incorrect_passcode",
         {"hideProgress", "showEnrollmentFailure|Please enter the correct password."}},
        {"device_count_exceeded",
         {"hideProgress",
          "showPopupOnRequiredView|Enrollment Interrupted|Your organization has reached the "
          "maximum number of devices for enrollment. Please contact your IT administrator for "
          "assistance.",
          "enableModeButtons"}},
        {"invalid_account_id",
         {"hideProgress", "showEnrollmentFailure|Account ID does not match with the Server Path."}},
        {"network_failure",
         {"showPopupOnRequiredView|Network Issue|There is a problem with network connectivity. "
          "Please try again.",
          "enableModeButtons", "hideProgress"}},
        {"apns_required", {"hideProgress", "showAPNSMessageView"}},
        // Only an exact answer has its own row.
        {"invalid_account_id.", {"hideProgress", "showEnrollmentFailure|" + kInvalid}},
        {"error: device_count_exceeded", {"hideProgress", "showEnrollmentFailure|" + kInvalid}},
        {"", {"hideProgress", "showEnrollmentFailure|" + kInvalid}},
        {std::nullopt, {"hideProgress", "showEnrollmentFailure|" + kInvalid}},
    };
    for (const auto& testCase : cases) {
        auto display = std::make_shared<RecordingDisplay>();
        handleResponse(display, testCase.answer, "https://mdm.example/enroll?id=1");
        testing::pumpMainUntilIdle();
        EXPECT_EQ(display->calls(), testCase.calls) << testCase.answer.value_or("(none)");
    }
}

TEST(EnrollmentAnswersTest, OnlyTheExactRestrictedReasonIsShownAsRestricted) {
    ASSERT_EQ(kRestricted.size(), 106u);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {kRestricted, "Enrollment Restricted"},
        {kRestricted + ".", "Enrollment Interrupted"},
        {"Too many attempts", "Enrollment Interrupted"},
        {"", "Enrollment Interrupted"},
    };
    for (const auto& [reason, title] : cases) {
        auto display = std::make_shared<RecordingDisplay>();
        showEnrollmentReason(display, reason);
        EXPECT_EQ(display->calls(),
                  (std::vector<std::string>{"showPopupOnRequiredView|" + title + "|" + reason,
                                            "enableModeButtons", "hideProgress"}));
    }
}

TEST(EnrollmentAnswersTest, FailureTextsAreFoundAsCaseSensitiveSubstringsInListOrder) {
    EXPECT_EQ(firstEnrollmentFailure("{\"e\":\"network_failure device_count_exceeded\"}"),
              "device_count_exceeded");
    EXPECT_EQ(firstEnrollmentFailure("x" + kInvalid), kInvalid);
    EXPECT_FALSE(containsEnrollmentFailure("DEVICE_COUNT_EXCEEDED"));
    EXPECT_FALSE(containsEnrollmentFailure("{\"Response\":\"ok\"}"));
}

TEST(EnrollmentAnswersTest, TransportErrorsMapOntoUrlLoadingCodes) {
    const auto error = [](std::string description) {
        return Error{"NSURLErrorDomain", 0, std::move(description)};
    };
    const std::vector<std::tuple<std::string, int, std::string>> cases = {
        {"The request timed out.", -1001, "network_failure"},
        {"Could not resolve host: enroll.invalid", -1003, kInvalid},
        {"Failed to connect to 127.0.0.1 port 9 after 0 ms: Connection refused", -1004,
         "network_failure"},
        {"Failed to connect to 10.0.0.1 port 80 after 3 ms: No route to host", -1009,
         "network_failure"},
        {"Empty reply from server", -1005, "network_failure"},
        {"Maximum (16) redirects followed", -1007, "network_failure"},
        {"HTTP status 500", -1011, kInvalid},
        {"SSL certificate problem: self-signed certificate", -1, kInvalid},
    };
    for (const auto& [description, code, result] : cases) {
        EXPECT_EQ(urlErrorCode(error(description)), code) << description;
        EXPECT_EQ(handleURLError(error(description)), result) << description;
    }
}

TEST(EnrollmentAnswersTest, ConnectionFailuresAreToldApartFromAnswersAboutTheAccount) {
    using Kind = ConnectionFailure;
    const std::vector<std::pair<std::string, std::optional<Kind>>> cases = {
        {"The request timed out.", Kind::timedOut},
        {"Connection timed out after 60001 milliseconds", Kind::timedOut},
        {"Failed to connect to 127.0.0.1 port 9 after 0 ms: Connection refused",
         Kind::noConnection},
        {"Failed to connect to 10.0.0.1 port 80 after 3 ms: No route to host", Kind::noConnection},
        {"Empty reply from server", Kind::noConnection},
        {"SSL certificate problem: self-signed certificate", Kind::secureConnection},
        {"error:0A00010B:SSL routines::wrong version number", Kind::secureConnection},
        {"OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to 127.0.0.1:443 ",
         Kind::secureConnection},
        // Without a network every name fails to resolve: not the account's fault.
        {"Could not resolve host: enroll.invalid", Kind::noConnection},
        // Other failures keep the session's own message.
        {"HTTP status 500", std::nullopt},
        {"Maximum (16) redirects followed", std::nullopt},
    };
    for (const auto& [description, kind] : cases) {
        EXPECT_EQ(connectionFailureOf(Error{"NSURLErrorDomain", 0, description}), kind)
            << description;
    }

    const std::string advice = " Check the server path and the network connection, then try again.";
    const std::vector<std::pair<Kind, std::string>> texts = {
        {Kind::noConnection, "Could not connect to https://mdm.example." + advice},
        {Kind::secureConnection,
         "Could not open a secure connection to https://mdm.example: the server's certificate "
         "or its TLS set-up was not accepted. Check the server path, then try again."},
        {Kind::timedOut, "https://mdm.example did not answer in time." + advice},
    };
    for (const auto& [kind, text] : texts) {
        auto display = std::make_shared<RecordingDisplay>();
        showConnectionFailure(display, kind, "https://mdm.example");
        EXPECT_EQ(display->calls(), (std::vector<std::string>{
                                        "showPopupOnRequiredView|Cannot Connect to Server|" + text,
                                        "enableModeButtons", "hideProgress"}));
    }
}

}  // namespace
}  // namespace corvane
