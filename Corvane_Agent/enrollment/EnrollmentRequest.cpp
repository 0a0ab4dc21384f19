#include "Corvane_Agent/enrollment/EnrollmentRequest.h"

#include <sys/utsname.h>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/core/HardwareUtil.h"
#include "Corvane_Agent/core/JsonReader.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/PlistStore.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/core/XMLUtil.h"
#include "Corvane_Agent/enrollment/DmiSerialNumber.h"
#include "Corvane_Agent/enrollment/EnrollmentAnswers.h"
#include "Corvane_Agent/enrollment/EnrollmentRequestLimits.h"
#include "Corvane_Agent/enrollment/EnrollmentService.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/paths/Paths.h"
#include "shared/Utf8.h"

namespace corvane {

struct EnrollmentRequest::Context {
    std::shared_ptr<const Collaborators> collaborators;
    EnrollmentAccount account;
    std::string enrollurl;
    std::string deviceName;
    std::string groupID;
    std::string qrID;
    // Set by the enrollment reply before the question is asked; read by its continuation.
    bool enrollWithWebView = false;
};

namespace {

using Context = EnrollmentRequest::Context;

constexpr const char* kInactivityMessage =
    "Enrollment was interrupted due to inactivity. Please try again.";

std::string trimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

void checkEnrollmentInactivity(const std::shared_ptr<const EnrollmentRequest::Collaborators>& c) {
    if (c->enrollmentState() == EnrollmentService::kNotEnrolled) {
        c->display->showEnrollmentFailure(kInactivityMessage);
    }
}

void handleAdvancedAuthentication(bool enabled, const std::shared_ptr<Context>& context) {
    const auto& c = context->collaborators;
    if (!enabled) {
        c->display->hideProgress();
        handleResponse(c->display, std::string("network_failure"), context->enrollurl);
        return;
    }
    saveData(context->account, c->deviceTokenNeedsSending);
    c->display->showErrorMessage("");
    c->profileWatch->startProfileCheckTimer();

    const auto& account = context->account;
    const auto page =
        Utility::getURL(Utility::ServerURLKind::enrollPage, account.Domain, account.customerID,
                        account.vendorid, context->deviceName, context->groupID, context->qrID);
    if (!page) {
        c->display->hideProgress();
        c->display->showEnrollmentFailure("Unknown Error");
        return;
    }
    if (context->enrollWithWebView) {
        DispatchQueue::main().async([c, address = page->absoluteString()] {
            c->uiState->enrollWebPageURL = address;
            c->display->presentWebViewEnroll();
        });
    } else {
        c->workspace->openURL(*page);
    }
    DispatchQueue::main().asyncAfter(*c->clock,
                                     enrollment_request_limits::kEnrollmentInactivityDelay,
                                     [c] { checkEnrollmentInactivity(c); });
}

// Asks the server whether the account finishes enrollment on the web page with advanced
// authentication; `callback` gets true only for the JSON Boolean true.
void isAdvancedDeviceAuthentication(const std::shared_ptr<Context>& context,
                                    std::function<void(bool)> callback) {
    const nlohmann::json question = {
        {"MsgType", "Admission"},
        {"SubMsgType", "IsAdvancedAuthenticationEnabled"},
        {"CustomerId", context->account.customerID},
    };
    std::string body;
    try {
        body = question.dump(2);
    } catch (const nlohmann::json::exception& error) {
        LOG_INFO(error.what());
        callback(false);
        return;
    }
    const auto address =
        Utility::getURL(Utility::ServerURLKind::vornService, context->account.Domain, "", "",
                        context->deviceName, context->groupID, context->qrID);
    if (!address) {
        callback(false);
        return;
    }
    context->collaborators->jsonClient->postJSON(
        *address, std::move(body), [callback = std::move(callback)](HttpPostReply reply) {
            if (reply.error || !reply.body) {
                LOG_INFO(reply.error ? reply.error->description : std::string());
                callback(false);
                return;
            }
            const auto answer = json_reader::parseOrDiscarded(*reply.body);
            if (answer.is_discarded() || !answer.is_object() || answer.empty()) {
                callback(false);
                return;
            }
            const auto found = answer.find("IsAdvancedAuthenticationEnabled");
            callback(found != answer.end() && found->is_boolean() && found->get<bool>());
        });
}

void handleEnrollReply(const std::shared_ptr<Context>& context, http::DataResult result) {
    const auto& display = context->collaborators->display;
    if (result.error || !result.data) {
        display->hideProgress();
        if (const auto failure = result.error ? connectionFailureOf(*result.error) : std::nullopt) {
            showConnectionFailure(display, *failure, context->account.Domain);
        } else if (result.error && handleURLError(*result.error) == "network_failure") {
            handleResponse(display, std::string("network_failure"), context->enrollurl);
        } else {
            display->showEnrollmentFailure(std::string(kInvalidAccountOrServerPath));
        }
        return;
    }
    const std::string& text = *result.data;
    if (!utf8::isValid(text)) {
        LOG_INFO("responseString in startEnroll= nil");
        display->hideProgress();
        display->showEnrollmentFailure("Unknown Error");
        return;
    }
    LOG_INFO("responseString in startEnroll= Optional(\"" + text + "\")");

    if (text.find("xml") != std::string::npos) {
        const std::string xml = unescapeAngleBrackets(text);
        pugi::xml_document document;
        document.load_string(xml.c_str());
        const pugi::xml_node reason = document.child("Response").child("Reason");
        if (reason) {
            const std::string reasonText = reason.child_value();
            LOG_INFO("Reason of not enrolling ==>" + reasonText);
            showEnrollmentReason(display, reasonText);
        } else {
            handleResponse(display, std::string(kInvalidAccountOrServerPath), context->enrollurl);
        }
        return;
    }

    // A reply that is JSON but no object is passed over without a log line.
    std::optional<nlohmann::json> reply;
    try {
        reply = json_reader::parseOrThrow(text);
    } catch (const nlohmann::json::parse_error& error) {
        LOG_INFO("startEnroll JSON parsing error:", error.what());
    }
    if (reply && reply->is_object()) {
        const auto response = reply->find("Response");
        const auto webView = reply->find("EnrollWithWebView");
        if (response != reply->end() && response->is_string() && webView != reply->end() &&
            webView->is_boolean()) {
            const bool enrollWithWebView = webView->get<bool>();
            LOG_INFO("startEnroll Response: " + response->get<std::string>());
            LOG_INFO(std::string("startEnroll EnrollWithWebView: ") +
                     (enrollWithWebView ? "true" : "false"));
            context->enrollWithWebView = enrollWithWebView;
        } else {
            LOG_INFO("startEnroll key response or EnrollWithWebView not found in response");
        }
    }

    // The first failure text the reply names decides the message, so a device-limit refusal is
    // reported as such rather than as a network problem.
    if (const auto failure = firstEnrollmentFailure(text)) {
        display->hideProgress();
        handleResponse(display, std::string(*failure), context->enrollurl);
        return;
    }
    isAdvancedDeviceAuthentication(
        context, [context](bool enabled) { handleAdvancedAuthentication(enabled, context); });
}

}  // namespace

void saveData(const EnrollmentAccount& account,
              const std::function<void()>& deviceTokenNeedsSending) {
    const auto& cipher = EncryptionManager::shared();
    const auto customerID = cipher.encryptToBase64(account.customerID);
    const auto serverPath = cipher.encryptToBase64(account.Domain);
    const auto vendorID = cipher.encryptToBase64(account.vendorid);

    auto& preferences = UserDefaults::standard();
    for (const auto& [key, value] :
         {std::pair{"custemerID", &customerID}, std::pair{"vendorID", &vendorID},
          std::pair{"ServerPath", &serverPath}}) {
        if (*value) {
            preferences.set(key, PlistValue(**value));
        } else {
            preferences.remove(key);
        }
    }
    preferences.synchronize();

    auto& store = PlistStore::shared();
    for (const auto& [key, value] :
         {std::pair{"custemerID", &customerID}, std::pair{"ServerPath", &serverPath},
          std::pair{"vendorID", &vendorID}}) {
        const PlistValue stored(value->value_or(""));
        store.addNew(stored, key, std::string(kSettingsPlistName), [](auto error) {
            if (!error) {
                LOG_INFO("Value successfully added into plist.");
            }
        });
        store.save(stored, key, std::string(kSettingsPlistName), [](auto error) {
            if (!error) {
                LOG_INFO("Value successfully saved into plist.");
            }
        });
    }
    if (deviceTokenNeedsSending) {
        deviceTokenNeedsSending();
    }
}

std::string modelNameFromHardwareReport(std::string_view output) {
    std::size_t start = 0;
    while (start <= output.size()) {
        const std::size_t end = std::min(output.find('\n', start), output.size());
        const std::string_view line = output.substr(start, end - start);
        start = end + 1;
        if (line.find("Model Name:") == std::string_view::npos) {
            continue;
        }
        std::vector<std::string_view> pieces;
        std::size_t pieceStart = 0;
        while (pieceStart <= line.size()) {
            const std::size_t pieceEnd = std::min(line.find(':', pieceStart), line.size());
            if (pieceEnd > pieceStart) {
                pieces.push_back(line.substr(pieceStart, pieceEnd - pieceStart));
            }
            pieceStart = pieceEnd + 1;
        }
        if (pieces.size() == 2) {
            return trimBlanks(pieces[1]);
        }
    }
    return {};
}

std::string getModelName(process::ProcessRunner& runner) {
    if (auto model = dmiProductName(paths::resolve("/sys"));
        utf8::isValid(model) && !model.empty()) {
        return model;
    }
    process::RunRequest request;
    request.arguments = {"system_profiler", "SPHardwareDataType"};
    request.resolution = process::Resolution::likeEnv;
    request.timeout = enrollment_request_limits::kSystemProfilerTimeout;
    const auto result = runner.run(request);
    if (!result || result->timedOut || result->termination.bySignal ||
        result->termination.status != 0) {
        LOG_INFO("/usr/sbin/system_profiler SPHardwareDataType gave no model name");
        return {};
    }
    if (!utf8::isValid(result->output)) {
        return {};
    }
    return modelNameFromHardwareReport(result->output);
}

std::string osVersionFromRelease(std::string_view release) {
    int parts[3] = {0, 0, 0};
    std::size_t at = 0;
    for (int index = 0; index < 3 && at < release.size(); ++index) {
        if (release[at] < '0' || release[at] > '9') {
            break;
        }
        int value = 0;
        while (at < release.size() && release[at] >= '0' && release[at] <= '9' &&
               value < 100000000) {
            value = value * 10 + (release[at] - '0');
            ++at;
        }
        parts[index] = value;
        if (at >= release.size() || release[at] != '.') {
            break;
        }
        ++at;
    }
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
           std::to_string(parts[2]);
}

std::string getOSVersion() {
    struct utsname names {};
    if (::uname(&names) != 0) {
        return osVersionFromRelease("");
    }
    return osVersionFromRelease(names.release);
}

std::string enrollmentQuery(const EnrollmentAccount& account, bool validate,
                            const std::string& modelName, const std::string& osVersion,
                            const std::string& agentVersion, const std::string& qrID) {
    std::string text = Url::percentEncodedForQuery(account.Domain) +
                       "/enroll?id=" + Url::percentEncodedForQueryValue(account.customerID) +
                       "&v=" + Url::percentEncodedForQueryValue(account.vendorid);
    if (validate) {
        text += "&a=validate";
    }
    text += "&OSType=macOS&ModelName=" + Url::percentEncodedForQueryValue(modelName) +
            "&OSVersion=" + Url::percentEncodedForQueryValue(osVersion) +
            "&agentversion=" + Url::percentEncodedForQueryValue(agentVersion);
    if (!qrID.empty()) {
        text += "&QRCodeId=" + Url::percentEncodedForQueryValue(qrID);
    }
    return text;
}

EnrollmentRequest::EnrollmentRequest(Collaborators collaborators) {
    if (!collaborators.session) {
        collaborators.session = http::Session::shared();
    }
    if (!collaborators.runner) {
        collaborators.runner = std::make_shared<process::SystemProcessRunner>(Clock::system());
    }
    if (!collaborators.workspace) {
        collaborators.workspace = Workspace::shared();
    }
    if (collaborators.uiState == nullptr) {
        collaborators.uiState = &EnrollmentUiState::shared();
    }
    if (!collaborators.enrollmentState) {
        collaborators.enrollmentState = [] { return EnrollmentService::shared().isEnrolled(); };
    }
    if (!collaborators.deviceTokenNeedsSending) {
        collaborators.deviceTokenNeedsSending = [] {
            EnrollmentService::shared().setIsDeviceTokenSendToServer(false);
        };
    }
    collaborators_ = std::make_shared<const Collaborators>(std::move(collaborators));
}

void EnrollmentRequest::startEnroll(const EnrollmentAccount& account, const std::string& deviceName,
                                    const std::string& groupID, const std::string& qrID) {
    const auto& display = collaborators_->display;
    const std::string modelName = getModelName(*collaborators_->runner);
    const std::string osVersion = getOSVersion();
    const std::string requestText =
        enrollmentQuery(account, true, modelName, osVersion, HardwareUtil::getAppVersion(), qrID);
    const std::string enrollText =
        enrollmentQuery(account, false, modelName, osVersion, HardwareUtil::getAppVersion(), qrID);
    if (!Url::parse(requestText) || !Url::parse(enrollText)) {
        display->hideProgress();
        display->showEnrollmentFailure("Unknown Error");
        LOG_INFO("Unknown_Error");
        return;
    }

    auto context = std::make_shared<Context>();
    context->collaborators = collaborators_;
    context->account = account;
    context->enrollurl = enrollText;
    context->deviceName = deviceName;
    context->groupID = groupID;
    context->qrID = qrID;

    LOG_INFO("start enroll");
    http::Request request;
    request.url = requestText;
    collaborators_->session->dataTask(std::move(request), [context](http::DataResult result) {
        handleEnrollReply(context, std::move(result));
    });
}

}  // namespace corvane
