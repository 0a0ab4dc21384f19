#include "Corvane_Agent/enrollment/EnrollmentAnswers.h"

#include <iostream>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/StringUtil.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/http/HttpSession.h"

namespace corvane {

namespace {

constexpr std::string_view kRestrictedReason =
    "This device is restricted from enrolling into Corvane. Please contact your IT administrator "
    "for assistance";

bool mentions(std::string_view text, std::initializer_list<std::string_view> fragments) {
    for (const auto fragment : fragments) {
        if (text.find(fragment) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<std::string_view> firstEnrollmentFailure(std::string_view text) {
    for (const auto failure : enrollmentFailureTexts) {
        if (text.find(failure) != std::string_view::npos) {
            return failure;
        }
    }
    return std::nullopt;
}

bool containsEnrollmentFailure(std::string_view text) {
    return firstEnrollmentFailure(text).has_value();
}

int urlErrorCode(const Error& error) {
    if (error.domain == http::kErrorDomain && error.code < 0) {
        return error.code;
    }
    // The HTTP layer reports libcurl's own explanation; the checks go from the most specific
    // wording to the most general, since a refused or unroutable connect both begin with
    // "Failed to connect".
    const std::string_view text = error.description;
    if (text == http::kTimedOutDescription ||
        mentions(text, {"timed out", "Timeout was reached"})) {
        return url_error::kTimedOut;
    }
    if (mentions(text, {"resolve host", "resolve proxy"})) {
        return url_error::kCannotFindHost;
    }
    if (mentions(text, {"No route to host", "Network is unreachable"})) {
        return url_error::kNotConnectedToInternet;
    }
    if (mentions(text, {"Connection refused", "Failed to connect", "Couldn't connect"})) {
        return url_error::kCannotConnectToHost;
    }
    if (mentions(text, {"Empty reply from server", "Recv failure", "Send failure",
                        "Connection reset", "transfer closed", "Connection died"})) {
        return url_error::kNetworkConnectionLost;
    }
    if (mentions(text, {"redirects followed"})) {
        return url_error::kHTTPTooManyRedirects;
    }
    if (text.starts_with("HTTP status ")) {
        return url_error::kBadServerResponse;
    }
    return url_error::kUnknown;
}

std::string handleURLError(const Error& error) {
    const int code = urlErrorCode(error);
    LOG_INFO("handleURLError-> " + std::to_string(code));
    if ((code >= url_error::kNotConnectedToInternet && code <= url_error::kCannotConnectToHost) ||
        code == url_error::kTimedOut) {
        std::cout << "Network issue. Error code: " << code << std::endl;
        return "network_failure";
    }
    const std::string result(kInvalidAccountOrServerPath);
    if (code == url_error::kCannotFindHost) {
        std::cout << "The URL is wrong." << std::endl;
    } else {
        std::cout << "Other error: " << error.description << " returning " << result << std::endl;
    }
    return result;
}

std::optional<ConnectionFailure> connectionFailureOf(const Error& error) {
    // libcurl names the TLS layer in every handshake and certificate failure it reports.
    if (mentions(error.description, {"SSL", "TLS", "certificate"})) {
        return ConnectionFailure::secureConnection;
    }
    switch (urlErrorCode(error)) {
        case url_error::kTimedOut:
            return ConnectionFailure::timedOut;
        // A name that does not resolve: on a machine without a network every name fails so,
        // before any connection is tried; the alert names the server path as well.
        case url_error::kCannotFindHost:
        case url_error::kNotConnectedToInternet:
        case url_error::kCannotConnectToHost:
        case url_error::kNetworkConnectionLost:
            return ConnectionFailure::noConnection;
        default:
            return std::nullopt;
    }
}

void showConnectionFailure(const std::shared_ptr<EnrollmentDisplay>& display,
                           ConnectionFailure failure, const std::string& server,
                           const std::string& typed) {
    std::string text;
    switch (failure) {
        case ConnectionFailure::noConnection:
            text = "Could not connect to " + server +
                   ". Check the server path and the network connection, then try again.";
            break;
        case ConnectionFailure::secureConnection:
            text = "Could not open a secure connection to " + (typed.empty() ? server : typed) +
                   ": the server's certificate or its TLS set-up was not accepted. ";
            if (!typed.empty() && !StringUtil::lowercased(typed).starts_with("https://")) {
                text += "The address was changed to " + server +
                        ", as the agent reaches its server over https only. ";
            }
            text += "Check the server path, then try again.";
            break;
        case ConnectionFailure::timedOut:
            text = server +
                   " did not answer in time. Check the server path and the network connection, "
                   "then try again.";
            break;
    }
    LOG_INFO("Connection failure: " + text);
    display->showPopupOnRequiredView(std::string(kConnectionFailedTitle), text);
    display->enableModeButtons();
    display->hideProgress();
}

void handleResponse(const std::shared_ptr<EnrollmentDisplay>& display,
                    const std::optional<std::string>& responseString,
                    [[maybe_unused]] const std::string& enrollurl) {
    const std::string answer = responseString.value_or("");
    if (responseString && answer == "incorrect_passcode") {
        display->hideProgress();
        display->showEnrollmentFailure("Please enter the correct password.");
        LOG_INFO(answer);
    } else if (responseString && answer == "device_count_exceeded") {
        display->hideProgress();
        display->showPopupOnRequiredView(
            "Enrollment Interrupted",
            "Your organization has reached the maximum number of devices for enrollment. Please "
            "contact your IT administrator for assistance.");
        display->enableModeButtons();
    } else if (responseString && answer == "invalid_account_id") {
        display->hideProgress();
        display->showEnrollmentFailure("Account ID does not match with the Server Path.");
        LOG_INFO("invalid_customer_id");
    } else if (responseString && answer == "network_failure") {
        display->showPopupOnRequiredView(
            "Network Issue", "There is a problem with network connectivity. Please try again.");
        display->enableModeButtons();
        display->hideProgress();
    } else if (responseString && answer == "apns_required") {
        DispatchQueue::main().async([display] { display->showAPNSMessageView(); });
        display->hideProgress();
    } else {
        display->hideProgress();
        display->showEnrollmentFailure(std::string(kInvalidAccountOrServerPath));
        LOG_INFO("Unknown_Error");
    }
}

void showEnrollmentReason(const std::shared_ptr<EnrollmentDisplay>& display,
                          const std::string& reason) {
    display->showPopupOnRequiredView(
        reason == kRestrictedReason ? "Enrollment Restricted" : "Enrollment Interrupted", reason);
    display->enableModeButtons();
    display->hideProgress();
}

}  // namespace corvane
