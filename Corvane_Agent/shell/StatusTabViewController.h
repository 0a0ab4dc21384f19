#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/accounts/CustomKeyValueVisibleCell.h"
#include "Corvane_Agent/shell/MainTabViewController.h"
#include "Corvane_Agent/ui/StatusTabNeighbours.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notify/NotificationCenter.h"

namespace corvane {

class EnrollmentService;
class ServiceAccountLifecycle;
class ServiceAccountService;

namespace status_tab {

inline constexpr const char* kRefresh = "refresh";
inline constexpr const char* kRefreshMessages = "REFRESH_MESSAGES";
inline constexpr const char* kDismissEnrollVC = "dismissEnrollVC";
inline constexpr const char* kTableReloadQueue = "com.corvane.tableReload";
inline constexpr const char* kEnrollSheet = "enrollVC";
inline constexpr const char* kRegistrationPath = "/console/?registration=true";
inline constexpr const char* kEnrollLinkText = "click to enroll";
inline constexpr const char* kCheckIcon = "check-icon.png";
inline constexpr const char* kCrossIcon = "cross-icon.png";
inline constexpr const char* kTapToCreate = "Tap to create Service Account";
inline constexpr const char* kWithSecureToken = "Service Account with Secure Token";
inline constexpr const char* kDisabled = "Disabled";
inline constexpr const char* kNotCreated = "Not Created";
inline constexpr const char* kEntraTitle = "Microsoft Entra ID device registration";
inline constexpr const char* kRecoveryKeyVisibleKey = "isRecoveryKeyVisible";

}  // namespace status_tab

// The rows, in the order they can show.
enum class StatusRow {
    connectivityStatus,
    deviceName,
    groupName,
    personalKey,
    azureADRegistration,
    mailbox,
    serviceAccountStatus,
};

// What one row shows. The status cell has an icon, a running indicator and a side label; the
// key/value cell has the eye and details buttons.
struct StatusCell {
    StatusRow row = StatusRow::connectivityStatus;
    bool keyValueCell = false;
    std::string title;
    std::string subTitle;  // also the key/value cell's tool tip
    bool subTitleHidden = false;
    // The enroll link: the byte range of subTitle it covers and its address.
    std::optional<std::pair<std::size_t, std::size_t>> linkRange;
    std::string linkUrl;
    std::string image;  // "" for none
    bool progressRunning = false;
    bool separatorHidden = false;
    std::optional<std::string> sideLabel;  // lblServiceaccountStatus
    double sideLabelOffset = 0;            // its vertical constraint's constant
    bool eyeShown = false;
    std::string eyeImage;  // the eye button's image, when shown
    bool detailButtonShown = false;
    int rowIndex = -1;
};

// What the tab shows beyond its table.
class StatusTabPresenter {
  public:
    virtual ~StatusTabPresenter() = default;
    // A sheet over the tab, made from its identifier.
    virtual void presentSheet(const std::string& identifier) = 0;
    // The enroll link was clicked.
    virtual void openUrl(const std::string& url) = 0;
    // Makes the mailbox window's controller ("MailboxControllerID"); none when it cannot.
    virtual std::shared_ptr<MailboxWindowController> makeMailboxWindow() = 0;
};

// The view model of the Status tab: a one-column table of status rows over the enrollment state,
// the names, the recovery key, the mailbox count and the service account. The view shows
// visibleRows() as cellFor() describes them and redraws when the reload observer is called.
//
// Thread-safety: the view's calls, cellFor() and the reload observer are main thread only.
// Notifications and the completions of the services may come from any thread: they post their
// writes to the main loop. `isReloadScheduled_` is touched only on the "com.corvane.tableReload"
// queue; the revealed flag is atomic (unenrollment clears it).
class StatusTabViewController : public TabPage,
                                public CustomTableCellViewDelegate,
                                public std::enable_shared_from_this<StatusTabViewController> {
  public:
    // Every reference must outlive the controller.
    struct Collaborators {
        std::shared_ptr<EnrollmentService> enrollment;
        EnrollmentSetUps& shell;
        UserDefaults& preferences;
        DispatchQueue& mainQueue;
        NotificationCenter& notifications;
        StatusTabPresenter& presenter;
        std::shared_ptr<MailboxCounter> mailbox;
        std::shared_ptr<ServiceAccountService> serviceAccount;
        std::shared_ptr<ServiceAccountLifecycle> serviceAccountManager;
        std::shared_ptr<AzureADRegistration> azureAD;
        std::shared_ptr<RecoveryKeyReveal> recoveryKeyRevealed;
        // Utility::setCustomerDetailsInDefaults, as start-up runs it.
        std::function<void()> restoreCustomerDetails;
    };

    static std::shared_ptr<StatusTabViewController> make(Collaborators collaborators);
    ~StatusTabViewController() override;
    StatusTabViewController(const StatusTabViewController&) = delete;
    StatusTabViewController& operator=(const StatusTabViewController&) = delete;

    // Called on the main thread after each reload was scheduled.
    void setReloadObserver(std::function<void()> observer);

    // Observes the notifications, restores the identity values, counts the mailbox, reads the
    // service account and schedules a reload.
    void viewDidLoad();
    void viewWillAppear();

    std::vector<StatusRow> visibleRows() const;
    // Its height; 80 for an index outside the rows.
    double heightOfRow(long index) const;
    // None for an index outside the rows (logged).
    std::optional<StatusCell> cellFor(long index) const;

    void refresh();
    // The tab's refresh button: a status check as "refresh" starts one.
    void refreshButtonPressed();
    // While it holds, a refresh starts nothing; the view disables its button meanwhile.
    bool isStatusCheckRunning() const;
    void startStatusCheck();
    void handleStatusCheckResult(int state);
    void mailboxCounterSync();
    void serviceAccountStatusSync();
    // A click on the table; -1 for none.
    void tableViewDoubleClick(long row);
    void didPressButton(long index) override;
    // A key/value cell for the row at `index`, its delegate this tab; none for another row.
    std::shared_ptr<CustomKeyValueVisibleCell> keyValueCellFor(long index);
    // A click on the enroll link.
    void openEnrollLink();
    void scheduleTableReload();

    int unreadMessageCount() const { return unreadMessageCount_; }
    bool isAzureADRegistrationRowVisible() const { return isAzureADRegistrationRowVisible_; }

  private:
    explicit StatusTabViewController(Collaborators collaborators);
    void azureADRegistrationCheck(std::function<void(bool pending)> then);
    std::string enrollUrl() const;
    void onMain(std::function<void(StatusTabViewController&)> work);

    Collaborators c_;
    std::function<void()> reloadObserver_;
    std::vector<ObserverToken> observers_;
    const std::shared_ptr<DispatchQueue> tableReloadQueue_;
    bool isReloadScheduled_ = false;                // tableReloadQueue_ only
    int unreadMessageCount_ = -1;                   // main thread
    bool isAzureADRegistrationRowVisible_ = false;  // main thread
    // The service account's last answer whether its row applies.
    bool isServiceAccountRowVisible_ = false;                           // main thread
    std::shared_ptr<MailboxWindowController> mailboxWindowController_;  // main thread
};

}  // namespace corvane
