#include "Corvane_Agent/server/LongPollControl.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <pugixml.hpp>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/SecretRedaction.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/core/XMLUtil.h"
#include "Corvane_Agent/server/Reachability.h"
#include "Corvane_Agent/server/ServerLimits.h"
#include "platform/base/SharedInstance.h"
#include "platform/dispatch/OwnerWeak.h"
#include "platform/url/Url.h"
#include "shared/Utf8.h"

namespace corvane {

namespace {

using namespace server_limits;

constexpr const char* kCancelledDomain = "NSURLErrorDomain";
constexpr int kCancelledCode = -999;

SharedInstance<LongPollControl> sharedLongPollControl("LongPollControl::shared()");

std::string secondsText(std::chrono::seconds delay) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f", static_cast<double>(delay.count()));
    return text;
}

std::optional<std::string> childText(const pugi::xml_node& node, const char* name) {
    const pugi::xml_node child = node.child(name);
    if (!child) {
        return std::nullopt;
    }
    return std::string(child.text().get());
}

LongPollControl::Environment withDefaults(LongPollControl::Environment environment) {
    if (!environment.pollingMechanism) {
        environment.pollingMechanism = &Utility::getPollingMechanism;
    }
    if (!environment.settings) {
        environment.settings = &Utility::getValue;
    }
    return environment;
}

}  // namespace

std::shared_ptr<LongPollControl> LongPollControl::make(Clock& clock,
                                                       RemoteSupportHandler& remoteSupport,
                                                       Environment environment,
                                                       NotificationCenter& notificationCenter) {
    std::shared_ptr<LongPollControl> control(
        new LongPollControl(clock, remoteSupport, std::move(environment), notificationCenter));
    control->observer_ =
        notificationCenter.addObserver(Reachability::kChangedNotification, nullptr,
                                       [weak = serviceWeak(*control)](const Notification& note) {
                                           if (auto self = weak.lock()) {
                                               self->reachabilityChanged(note);
                                           }
                                       });
    return control;
}

LongPollControl::LongPollControl(Clock& clock, RemoteSupportHandler& remoteSupport,
                                 Environment environment, NotificationCenter& notificationCenter)
    : clock_(clock),
      remoteSupport_(remoteSupport),
      environment_(withDefaults(std::move(environment))),
      notificationCenter_(notificationCenter),
      queue_(DispatchQueue::serial(kQueueLabel)) {
    LOG_INFO("LongPollControl init: initializing");
}

LongPollControl::~LongPollControl() {
    notificationCenter_.removeObserver(observer_);
    if (scheduled_ != 0) {
        clock_.cancel(scheduled_);
    }
}

LongPollControl& LongPollControl::shared() {
    return *sharedLongPollControl.get();
}

void LongPollControl::setShared(std::shared_ptr<LongPollControl> control) {
    sharedLongPollControl.set(std::move(control));
}

void LongPollControl::startLongPoll() {
    queue_->sync([this] { startWork(); });
}

void LongPollControl::stopLongPoll() {
    queue_->sync([this] { stopWork(); });
}

bool LongPollControl::isLongpollRunning() {
    bool running = false;
    queue_->sync([&] { running = isLongpollRunning_; });
    return running;
}

std::int64_t LongPollControl::retryCount() {
    std::int64_t count = 0;
    queue_->sync([&] { count = retryCount_; });
    return count;
}

bool LongPollControl::networkTest(const reachability::TargetFactory& targets) {
    const auto target = targets();
    if (!target.ok() || !target.value()) {
        return false;
    }
    const Result<reachability::Flags> flags = target.value()->getFlags();
    return flags.ok() && (flags.value() & reachability::kReachable) != 0 &&
           (flags.value() & reachability::kConnectionRequired) == 0;
}

void LongPollControl::startWork() {
    if (environment_.pollingMechanism() != "LongPoll") {
        return;
    }
    if (!networkTest(environment_.reachabilityTargets)) {
        return;
    }
    if (isLongpollRunning_) {
        return;
    }
    LOG_INFO("LongPollControl startLongPoll: started successfully");
    isLogPollStarted_ = true;
    createWebRequestForLongPoll();
}

