#pragma once

#include <QDialog>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>
#include <memory>
#include <optional>

#include "Corvane_Agent/mailbox/MailboxViewController.h"
#include "Corvane_Agent/ui/StatusTabNeighbours.h"

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

// The mailbox window ("MailboxControllerID" of the "Mailbox" definition), its rows
// ("MessageCellViewIdentifier") and the message sheet ("MailboxDetailControllerID"), bound to
// their view models.
//
// Thread-safety: main thread only.
namespace corvane::ui::qt {

// What the window and its sheets work over; every reference must outlive them.
struct MailboxWindowServices {
    mailbox::MailboxManager::Services services;
    DispatchQueue& mainQueue;
};

// Paints one row from the list's cell and turns clicks on its checkbox and arrow into the list's
// row actions.
class MessageCellView : public QStyledItemDelegate {
    Q_OBJECT

  public:
    MessageCellView(mailbox::MailboxViewController& model, QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

  private:
    mailbox::MailboxViewController& model_;
};

// One sheet: reading, replying or writing, window-modal on its parent. Deletes itself on close.
class QtMailboxSheet : public QDialog, public mailbox::MailboxDetailPresenter {
    Q_OBJECT

  public:
    QtMailboxSheet(const MailboxWindowServices& services,
                   std::optional<mailbox::MailboxMessage> message, mailbox::MessageType type,
                   QWidget* parent);

    mailbox::MailboxDetailViewController& model() { return *model_; }

    bool presentReplySheet(const mailbox::MailboxMessage& message) override;
    void closeSheet() override;

  private:
    void showModel();

    const MailboxWindowServices& services_;
    std::shared_ptr<mailbox::MailboxDetailViewController> model_;
    QLabel* toLabel_;
    QLabel* subjectLabel_;
    QLabel* dateLabel_;
    QLineEdit* subjectTextView_;
    QPlainTextEdit* detailsTextField_;
    QLabel* failureLabel_;
    QPushButton* sendButton_;
};

// The list window: centred, not resizable, loaded when made.
class QtMailboxWindow : public QWidget, public mailbox::MailboxListPresenter {
    Q_OBJECT

  public:
    explicit QtMailboxWindow(MailboxWindowServices services, QWidget* parent = nullptr);
    ~QtMailboxWindow() override;

    mailbox::MailboxViewController& model() { return *model_; }
    QListWidget& table() { return *table_; }

    bool presentDetailSheet(const std::optional<mailbox::MailboxMessage>& message,
                            mailbox::MessageType type) override;

  private:
    // The search field with the refresh and new-message buttons.
    QHBoxLayout* makeSearchRow();
    // Select all and delete, with the total on the right.
    QHBoxLayout* makeSelectionRow();
    void setUpTable();
    // The page's range, its size and the buttons to the pages before and after.
    QHBoxLayout* makePagingRow();
    void showControl(const std::string& name);

    const MailboxWindowServices services_;
    std::shared_ptr<mailbox::MailboxViewController> model_;
    QLineEdit* searchText_;
    QCheckBox* selectAllCheckbox_;
    QPushButton* deleteBtn_;
    QLabel* totalLabel_;
    QListWidget* table_;
    QLabel* showingLabel_;
    QComboBox* perPageCountDropdown_;
    QPushButton* previousBtn_;
    QPushButton* nextBtn_;
};

// The Status tab's mailbox window: made on the first request, later only brought to the front.
class QtMailboxWindowController : public MailboxWindowController {
  public:
    explicit QtMailboxWindowController(MailboxWindowServices services);
    ~QtMailboxWindowController() override;

    bool hasWindow() const override { return !window_.isNull(); }
    void showWindow() override;
    void makeKeyAndOrderFront() override;

    QtMailboxWindow* window() const { return window_.data(); }

  private:
    const MailboxWindowServices services_;
    QPointer<QtMailboxWindow> window_;
};

}  // namespace corvane::ui::qt
