#include "Corvane_Agent/mailbox/MailboxHandler.h"
#include "platform/base/SharedInstance.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

namespace corvane::mailbox {

std::string messageIdentifier(Clock::TimePoint now) {
    // Whole seconds and their fraction apart, and a division rather than a product with an
    // inexact 1e-9, so that 0.25 s stays 0.25.
    const auto sinceEpoch =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
    const auto whole = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    const double seconds = static_cast<double>(whole.count()) +
                           static_cast<double>((sinceEpoch - whole).count()) / 1e9;
    char buffer[64] = {};
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    std::string text = error == std::errc() ? std::string(buffer, end) : std::string("0");
    if (text.find('.') == std::string::npos) {
        text += ".0";
    }
    return text;
}

ui::NotificationContent textMessageNotificationContent(const std::string& msgId,
                                                       const std::string& title,
                                                       const std::string& body) {
    ui::NotificationContent content(title, body, nlohmann::json{{"msgId", msgId}});
    content.threadIdentifier = "importantNotifications";
    content.defaultSound = true;
    content.timeSensitive = true;
    return content;
}

void showTextMessageNotification(Utility& utility, const std::string& msgId,
                                 const std::string& title, const std::string& body) {
    utility.showNotification(kTextMessageNotification,
                             textMessageNotificationContent(msgId, title, body));
}

MailboxHandler::MailboxHandler(Services services) : services_(services) {}

namespace {
SharedInstance<MailboxHandler> sharedHandler("MailboxHandler::shared()");
}  // namespace

std::shared_ptr<MailboxHandler> MailboxHandler::shared() {
    return sharedHandler.get();
}

void MailboxHandler::setShared(std::shared_ptr<MailboxHandler> handler) {
    sharedHandler.set(std::move(handler));
}

void MailboxHandler::handleMailboxMessageJob(const jMailboxModel& job) {
    const Clock::TimePoint now = services_.clock.now();
    const std::string msgId = messageIdentifier(now);
    services_.mailbox.createMailboxMessage(MailboxMessage{
        msgId, job.subject, job.body, now, job.forceOpen, job.notifyServerOnRead, false});
    if (!job.forceOpen) {
        showTextMessageNotification(services_.utility, msgId, job.subject, job.body);
        return;
    }
    // The alert counts in an int; a longer interval than that stays until dismissed.
    const bool timed = job.closeAfterDurationEnable && std::in_range<int>(job.closeAfterInterval);
    const int duration = timed ? static_cast<int>(job.closeAfterInterval) : -1;
    services_.mainQueue.async([utility = &services_.utility, job, duration] {
        utility->showDeviceActivityAlert(job.subject, job.body, "Administrator", duration, false,
                                         std::nullopt);
    });
}

}  // namespace corvane::mailbox
