#pragma once

#include <memory>
#include <string>

#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/jobs/JobHandlers.h"
#include "Corvane_Agent/mailbox/MailboxHelper.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/UserNotifications.h"

// An administrator's message as the job engine hands it over: stored, then forced open in the
// alert window or announced by a notice that opens it when clicked.
//
// Thread-safety: called on the job engine's thread; the alert is shown on the main queue, the
// store works on its own queue.
namespace corvane::mailbox {

// The notice of a new message; each new one replaces the one shown before.
inline constexpr const char* kTextMessageNotification = "text_message_notification";

// A message's identifier: the seconds since 1970 of `now`, in the shortest decimal text that
// reads back as the same double, always with a fraction and never with an exponent
// ("1700000000.0", "1700000000.25").
std::string messageIdentifier(Clock::TimePoint now);

// The notice for a message: its title and body, {"msgId": id} to find it again, grouped under
// "importantNotifications", with the default sound, time-sensitive.
ui::NotificationContent textMessageNotificationContent(const std::string& msgId,
                                                       const std::string& title,
                                                       const std::string& body);
// Posts that notice through `utility` when notices are authorised.
void showTextMessageNotification(Utility& utility, const std::string& msgId,
                                 const std::string& title, const std::string& body);

class MailboxHandler : public MailboxJobs {
  public:
    struct Services {
        MailboxHelper& mailbox;
        Utility& utility;
        const Clock& clock;
        DispatchQueue& mainQueue;
    };

    explicit MailboxHandler(Services services);
    // The instance the wiring set; used before that, it stops the process (a programming error).
    static std::shared_ptr<MailboxHandler> shared();
    static void setShared(std::shared_ptr<MailboxHandler> handler);

    // Stores the message (read when forced open) without waiting; forced open, the alert shows
    // it titled "Administrator", closing after "Interval" seconds when "CloseDurationEnable" says
    // so; otherwise the notice announces it.
    void handleMailboxMessageJob(const jMailboxModel& message) override;

  private:
    Services services_;
};

}  // namespace corvane::mailbox
