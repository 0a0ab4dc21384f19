#include "Corvane_Agent/wiring/AgentMailbox.h"

#include <utility>

#include "Corvane_Agent/core/EncryptedSettingKey.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/enrollment/EnrollmentService.h"
#include "Corvane_Agent/server/MDMService.h"
#include "Corvane_Agent/wiring/AgentDeps.h"
#include "Corvane_Agent/wiring/AgentDepsSlots.h"

namespace corvane::wiring {

AgentMailbox::AgentMailbox(mailbox::MailboxManager::Services services)
    : services_(std::move(services)) {}

void AgentMailbox::fetchMailboxMessage(
    const std::string& messageId,
    std::function<void(std::vector<shell::MailboxMessage>)> completion) {
    services_.mailbox.fetchMailboxMessage(
        messageId,
        [completion = std::move(completion)](std::vector<mailbox::MailboxMessage> stored) {
            std::vector<shell::MailboxMessage> messages;
            messages.reserve(stored.size());
            for (const mailbox::MailboxMessage& message : stored) {
                messages.push_back({message.msgId, message.isRead, message.notifyOnRead});
            }
            completion(std::move(messages));
        });
}

void AgentMailbox::markMessageAsRead(const std::string& messageId) {
    mailbox::MailboxMessage message;
    message.msgId = messageId;
    services_.mailbox.markMessageAsRead(message, [&notifications = services_.notifications](bool) {
        notifications.post(mailbox::kRefreshMessages);
    });
}

void AgentMailbox::sendMessageReadReceipt(const std::string& messageId) {
    services_.mailbox.fetchMailboxMessage(
        messageId, [services = services_](std::vector<mailbox::MailboxMessage> stored) {
            if (!stored.empty()) {
                mailbox::MailboxManager::sendMessageReadReceipt(services, stored.front());
            }
        });
}

void AgentMailbox::countMessages(bool unreadOnly, std::function<void(int)> completion) {
    services_.mailbox.countMessages(unreadOnly, std::move(completion));
}

mailbox::MailboxManager::Services agentMailboxServices(AgentDeps& deps) {
    return mailbox::MailboxManager::Services{
        .post =
            [](const std::string& xml, const std::string& sourceFunction,
               mailbox::MailboxManager::PostCompletion completion) {
                MDMService::shared().post(MDMService::kDeviceServicesEndpoint, xml, sourceFunction,
                                          std::move(completion));
            },
        .deviceId = [] { return Utility::getValue(EncryptedSettingKey::deviceId); },
        .deviceName = [&deps] { return deps.enrollment()->deviceNameString(); },
        .clock = deps.clock(),
        .mailbox = mailbox::MailboxHelper::shared(),
        .notifications = deps.notifications(),
    };
}

std::shared_ptr<AgentMailbox> makeAgentMailbox(AgentDeps& deps) {
    return std::make_shared<AgentMailbox>(agentMailboxServices(deps));
}

}  // namespace corvane::wiring

namespace corvane {

std::shared_ptr<shell::MailboxMessages> AgentDeps::mailbox() {
    return slot(slots_->mailbox, [this] { return wiring::makeAgentMailbox(*this); });
}
void AgentDeps::setMailbox(std::shared_ptr<shell::MailboxMessages> mailbox) {
    std::lock_guard lock(mutex_);
    slots_->mailbox = std::move(mailbox);
}

}  // namespace corvane
