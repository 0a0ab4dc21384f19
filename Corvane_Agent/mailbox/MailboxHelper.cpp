#include "Corvane_Agent/mailbox/MailboxHelper.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>

#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/core/Logger.h"
#include "platform/base/SharedInstance.h"

namespace corvane::mailbox {

namespace {

MailboxMessage messageOf(const MailboxMessagesTable& row, const Clock& clock) {
    return MailboxMessage{row.msgId.value_or(""),
                          row.title.value_or(""),
                          row.message.value_or(""),
                          row.date.value_or(clock.now()),
                          row.isRead,
                          row.notifyOnRead,
                          false};
}

std::vector<MailboxMessage> messagesOf(const std::vector<MailboxMessagesTable>& rows,
                                       const Clock& clock, std::size_t most) {
    std::vector<MailboxMessage> messages;
    for (std::size_t i = 0; i < rows.size() && i < most; ++i) {
        messages.push_back(messageOf(rows[i], clock));
    }
    return messages;
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

std::string flag(bool value) {
    return value ? "true" : "false";
}

}  // namespace

std::string describe(const MailboxMessage& message) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(message.date);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char date[32] = {};
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S +0000", &utc);
    return "MailboxMessage(msgId: " + quoted(message.msgId) + ", title: " + quoted(message.title) +
           ", message: " + quoted(message.message) + ", date: " + date +
           ", isRead: " + flag(message.isRead) + ", notifyOnRead: " + flag(message.notifyOnRead) +
           ", isSelected: " + flag(message.isSelected) + ")";
}

MailboxHelper::MailboxHelper(Services services) : services_(services) {}

namespace {
// Every helper set stays, never destroyed, as stores still deliver while the process exits.
SharedInstance<MailboxHelper, ReplacedInstance::kept>& sharedHelpers() {
    static auto* holder =
        new SharedInstance<MailboxHelper, ReplacedInstance::kept>("MailboxHelper::shared()");
    return *holder;
}
}  // namespace

MailboxHelper& MailboxHelper::shared() {
    return *sharedHelpers().get();
}

void MailboxHelper::setShared(std::shared_ptr<MailboxHelper> helper) {
    sharedHelpers().set(std::move(helper));
}

void MailboxHelper::createMailboxMessage(const MailboxMessage& message) {
    auto stored = std::make_shared<MailboxMessage>(message);
    stored->date = services_.clock.now();
    services_.store.performBackgroundTask(
        [stored](store::Context& context) {
            MailboxMessagesTable row;
            row.msgId = stored->msgId;
            row.title = stored->title;
            row.notifyOnRead = stored->notifyOnRead;
            row.message = stored->message;
            row.isRead = stored->isRead;
            row.date = stored->date;
            context.insert(row);
        },
        [stored, &notifications = services_.notifications](bool saved) {
            if (!saved) {
                LOG_INFO("addNewItem Could not save-> error");
                return;
            }
            LOG_INFO("added new message: " + describe(*stored));
            notifications.post(kRefreshMessages);
        });
}

void MailboxHelper::fetchMailboxMessage(
    const std::string& msgId, std::function<void(std::vector<MailboxMessage>)> completion) {
    auto found = std::make_shared<std::vector<MailboxMessagesTable>>();
    services_.store.performBackgroundTask(
        [found, msgId](store::Context& context) {
            auto rows = fetchEntities<MailboxMessagesTable>(MailboxMessagesTable::byMsgId(msgId),
                                                            std::nullopt, std::nullopt,
                                                            std::nullopt, context);
            if (rows) {
                *found = std::move(rows).value();
            }
        },
        [found, completion = std::move(completion), &clock = services_.clock](bool success) {
            completion(success ? messagesOf(*found, clock, found->size())
                               : std::vector<MailboxMessage>{});
        });
}

void MailboxHelper::markMessageAsRead(const MailboxMessage& message,
                                      std::function<void(bool)> completion) {
    services_.store.performBackgroundTask(
        [msgId = message.msgId](store::Context& context) {
            auto rows = fetchEntities<MailboxMessagesTable>(MailboxMessagesTable::byMsgId(msgId),
                                                            std::nullopt, std::nullopt,
                                                            std::nullopt, context);
            for (auto& row : rows ? rows.value() : std::vector<MailboxMessagesTable>{}) {
                row.isRead = true;
                context.update(row);
            }
        },
        std::move(completion));
}

void MailboxHelper::countMessages(bool unreadOnly, std::function<void(int)> completion) {
    auto count = std::make_shared<int>(0);
    services_.store.performBackgroundTask(
        [count, unreadOnly](store::Context& context) {
            store::FetchRequest request;
            if (unreadOnly) {
                request.predicate = MailboxMessagesTable::withRead(false);
            }
            const auto rows = context.fetch<MailboxMessagesTable>(request);
            if (!rows) {
                std::cout << "Error counting records for: " << MailboxMessagesTable::entityName
                          << ": " << rows.error().description << std::endl;
                return;
            }
            *count = static_cast<int>(rows->size());
        },
        [count, completion = std::move(completion)](bool) { completion(*count); });
}

void MailboxHelper::searchMailboxMessages(
    const std::optional<std::string>& text, long long pageIndex, long long pageSize,
    std::function<void(std::vector<MailboxMessage>, bool)> completion) {
    constexpr long long kMostRows = std::numeric_limits<int>::max();
    if (pageIndex < 0 || pageSize < 0 || pageSize >= kMostRows ||
        (pageSize > 0 && pageIndex > (kMostRows - 1) / pageSize)) {
        completion({}, false);
        return;
    }
    std::optional<store::Predicate> predicate;
    if (text && !text->empty()) {
        predicate = MailboxMessagesTable::search(*text);
    }
    const int limit = static_cast<int>(pageSize + 1);
    const int offset = static_cast<int>(pageSize * pageIndex);
    auto found = std::make_shared<std::vector<MailboxMessagesTable>>();
    services_.store.performBackgroundTask(
        [found, predicate, limit, offset](store::Context& context) {
            auto rows = fetchEntities<MailboxMessagesTable>(
                predicate, MailboxMessagesTable::newestFirst(), limit, offset, context);
            if (rows) {
                *found = std::move(rows).value();
            }
        },
        [found, pageSize, completion = std::move(completion),
         &clock = services_.clock](bool success) {
            if (!success) {
                completion({}, false);
                return;
            }
            const auto size = static_cast<std::size_t>(pageSize);
            completion(messagesOf(*found, clock, size), found->size() > size);
        });
}

void MailboxHelper::deleteMailboxMessages(const std::vector<MailboxMessage>& messages,
                                          std::function<void(bool)> completion) {
    std::optional<store::Predicate> predicate;
    for (const auto& message : messages) {
        auto one = MailboxMessagesTable::byMsgId(message.msgId);
        predicate = predicate ? std::move(*predicate) || std::move(one) : std::move(one);
    }
    services_.store.performBackgroundTask(
        [predicate](store::Context& context) {
            std::vector<MailboxMessagesTable> rows;
            // Without messages nothing matches, not everything.
            if (predicate) {
                auto fetched = fetchEntities<MailboxMessagesTable>(
                    predicate, std::nullopt, std::nullopt, std::nullopt, context);
                if (fetched) {
                    rows = std::move(fetched).value();
                }
            }
            LOG_INFO("Deleting " + std::to_string(rows.size()) + " messages");
            for (const auto& row : rows) {
                context.remove(row);
            }
        },
        [completion = std::move(completion),
         &notifications = services_.notifications](bool success) {
            if (success) {
                notifications.post(kRefreshMessages);
            }
            completion(success);
        });
}

bool MailboxHelper::cleanMailboxMessages() {
    auto done = std::make_shared<std::promise<bool>>();
    auto cleaned = done->get_future();
    services_.store.deleteAllEntities<MailboxMessagesTable>(
        [done](bool success) { done->set_value(success); });
    return cleaned.get();
}

}  // namespace corvane::mailbox
