#pragma once

#include <functional>
#include <string>

#include "Corvane_Agent/mailbox/MailboxHelper.h"
#include "platform/base/Result.h"
#include "platform/dispatch/Clock.h"
#include "platform/notify/NotificationCenter.h"

// The user's messages to the administrator and the read receipts, both sent as one
// "PutApplicationData" device-service request of type "VORNMESSAGE"; and what opening an unread
// message does. Nothing sent is stored or retried: a message that fails to go is lost, and the
// caller is told.
//
// Thread-safety: every member may be called from any thread; completions run where the
// device-service post delivers its result (or on the calling thread when nothing was sent).
namespace corvane::mailbox {

// The failure every send reports (code 0).
inline constexpr const char* kSendFailedDomain = "Message sending failed";
inline constexpr const char* kSendSourceFunction = "sendNewMessage(subject:message:completion:)";

class MailboxManager {
  public:
    using PostCompletion = std::function<void(Result<std::string>)>;
    using SendCompletion = std::function<void(Result<std::string> reply)>;

    struct Services {
        // Posts a device-service document; the completion gets the reply text or a failure.
        std::function<void(const std::string& xml, const std::string& sourceFunction,
                           PostCompletion completion)>
            post;
        // "" when the device has none.
        std::function<std::string()> deviceId;
        std::function<std::string()> deviceName;
        const Clock& clock;
        MailboxHelper& mailbox;
        NotificationCenter& notifications;
    };

    // For opening `message`.
    MailboxManager(Services services, MailboxMessage message);

    // Sends a message from the user. Subject and text are escaped into the document, so the
    // server reads them back as given. Without a device ID nothing is sent and the completion
    // gets the send failure.
    static void sendNewMessage(const Services& services, const std::string& subject,
                               const std::string& message, SendCompletion completion);
    // Tells the administrator that `message` was read; the outcome is only logged.
    static void sendMessageReadReceipt(const Services& services, const MailboxMessage& message);
    // Empties the mailbox on the global queue; posts kRefreshMessages when that worked. Both must
    // outlive the task.
    static void cleanMailboxMessagesInTask(MailboxHelper& mailbox,
                                           NotificationCenter& notifications);

    // Nothing for a read message; otherwise marks it read (then posts kRefreshMessages whatever
    // the outcome) and, when the administrator asked for one, sends the receipt at once, without
    // waiting for the store.
    void markAsReadAndSendReceipt();

  private:
    Services services_;
    MailboxMessage message_;
};

}  // namespace corvane::mailbox
