#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/core/CoreDataHelper.h"
#include "platform/dispatch/Clock.h"
#include "platform/notify/NotificationCenter.h"

// The administrator's messages in the agent's database, table MailboxMessagesTable: the only code
// that reads or writes it. Every operation runs as one background task of the store, so a change
// is in the file once its completion reports it (and survives a killed process), and none of it
// when the task failed. Changes that callers show are announced with kRefreshMessages.
//
// Thread-safety: every member may be called from any thread. Completions, and the observers of
// kRefreshMessages that a post here reaches, run on the store's queue, never on the main thread;
// a completion must not wait for another operation.
namespace corvane::mailbox {

inline constexpr const char* kRefreshMessages = "REFRESH_MESSAGES";

// A message as everything outside the store sees it.
struct MailboxMessage {
    std::string msgId;
    std::string title;
    std::string message;
    Clock::TimePoint date{};
    bool isRead = false;
    bool notifyOnRead = false;
    // The message list's selection; never stored, false on every message read from the store.
    bool isSelected = false;

    bool operator==(const MailboxMessage&) const = default;
};

// "MailboxMessage(msgId: …, title: …, message: …, date: …, isRead: …, notifyOnRead: …,
// isSelected: …)", the date in UTC, for the log.
std::string describe(const MailboxMessage& message);

class MailboxHelper {
  public:
    struct Services {
        CoreDataHelper& store;
        NotificationCenter& notifications;
        const Clock& clock;
    };

    explicit MailboxHelper(Services services);
    // The last instance the wiring set; used before that, it stops the process (a programming
    // error).
    static MailboxHelper& shared();
    // Kept for the life of the process, as a helper set earlier is: references handed out stay
    // valid.
    static void setShared(std::shared_ptr<MailboxHelper> helper);

    // Stores the message with the clock's now as its date (whatever it carries), then logs it and
    // posts kRefreshMessages; a failed save is logged and nothing is posted.
    void createMailboxMessage(const MailboxMessage& message);
    // Every stored message with this identifier (identifiers are not unique); empty when none
    // is or the task failed.
    void fetchMailboxMessage(const std::string& msgId,
                             std::function<void(std::vector<MailboxMessage>)> completion);
    // Marks every message with the message's identifier read; an identifier without messages
    // completes true. Posts nothing: the caller announces the change.
    void markMessageAsRead(const MailboxMessage& message, std::function<void(bool)> completion);
    // Unread messages only, or all; 0 after printing the error when the count fails.
    void countMessages(bool unreadOnly, std::function<void(int)> completion);
    // Page `pageIndex` (from 0) of `pageSize` messages, newest first, of those whose title or
    // body contains `text` (ignoring case and diacritics; "%" and "_" are plain characters), or of
    // all without a text. `hasMore` tells whether a later page holds any. A page size of 0 gives
    // no messages and whether any would follow; a negative page index or size, or a page beyond
    // what the store can count, gives none and false.
    void searchMailboxMessages(
        const std::optional<std::string>& text, long long pageIndex, long long pageSize,
        std::function<void(std::vector<MailboxMessage> page, bool hasMore)> completion);
    // Deletes every stored message with one of the messages' identifiers; after a successful task
    // posts kRefreshMessages, then completes true.
    void deleteMailboxMessages(const std::vector<MailboxMessage>& messages,
                               std::function<void(bool)> completion);
    // Empties the table; blocks until done. Never on the store's queue.
    bool cleanMailboxMessages();

  private:
    Services services_;
};

}  // namespace corvane::mailbox