void LongPollControl::stopWork() {
    LOG_INFO("LongPollControl stopLongPoll: stopped successfully");
    isLongpollRunning_ = false;
    isLogPollStarted_ = false;
    retryCount_ = 0;
    ++chain_;
    if (scheduled_ != 0) {
        clock_.cancel(scheduled_);
        scheduled_ = 0;
    }
    cancelOutstanding();
    session_.reset();
}

void LongPollControl::cancelOutstanding() {
    if (outstanding_ == 0) {
        return;
    }
    outstanding_ = 0;
    LOG_INFO("LongPollControl createWebRequestForLongPoll: error=" +
             errorDescription(Error{kCancelledDomain, kCancelledCode, "cancelled"}));
}

void LongPollControl::createWebRequestForLongPoll() {
    cancelOutstanding();
    const std::string serverPath = environment_.settings(EncryptedSettingKey::serverPath);
    const std::string deviceId = environment_.settings(EncryptedSettingKey::deviceId);
    if (serverPath.empty()) {
        isLongpollRunning_ = false;
        LOG_INFO("LongPollControl createWebRequestForLongPoll: DeviceId/serverPath not found");
        return;
    }
    const std::string url = serverPath + kEndpoint + Url::percentEncodedForQueryValue(deviceId);
    if (!http::isAbsoluteHttpUrl(url)) {
        isLongpollRunning_ = false;
        LOG_INFO("LongPollControl createWebRequestForLongPoll: Invalid URL");
        return;
    }
    isLongpollRunning_ = true;
    printLogForLongPollRequest(
        "LongPollControl createWebRequestForLongPoll: Longpoll request sent");

    http::Request request;
    request.method = "GET";
    request.url = url;
    request.headers = {{"Content-Type", "text/xml"}};
    if (environment_.sessions) {
        session_ = environment_.sessions();
    } else {
        http::SessionConfiguration configuration;
        configuration.clock = &clock_;
        configuration.idleTimeout = kLongPollTimeout;
        configuration.label = "longpoll";
        session_ = http::Session::make(std::move(configuration));
    }
    const std::uint64_t id = ++nextRequest_;
    outstanding_ = id;
    lastRequestStart_ = clock_.now();
    session_->dataTask(std::move(request),
                       [weak = serviceWeak(*this), queue = queue_, id](http::DataResult result) {
                           queue->async([weak, id, result = std::move(result)] {
                               if (auto self = weak.lock()) {
                                   self->handleReply(id, result);
                               }
                           });
                       });
}

void LongPollControl::handleReply(std::uint64_t request, const http::DataResult& result) {
    if (request != outstanding_) {
        return;
    }
    outstanding_ = 0;
    if (!result.response) {
        LOG_INFO("LongPollControl createWebRequestForLongPoll: error=" +
                 errorDescription(result.error.value_or(Error{"NSURLErrorDomain", 0, "no reply"})));
        retryCheck();
        return;
    }
    if (result.response->statusCode != 200) {
        LOG_INFO("LongPollControl createWebRequestForLongPoll: error code=Optional(" +
                 std::to_string(result.response->statusCode) + ")");
        retryCheck();
        return;
    }
    if (!result.data || !utf8::isValid(*result.data)) {
        retryCheck();
        return;
    }
    retryCount_ = 0;
    processJobResponse(unescapeAngleBrackets(*result.data));
    sendNext();
}

void LongPollControl::sendNext() {
    const Clock::TimePoint earliest =
        lastRequestStart_ ? *lastRequestStart_ + kLongPollMinimumSpacing : clock_.now();
    if (clock_.now() >= earliest) {
        createWebRequestForLongPoll();
    } else {
        schedule(earliest, Scheduled::next);
    }
}

void LongPollControl::retryCheck() {
    if (environment_.pollingMechanism() == "LongPoll" &&
        networkTest(environment_.reachabilityTargets) && isLogPollStarted_) {
        retryLongPolling();
        return;
    }
    // Nothing will send the next request: the next start (tick or network notice) begins anew.
    isLongpollRunning_ = false;
}

