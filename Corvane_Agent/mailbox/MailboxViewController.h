#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/mailbox/MailboxDetailViewController.h"
#include "Corvane_Agent/mailbox/MailboxHelper.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/ControlState.h"

// The mailbox window's message list: one page of stored messages, newest first, with its paging,
// search, page size, selection and deletion, and the entry points to the detail sheet.
namespace corvane::mailbox {

namespace mailbox_list {

inline constexpr const char* kNextBtn = "nextBtn";
inline constexpr const char* kPreviousBtn = "previousBtn";
inline constexpr const char* kDeleteBtn = "deleteBtn";
inline constexpr const char* kSelectAllCheckbox = "selectAllCheckbox";
inline constexpr const char* kTotalLabel = "totalLabel";
inline constexpr const char* kShowingLabel = "showingLabel";
// The rows changed: the table reloads.
inline constexpr const char* kMessages = "messages";

inline constexpr const char* kCannotOpenFromRow = "MailboxViewController can not open detail view";
inline constexpr const char* kCannotInstantiate =
    "MailboxViewController: Cannot instantiate MailboxDetailViewController";

// The page-size choices; the second is shown while the page size is its initial 25.
inline constexpr const char* kPageSizeEntries[] = {"10", "25", "50", "100"};
inline constexpr int kInitialPageSizeEntry = 1;
inline constexpr long long kInitialPageSize = 25;
// Taken for a page-size text that is not a whole number of at least 1.
inline constexpr long long kFallbackPageSize = 10;

}  // namespace mailbox_list

// What one row shows.
struct MessageCell {
    std::string title;
    std::string subTitle;
    std::string date;         // "d MMM"
    std::string dateToolTip;  // "yyyy-MM-dd HH:mm:ss"
    std::string time;         // "HH:mm"
    bool bold = false;        // unread
    bool selected = false;
};

// Opens the detail sheet over the list ("MailboxDetailControllerID").
class MailboxListPresenter {
  public:
    virtual ~MailboxListPresenter() = default;
    // Presents a sheet for `message` in `type`; false when the sheet could not be made.
    virtual bool presentDetailSheet(const std::optional<MailboxMessage>& message,
                                    MessageType type) = 0;
};

// Thread-safety: every member, and the change observer, on the main thread only. The store's
// completions and "REFRESH_MESSAGES" (posted from the store's queue) reach the list through the
// main queue, holding only a weak reference.
class MailboxViewController : public std::enable_shared_from_this<MailboxViewController> {
  public:
    // Every reference must outlive the controller.
    struct Collaborators {
        MailboxHelper& mailbox;
        NotificationCenter& notifications;
        DispatchQueue& mainQueue;
        MailboxListPresenter& presenter;
    };

    static std::shared_ptr<MailboxViewController> make(Collaborators collaborators);
    ~MailboxViewController();
    MailboxViewController(const MailboxViewController&) = delete;
    MailboxViewController& operator=(const MailboxViewController&) = delete;

    void setChangeObserver(ui::ChangeObserver observer) { observer_ = std::move(observer); }

    // Observes "REFRESH_MESSAGES" from now on.
    void viewDidLoad();
    // Counts every message and reloads the current page of the search.
    void loadData();

    // The rows.
    const std::vector<MailboxMessage>& messages() const { return messages_; }
    long numberOfRows() const { return static_cast<long>(messages_.size()); }
    // None for a row outside the page.
    std::optional<MessageCell> cellFor(long row) const;

    void didPressButton(long index);
    // The table's clicked row; -1 for a click outside the rows.
    void tableViewDoubleClick(long row);
    void didToggleCheckbox(long index, bool on);
    void onNewMessagePress();
    void selectAllCheckboxToggled(bool on);
    void onDeleteBtnPressed();
    // The dropdown's text after a choice or an edit.
    void comboBoxSelectionDidChange(const std::string& text);
    void setSearchText(std::string text) { searchText_ = std::move(text); }
    void onRefreshButtonPressed() { loadData(); }
    void onSearchEnterKeyPressed() { loadData(); }
    void onPreviousButtonPressed();
    void onNextButtonPressed();

    int selectedMessageCount() const;
    long long pageSize() const { return pageSize_; }
    long long currentPage() const { return currentPage_; }
    bool selectAllChecked() const { return selectAllChecked_; }

    const ui::ControlState* control(std::string_view name) const;

  private:
    explicit MailboxViewController(Collaborators collaborators);
    // After a deletion a page that came back empty steps back to the one before it.
    void load(bool stepBackWhenEmpty);
    void updatePaginationControls(bool hasMore);
    void updateSelectAllState();
    void updateDeleteButton();
    void setSelectAllChecked(bool on);
    bool open(const std::optional<MailboxMessage>& message, MessageType type,
              const char* failureLine);
    void changed(const char* name);

    Collaborators c_;
    ui::ChangeObserver observer_;
    ObserverToken refreshObserver_ = 0;  // 0 until viewDidLoad
    std::vector<MailboxMessage> messages_;
    long long pageSize_ = mailbox_list::kInitialPageSize;
    long long currentPage_ = 0;
    std::string searchText_;
    bool selectAllChecked_ = false;
    ui::ControlState nextBtn_, previousBtn_, deleteBtn_, selectAllCheckbox_, totalLabel_,
        showingLabel_;
};

}  // namespace corvane::mailbox
