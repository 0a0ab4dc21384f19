#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Corvane_Agent/mailbox/MailboxManager.h"
#include "Corvane_Agent/shell/ShellNeighbours.h"
#include "Corvane_Agent/ui/StatusTabNeighbours.h"

// The mailbox as the shell sees it: the notice click reads, marks and answers a message by its
// identifier, and the Status tab counts the unread ones.
//
// Thread-safety: every member may be called from any thread; completions run on the store's queue.
namespace corvane {
class AgentDeps;
}

namespace corvane::wiring {

class AgentMailbox : public shell::MailboxMessages, public MailboxCounter {
  public:
    explicit AgentMailbox(mailbox::MailboxManager::Services services);

    void fetchMailboxMessage(
        const std::string& messageId,
        std::function<void(std::vector<shell::MailboxMessage> messages)> completion) override;
    // Marks every message with this identifier read, then announces the change whatever the
    // outcome, as opening a message in the mailbox does.
    void markMessageAsRead(const std::string& messageId) override;
    // Sends the receipt for the first stored message with this identifier; none when it is gone.
    void sendMessageReadReceipt(const std::string& messageId) override;
    void countMessages(bool unreadOnly, std::function<void(int count)> completion) override;

  private:
    const mailbox::MailboxManager::Services services_;
};

// The agent's store, notification center and device-service post, with the device name of
// `deps`' enrollment, which must outlive what uses them.
mailbox::MailboxManager::Services agentMailboxServices(AgentDeps& deps);
// Over agentMailboxServices(deps).
std::shared_ptr<AgentMailbox> makeAgentMailbox(AgentDeps& deps);

}  // namespace corvane::wiring