void LongPollControl::retryLongPolling() {
    ++retryCount_;
    if (retryCount_ > kLongPollMaxRetryCount) {
        isLongpollRunning_ = false;
        LOG_INFO(
            "LongPollControl retryLongPolling: Max retry limit reached. Stopping long polling.");
        return;
    }
    const auto delay = kLongPollBaseDelay * (std::int64_t{1} << (retryCount_ - 1));
    LOG_INFO("LongPollControl retryLongPolling: Retrying in " + secondsText(delay) + " seconds...");
    schedule(clock_.now() + delay, Scheduled::retry);
}

void LongPollControl::schedule(Clock::TimePoint when, Scheduled what) {
    if (scheduled_ != 0) {
        clock_.cancel(scheduled_);
    }
    const std::uint64_t chain = chain_;
    scheduled_ = clock_.callAt(when, [weak = serviceWeak(*this), queue = queue_, chain, what] {
        queue->async([weak, chain, what] {
            const auto self = weak.lock();
            if (!self || chain != self->chain_) {
                return;
            }
            self->scheduled_ = 0;
            if (what == Scheduled::retry) {
                LOG_INFO("LongPollControl retryLongPolling: request call");
            }
            self->createWebRequestForLongPoll();
        });
    });
}

void LongPollControl::processJobResponse(const std::string& newResponseString) {
    pugi::xml_document document;
    document.load_buffer(newResponseString.data(), newResponseString.size());
    const pugi::xml_node response = document.child("Response");
    if (childText(response, "MsgType") != "Job") {
        printLogForLongPollRequest(
            "LongPollControl processJobResponse: Job data is not available in response");
        return;
    }
    const pugi::xml_node job = response.child("JobXmlData").child("Job");
    const std::optional<std::string> type = childText(job, "Type");
    if (!type) {
        return;
    }
    LOG_INFO("Type recieved = " + *type);
    if (*type == "CreateRsupportRequest" || *type == "CreateNewGenRsupportRequest") {
        LOG_INFO("LongPollControl processJobResponse: remote response---->" +
                 redactSecrets(newResponseString));
        LOG_INFO("LongPollControl handlerRemote: got called");
        const std::optional<std::string> make = childText(job, "Make");
        const std::optional<std::string> sessionId = childText(job, "RSsessionID");
        const std::string guid = childText(job, "Guid").value_or("");
        const std::string peerId = childText(job, "PeerId").value_or("");
        const std::string roomId = childText(job, "RoomId").value_or("");
        const std::string signalling = childText(job, "SignallingServer").value_or("");
        if (make == "1" && !signalling.empty()) {
            remoteSupport_.handleRemoteSupportRequest(make, sessionId, guid, guid, guid,
                                                      signalling);
        } else if (make == "4") {
            remoteSupport_.handleRemoteSupportRequest(make, sessionId, guid, peerId, roomId,
                                                      signalling);
        } else {
            remoteSupport_.handleRemoteSupportRequest(make, sessionId, guid, "", "", "");
        }
        return;
    }
    if (*type == "CreateRdownloadRequest") {
        LOG_INFO("LongPollControl processJobResponse: remote download response---->" +
                 redactSecrets(newResponseString));
        const auto guid = childText(job, "Guid");
        const auto path = childText(job, "Path");
        const auto range = childText(job, "Range");
        const auto zipAll = childText(job, "IsZipAllDownloadsRemote");
        if (guid && path && range && zipAll) {
            remoteSupport_.uploadFile(*guid, *path, *range, *zipAll);
        }
        return;
    }
    LOG_INFO("LongPollControl processJobResponse: jobtype == " + *type + " so no case matched");
}

void LongPollControl::printLogForLongPollRequest(const std::string& strLog) {
    if (longPollRequestLogPrintCount_ < 11) {
        ++longPollRequestLogPrintCount_;
        return;
    }
    LOG_INFO(strLog);
    longPollRequestLogPrintCount_ = 0;
}

void LongPollControl::reachabilityChanged(const Notification& note) {
    LOG_INFO("Reachability changed");
    if (Reachability::connection(note) != Reachability::Connection::unavailable) {
        LOG_INFO("LongPollControl reachabilityChanged: Network available via WiFi.");
        queue_->sync([this] { startWork(); });
    } else {
        LOG_INFO("LongPollControl reachabilityChanged: Network is not available.");
        queue_->sync([this] { stopWork(); });
    }
}

}  // namespace corvane
