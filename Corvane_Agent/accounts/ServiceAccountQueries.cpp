#include "Corvane_Agent/accounts/AccountNames.h"
#include "Corvane_Agent/accounts/ServiceAccountLimits.h"
#include "Corvane_Agent/accounts/ServiceAccountService.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/Utility.h"
#include "platform/datetime/DateFormatter.h"
#include "platform/paths/Paths.h"

// What the service reads of the system: the enrollment profile's installation date from the
// profile store, and the administrators that hold a secure token through the helper tool.
namespace corvane {

namespace {

using account_names::kUserDetailsScript;
constexpr std::string_view kProfileNameLine = "] attribute: name: Corvane Enrollment\n";
constexpr std::string_view kProfilePrefix = "_computerlevel[";
constexpr std::string_view kInstallationDateField = "] attribute: installationDate: ";

// The installation date of the first profile named exactly "Corvane Enrollment": the rest of the
// first later "installationDate" line (not empty) of the same profile index. Scanned by hand
// rather than with a back-referencing regular expression, whose lazy gap over a long listing
// recurses once per character.
std::optional<std::string> enrollmentInstallationText(std::string_view output) {
    for (std::size_t at = output.find(kProfilePrefix); at != std::string_view::npos;
         at = output.find(kProfilePrefix, at + 1)) {
        const std::size_t digits = at + kProfilePrefix.size();
        std::size_t end = digits;
        while (end < output.size() && output[end] >= '0' && output[end] <= '9') {
            ++end;
        }
        if (end == digits || output.substr(end, kProfileNameLine.size()) != kProfileNameLine) {
            continue;
        }
        const std::string dateMarker = std::string(kProfilePrefix) +
                                       std::string(output.substr(digits, end - digits)) +
                                       std::string(kInstallationDateField);
        for (std::size_t date = output.find(dateMarker, end + kProfileNameLine.size());
             date != std::string_view::npos; date = output.find(dateMarker, date + 1)) {
            const std::size_t valueStart = date + dateMarker.size();
            const std::size_t valueEnd = std::min(output.find('\n', valueStart), output.size());
            if (valueEnd > valueStart) {
                return std::string(output.substr(valueStart, valueEnd - valueStart));
            }
        }
    }
    return std::nullopt;
}

}  // namespace

void ServiceAccountService::fetchMDMEnrollmentDate(
    std::function<void(std::optional<std::string>, std::optional<Error>)> completion) {
    // The agent runs as root and reads the root-owned record of profiles itself.
    const profiles::ProfileStore machine;
    const Result<std::string> result =
        (environment_.profiles ? *environment_.profiles : machine).showAllListing();
    LOG_INFO("result for fetch enrollment date: " + describeResult(result));
    if (!result) {
        completion(std::nullopt, result.error());
        return;
    }
    completion(result.value(), std::nullopt);
}

std::pair<bool, std::optional<std::string>>
ServiceAccountService::getCorvaneEnrollmentInstallationDate(std::string_view output) const {
    const auto text = enrollmentInstallationText(output);
    if (!text) {
        return {false, std::nullopt};
    }
    const DateFormatter parser("yyyy-MM-dd HH:mm:ss Z", "", environment_.timeZoneId);
    const auto installed = parser.parse(*text);
    if (!installed) {
        return {false, std::nullopt};
    }
    DateFormatter display("", "", environment_.timeZoneId);
    display.setStyles(DateFormatter::Style::longStyle, DateFormatter::Style::longStyle);
    const bool withinWindow =
        environment_.clock->now() - *installed <= service_account_limits::kEnrollmentPromptWindow;
    return {withinWindow, display.format(*installed)};
}

void ServiceAccountService::getUserData(AdministratorsCompletion completionHandler) {
    if (!environment_.isExecutableCommand("/usr/bin/env")) {
        completionHandler(Error{"InvalidShellCommand", 0, "Invalid shell command"});
        return;
    }
    auto remote = environment_.helper->getRemote();
    if (!remote) {
        LOG_ERROR("Error getUserData: " + remote.error().description);
        completionHandler(remote.error());
        return;
    }
    remote.value()->executeScriptAt(
        {paths::resolve(kUserDetailsScript).string()},
        [completionHandler](const HelperScriptReply& reply) {
            const auto result = textReplyResult(reply);
            LOG_INFO("result for UserDetails.sh: " + describeResult(result));
            if (!result) {
                completionHandler(result.error());
                return;
            }
            parseUserDetails(result.value(), completionHandler);
        });
}

void ServiceAccountService::parseUserDetails(std::string_view output,
                                             const AdministratorsCompletion& completionHandler) {
    const auto records = Utility::userDetailsRecords(output);
    if (!records) {
        completionHandler(Error{"Script File Missing", 0, ""});
        return;
    }
    AdministratorRecords administrators;
    for (const auto& fields : *records) {
        // Linux has no secure token (every record says "DISABLED"): any administrator can
        // authorise the creation with its password.
        if (fields[1] != "Administrator") {
            continue;
        }
        administrators.push_back({{"UserName", fields[0]},
                                  {"AccountType", fields[1]},
                                  {"FullName", fields[2]},
                                  {"UID", fields[3]},
                                  {"SecureTokenStatus", fields[4]}});
    }
    completionHandler(std::move(administrators));
}

}  // namespace corvane
