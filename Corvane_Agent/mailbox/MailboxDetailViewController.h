#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Corvane_Agent/mailbox/MailboxHelper.h"
#include "Corvane_Agent/mailbox/MailboxManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/ControlState.h"

// The sheet that reads a message from the administrator, answers it or writes a new one.
namespace corvane::mailbox {

namespace mailbox_detail {

inline constexpr const char* kSubjectLabel = "subjectLabel";
inline constexpr const char* kSendButton = "sendButton";
inline constexpr const char* kSubjectTextView = "subjectTextView";
inline constexpr const char* kDetailsTextField = "detailsTextField";
inline constexpr const char* kToLabel = "toLabel";
inline constexpr const char* kDateLabel = "dateLabel";
// Shown after a send failed.
inline constexpr const char* kFailureLabel = "failureLabel";

inline constexpr const char* kFrom = "From: Adminstrator";
inline constexpr const char* kTo = "To: Adminstrator";
inline constexpr const char* kReplyHeading = "Reply Message";
inline constexpr const char* kNewHeading = "New Message";
inline constexpr const char* kReply = "Reply";
inline constexpr const char* kSend = "Send";
inline constexpr const char* kReplyPrefix = "Re: ";
inline constexpr const char* kDateFormat = "d MMM yyyy HH:mm";

}  // namespace mailbox_detail

// The sheet's mode; the raw texts are "New", "Reply" and "Detail".
enum class MessageType { newMessage, reply, detail };

// The text as the sheet hands it to the sender: "<", ">", the double quote and the apostrophe as
// character references. The sender's document escapes "&" once more, so a typed "<" reaches the
// server as "&amp;lt;", as it always has.
std::string escapedForSending(std::string_view text);

// Presents and closes the sheet.
class MailboxDetailPresenter {
  public:
    virtual ~MailboxDetailPresenter() = default;
    // A reply sheet for `message` over this one; false when it could not be made.
    virtual bool presentReplySheet(const MailboxMessage& message) = 0;
    virtual void closeSheet() = 0;
};

// Thread-safety: every member, and the change observer, on the main thread only. The send's
// completion reaches the sheet through the main queue, holding only a weak reference: a sheet
// closed meanwhile hears nothing.
class MailboxDetailViewController
    : public std::enable_shared_from_this<MailboxDetailViewController> {
  public:
    // Every reference (and those of `services`) must outlive the controller.
    struct Collaborators {
        MailboxManager::Services services;
        DispatchQueue& mainQueue;
        MailboxDetailPresenter& presenter;
    };

    static std::shared_ptr<MailboxDetailViewController> make(Collaborators collaborators,
                                                             std::optional<MailboxMessage> message,
                                                             MessageType type);
    MailboxDetailViewController(const MailboxDetailViewController&) = delete;
    MailboxDetailViewController& operator=(const MailboxDetailViewController&) = delete;

    void setChangeObserver(ui::ChangeObserver observer) { observer_ = std::move(observer); }

    // Fills the sheet for its mode; reading an unread message marks it read and sends its
    // receipt when one was asked for.
    void viewDidLoad();
    // The user edited a field.
    void setDetailsText(std::string text);
    void setSubjectText(std::string text);
    // Reading: opens the reply sheet. Otherwise sends, and closes the sheet once the server took
    // the message; a failure keeps the typed text and says so.
    void sendButtonPressed();
    void backButtonPressed();

    // The mode the sheet shows, from the message and the requested type.
    MessageType mode() const { return mode_; }
    // A text field's `enabled` says whether the user may edit it.
    const ui::ControlState* control(std::string_view name) const;

  private:
    MailboxDetailViewController(Collaborators collaborators, std::optional<MailboxMessage> message,
                                MessageType type);
    void sendFinished(bool sent);
    void changed(const char* name);

    Collaborators c_;
    const std::optional<MailboxMessage> message_;
    const MessageType mode_;
    std::optional<MailboxManager> manager_;
    ui::ChangeObserver observer_;
    ui::ControlState subjectLabel_, sendButton_, subjectTextView_, detailsTextField_, toLabel_,
        dateLabel_, failureLabel_;
};

}  // namespace corvane::mailbox
