#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Corvane_Agent/enrollment/EnrollmentDisplay.h"
#include "platform/base/Result.h"

// Turning the server's enrollment answers and transport failures into what the user sees.
// Stateless: every function may be called from any thread; the display hops to the main queue.
namespace corvane {

// The answers that mark a failed enrollment or validation, in the order they are looked for.
inline constexpr std::array<std::string_view, 6> enrollmentFailureTexts = {
    "incorrect_passcode", "device_count_exceeded",
    "invalid_account_id", "apns_required",
    "network_failure",    "Enrollment failed because of an invalid Account ID or Server Path.",
};

inline constexpr std::string_view kInvalidAccountOrServerPath =
    "Enrollment failed because of an invalid Account ID or Server Path.";
// The title of the alert for a server that could not be reached.
inline constexpr std::string_view kConnectionFailedTitle = "Cannot Connect to Server";

// True when `text` contains one of enrollmentFailureTexts (exact, case-sensitive).
bool containsEnrollmentFailure(std::string_view text);
// The first of enrollmentFailureTexts that `text` contains.
std::optional<std::string_view> firstEnrollmentFailure(std::string_view text);

// URL-loading error codes.
namespace url_error {
inline constexpr int kUnknown = -1;
inline constexpr int kTimedOut = -1001;
inline constexpr int kCannotFindHost = -1003;
inline constexpr int kCannotConnectToHost = -1004;
inline constexpr int kNetworkConnectionLost = -1005;
inline constexpr int kHTTPTooManyRedirects = -1007;
inline constexpr int kNotConnectedToInternet = -1009;
inline constexpr int kBadServerResponse = -1011;
}  // namespace url_error

// The URL-loading code of an error of the HTTP layer, read from what its description says went
// wrong; kBadServerResponse for a reply whose status is not 2xx, kUnknown for anything else.
int urlErrorCode(const Error& error);

// "network_failure" for the time-out and the codes from -1009 to -1004; the invalid-account text
// for an unknown host and everything else.
std::string handleURLError(const Error& error);

// Why the server could not be reached at all: no connection (the server's name did not resolve,
// none to the network, refused, lost), no secure connection (the TLS handshake or the server's
// certificate failed), or no answer in time. Such failures say nothing about the account ID the
// user typed.
enum class ConnectionFailure { noConnection, secureConnection, timedOut };

// The connection failure an error of the HTTP layer reports; none for every other error (a reply
// with a failing status, too many redirects), which keeps its own message.
std::optional<ConnectionFailure> connectionFailureOf(const Error& error);

// The alert for a connection failure, naming `server` (the server path as the request used it);
// then the window is usable again. A failed secure connection names the address as the user typed
// it (`typed`, when given), and says so when the request went to its https form instead.
void showConnectionFailure(const std::shared_ptr<EnrollmentDisplay>& display,
                           ConnectionFailure failure, const std::string& server,
                           const std::string& typed = "");

// The user's message for an answer of the validation or the enrollment request. Only an answer
// equal to one of the failure texts has a message of its own; any other answer, and none, shows
// the invalid-account text. No answer uses `enrollurl`.
void handleResponse(const std::shared_ptr<EnrollmentDisplay>& display,
                    const std::optional<std::string>& responseString, const std::string& enrollurl);

// The alert for an enrollment the server refused with a reason.
void showEnrollmentReason(const std::shared_ptr<EnrollmentDisplay>& display,
                          const std::string& reason);

}  // namespace corvane
