#include "Corvane_Agent/shell/UserLoginMonitor.h"

#include <ctime>
#include <iostream>
#include <regex>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/shell/SessionLimits.h"

namespace corvane {

namespace {

int currentYear(Clock& clock) {
    const std::time_t now = std::chrono::system_clock::to_time_t(clock.now());
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
}

}  // namespace

void fetchNextJobWhenProfilePresent(
    bool profilePresent, const std::string& callingLine,
    const std::function<void(std::function<void()> completion)>& getNextJobQueue) {
    if (!profilePresent) {
        LOG_INFO(
            "AppDelegate: applicationDidFinishLaunching getNextJob not calling as "
            "ProfileNotPresent.");
        return;
    }
    LOG_INFO(callingLine);
    getNextJobQueue([] {
        LOG_INFO(
            "AppDelegate: applicationDidFinishLaunching getNextJob Call completed successfully.");
    });
}

UserLoginMonitor::UserLoginMonitor(Services services) : services_(std::move(services)) {}

UserLoginMonitor::~UserLoginMonitor() {
    ObserverToken token = 0;
    {
        std::lock_guard lock(mutex_);
        token = std::exchange(token_, 0);
    }
    if (token != 0) {
        services_.notifications.removeObserver(token);
    }
}

void UserLoginMonitor::startMonitoring() {
    LOG_INFO("Start monitoring user login events");
    std::lock_guard lock(mutex_);
    if (token_ != 0) {
        return;
    }
    token_ = services_.notifications.addObserver(
        kScreenIsUnlocked, &services_.queue, [this](const Notification&) { screenDidUnlock(); });
}

void UserLoginMonitor::screenDidUnlock() {
    LOG_INFO("Screen did unlock");
    services_.queue.async([this] {
        fetchNextJobWhenProfilePresent(services_.profilePresent(),
                                       "calling Get getNextJobQueue from screenDidUnlock ",
                                       services_.getNextJobQueue);
    });
    services_.loginSuccess(services_.consoleUser());
}

std::optional<std::string> UserLoginMonitor::getLastLoginDateOfCurrentUser() {
    const std::string user = services_.consoleUser();
    if (user.empty()) {
        LOG_ERROR("Current user not found");
        return std::nullopt;
    }
    return getLastLoginDate(user);
}

std::optional<std::string> UserLoginMonitor::getLastLoginDate(const std::string& userName) {
    process::RunRequest request;
    request.arguments = {services_.lastProgram, userName, "-1"};
    request.timeout = shell::session_limits::kLastTimeout;
    const auto ran = services_.runner.run(request);
    if (!ran) {
        std::cout << "Error running `last`: " << ran.error().description << std::endl;
        return std::nullopt;
    }
    if (ran.value().timedOut) {
        return std::nullopt;
    }
    const std::string& output = ran.value().output;
    const std::string firstLine = output.substr(0, output.find('\n'));
    if (firstLine.find(userName) == std::string::npos) {
        return std::nullopt;
    }
    static const std::regex kLogin(
        R"(([A-Z][a-z]{2})\s+([A-Z][a-z]{2})\s+(\d{1,2})\s+(\d{2}:\d{2}))");
    std::smatch match;
    if (!std::regex_search(firstLine, match, kLogin)) {
        return std::nullopt;
    }
    return match[2].str() + " " + match[3].str() + " " +
           std::to_string(currentYear(services_.clock)) + " " + match[4].str();
}

}  // namespace corvane
