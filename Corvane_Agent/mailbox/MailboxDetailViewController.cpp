#include "Corvane_Agent/mailbox/MailboxDetailViewController.h"

#include <utility>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/mailbox/MailboxViewController.h"
#include "platform/datetime/DateFormatter.h"

namespace corvane::mailbox {

using namespace mailbox_detail;

namespace {

void replaceAll(std::string& text, std::string_view what, std::string_view by) {
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + by.size())) {
        text.replace(at, what.size(), by);
    }
}

MessageType modeOf(const std::optional<MailboxMessage>& message, MessageType type) {
    if (message && (type == MessageType::detail || type == MessageType::reply)) {
        return type;
    }
    return MessageType::newMessage;
}

}  // namespace

std::string escapedForSending(std::string_view text) {
    std::string escaped(text);
    replaceAll(escaped, "<", "&lt;");
    replaceAll(escaped, ">", "&gt;");
    replaceAll(escaped, "\"", "&quot;");
    replaceAll(escaped, "'", "&#39;");
    return escaped;
}

std::shared_ptr<MailboxDetailViewController> MailboxDetailViewController::make(
    Collaborators collaborators, std::optional<MailboxMessage> message, MessageType type) {
    return std::shared_ptr<MailboxDetailViewController>(
        new MailboxDetailViewController(std::move(collaborators), std::move(message), type));
}

MailboxDetailViewController::MailboxDetailViewController(Collaborators collaborators,
                                                         std::optional<MailboxMessage> message,
                                                         MessageType type)
    : c_(std::move(collaborators)), message_(std::move(message)), mode_(modeOf(message_, type)) {
    failureLabel_.hidden = true;
    failureLabel_.text = kSendFailedDomain;
}

void MailboxDetailViewController::viewDidLoad() {
    switch (mode_) {
        case MessageType::detail:
            manager_.emplace(c_.services, *message_);
            toLabel_.text = kFrom;
            subjectLabel_.text = message_->title;
            subjectLabel_.toolTip = message_->title;
            detailsTextField_.text = message_->message;
            detailsTextField_.enabled = false;
            subjectTextView_.hidden = true;
            dateLabel_.hidden = false;
            dateLabel_.text = DateFormatter(kDateFormat).format(message_->date);
            sendButton_.text = kReply;
            if (!message_->isRead) {
                manager_->markAsReadAndSendReceipt();
            }
            break;
        case MessageType::reply:
            manager_.emplace(c_.services, *message_);
            toLabel_.text = kTo;
            subjectLabel_.text = kReplyHeading;
            subjectTextView_.hidden = false;
            subjectTextView_.enabled = false;
            subjectTextView_.text = kReplyPrefix + message_->title;
            sendButton_.text = kSend;
            detailsTextField_.enabled = true;
            break;
        case MessageType::newMessage:
            toLabel_.text = kTo;
            subjectLabel_.text = kNewHeading;
            detailsTextField_.enabled = true;
            sendButton_.text = kSend;
            subjectTextView_.hidden = false;
            dateLabel_.hidden = true;
            break;
    }
    for (const char* name :
         {kToLabel, kSubjectLabel, kDetailsTextField, kSubjectTextView, kDateLabel, kSendButton}) {
        changed(name);
    }
}

void MailboxDetailViewController::setDetailsText(std::string text) {
    if (detailsTextField_.enabled) {
        detailsTextField_.text = std::move(text);
    }
}

void MailboxDetailViewController::setSubjectText(std::string text) {
    if (subjectTextView_.enabled && !subjectTextView_.hidden) {
        subjectTextView_.text = std::move(text);
    }
}

void MailboxDetailViewController::sendButtonPressed() {
    if (!sendButton_.enabled) {
        return;
    }
    if (mode_ == MessageType::detail) {
        if (!c_.presenter.presentReplySheet(*message_)) {
            LOG_INFO(mailbox_list::kCannotInstantiate);
        }
        return;
    }
    const std::string text = escapedForSending(detailsTextField_.text);
    const std::string subject = escapedForSending(subjectTextView_.text);
    if (text.empty() || subject.empty()) {
        return;
    }
    detailsTextField_.hidden = true;
    sendButton_.enabled = false;
    failureLabel_.hidden = true;
    changed(kDetailsTextField);
    changed(kSendButton);
    changed(kFailureLabel);
    MailboxManager::sendNewMessage(
        c_.services, subject, text,
        [weak = weak_from_this(), &mainQueue = c_.mainQueue](Result<std::string> reply) {
            mainQueue.async([weak, sent = reply.ok()] {
                if (const auto self = weak.lock()) {
                    self->sendFinished(sent);
                }
            });
        });
}

void MailboxDetailViewController::sendFinished(bool sent) {
    if (sent) {
        c_.presenter.closeSheet();
        return;
    }
    detailsTextField_.hidden = false;
    sendButton_.enabled = true;
    failureLabel_.hidden = false;
    changed(kDetailsTextField);
    changed(kSendButton);
    changed(kFailureLabel);
}

void MailboxDetailViewController::backButtonPressed() {
    c_.presenter.closeSheet();
}

const ui::ControlState* MailboxDetailViewController::control(std::string_view name) const {
    return ui::findControl(name, {{kSubjectLabel, &subjectLabel_},
                                  {kSendButton, &sendButton_},
                                  {kSubjectTextView, &subjectTextView_},
                                  {kDetailsTextField, &detailsTextField_},
                                  {kToLabel, &toLabel_},
                                  {kDateLabel, &dateLabel_},
                                  {kFailureLabel, &failureLabel_}});
}

void MailboxDetailViewController::changed(const char* name) {
    if (observer_) {
        observer_(name);
    }
}

}  // namespace corvane::mailbox
