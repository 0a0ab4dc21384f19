#include "Corvane_Agent/mailbox/MailboxManager.h"

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/XMLUtil.h"
#include "platform/datetime/DateFormatter.h"
#include "platform/dispatch/DispatchQueue.h"

namespace corvane::mailbox {

namespace {

constexpr const char* kDeclaration = "<?xml version='1.0' standalone='yes' ?>";

std::string formatted(Clock::TimePoint when) {
    static const DateFormatter formatter("MM/dd/yy HH:mm:ss");
    return formatter.format(when);
}

void element(XMLUtil& xml, std::string_view name, std::string_view text) {
    xml.startElement(name).appendText(text).endElement();
}

std::string requestDocument(const std::string& subject, const std::string& message,
                            const std::string& sentAt, const std::string& sentBy,
                            const std::string& deviceId) {
    XMLUtil inner;
    inner.startElement("VornMessage");
    element(inner, "Subject", subject);
    element(inner, "Body", message);
    element(inner, "SentTimeOnDevice", sentAt);
    element(inner, "SentBy", sentBy);
    element(inner, "DeviceID", deviceId);
    element(inner, "Param1", "Unread");
    inner.endElement();

    XMLUtil request;
    request.appendRaw(kDeclaration).startElement("Request");
    element(request, "MsgType", "ApplicationData");
    element(request, "SubMsgType", "PutApplicationData");
    element(request, "ApplicationDataType", "VORNMESSAGE");
    element(request, "ApplicationDataXml", base64Encode(inner.build()));
    element(request, "DeviceID", deviceId);
    element(request, "Param1", "Unread");
    request.endElement();
    return request.build();
}

}  // namespace

MailboxManager::MailboxManager(Services services, MailboxMessage message)
    : services_(std::move(services)), message_(std::move(message)) {}

void MailboxManager::sendNewMessage(const Services& services, const std::string& subject,
                                    const std::string& message, SendCompletion completion) {
    LOG_INFO("sending a message");
    const std::string deviceId = services.deviceId();
    if (deviceId.empty()) {
        completion(Error{kSendFailedDomain, 0, "No device ID"});
        return;
    }
    const std::string body = requestDocument(subject, message, formatted(services.clock.now()),
                                             services.deviceName(), deviceId);
    services.post(body, kSendSourceFunction,
                  [completion = std::move(completion)](Result<std::string> reply) {
                      if (!reply) {
                          LOG_ERROR("Message sending failed");
                          completion(Error{kSendFailedDomain, 0, reply.error().description});
                          return;
                      }
                      LOG_INFO("MessageSent: " + reply.value());
                      completion(std::move(reply).value());
                  });
}

void MailboxManager::sendMessageReadReceipt(const Services& services,
                                            const MailboxMessage& message) {
    LOG_INFO("sending read receipt for message " + message.title);
    const std::string text = "    " + message.message + "\n    \n    To: " + services.deviceName() +
                             "\n    Subject: " + message.title +
                             "\n    Sent: " + formatted(message.date) + "\n    \n    was read on " +
                             formatted(services.clock.now());
    sendNewMessage(services, "Read: " + message.title, text, [](Result<std::string>) {});
}

void MailboxManager::cleanMailboxMessagesInTask(MailboxHelper& mailbox,
                                                NotificationCenter& notifications) {
    DispatchQueue::global().async([&mailbox, &notifications] {
        if (mailbox.cleanMailboxMessages()) {
            notifications.post(kRefreshMessages);
        }
    });
}

void MailboxManager::markAsReadAndSendReceipt() {
    if (message_.isRead) {
        return;
    }
    services_.mailbox.markMessageAsRead(message_, [&notifications = services_.notifications](bool) {
        notifications.post(kRefreshMessages);
    });
    if (message_.notifyOnRead) {
        sendMessageReadReceipt(services_, message_);
    }
}

}  // namespace corvane::mailbox
