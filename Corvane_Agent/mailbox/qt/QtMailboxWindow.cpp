#include "Corvane_Agent/mailbox/qt/QtMailboxWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QToolTip>
#include <QVBoxLayout>

#include "platform/ui/qt/ControlBinding.h"
#include "platform/ui/qt/QtChoiceBox.h"

namespace corvane::ui::qt {

using mailbox::MailboxDetailViewController;
using mailbox::MailboxViewController;
namespace list = mailbox::mailbox_list;
namespace detail = mailbox::mailbox_detail;

namespace {

constexpr int kMailboxWidth = 640;
constexpr int kMailboxHeight = 520;
constexpr int kSheetWidth = 520;
constexpr int kSheetHeight = 400;
constexpr int kRowHeight = 52;
constexpr int kCheckboxSide = 16;
constexpr int kArrowWidth = 24;
constexpr int kDateWidth = 64;
constexpr int kMargin = 8;
constexpr int kLabelWidth = 160;

QString fromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

// The parts of a row: checkbox, title and subtitle, date over time, arrow.
struct CellRects {
    QRect checkbox, title, subTitle, date, time, arrow;
};

CellRects cellRects(const QRect& row) {
    const int half = row.height() / 2;
    const int textLeft = row.left() + kMargin * 2 + kCheckboxSide;
    const int arrowLeft = row.right() - kArrowWidth - kMargin;
    const int dateLeft = arrowLeft - kDateWidth;
    return CellRects{
        QRect(row.left() + kMargin, row.center().y() - kCheckboxSide / 2, kCheckboxSide,
              kCheckboxSide),
        QRect(textLeft, row.top() + 4, dateLeft - textLeft - kMargin, half - 4),
        QRect(textLeft, row.top() + half, dateLeft - textLeft - kMargin, half - 4),
        QRect(dateLeft, row.top() + 4, kDateWidth, half - 4),
        QRect(dateLeft, row.top() + half, kDateWidth, half - 4),
        QRect(arrowLeft, row.top(), kArrowWidth, row.height()),
    };
}

void bindLabel(QLabel& label, const ui::ControlState* state) {
    label.setText(fromUtf8(state->text));
    label.setToolTip(fromUtf8(state->toolTip));
    label.setVisible(!state->hidden);
}

}  // namespace

MessageCellView::MessageCellView(MailboxViewController& model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model) {
    setObjectName("MessageCellViewIdentifier");
}

void MessageCellView::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    const auto cell = model_.cellFor(index.row());
    if (!cell) {
        return;
    }
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &background, painter);

    const CellRects rects = cellRects(option.rect);
    QStyleOptionButton box;
    box.rect = rects.checkbox;
    box.state = QStyle::State_Enabled | (cell->selected ? QStyle::State_On : QStyle::State_Off);
    QApplication::style()->drawControl(QStyle::CE_CheckBox, &box, painter);

    painter->save();
    // A fresh font per row: a read row never keeps the bold of the row drawn before it.
    QFont font = option.font;
    font.setBold(cell->bold);
    painter->setFont(font);
    painter->setPen(option.palette.color(QPalette::Text));
    painter->drawText(rects.title, Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(fromUtf8(cell->title), Qt::ElideRight,
                                                        rects.title.width()));
    painter->setPen(option.palette.color(QPalette::PlaceholderText));
    painter->drawText(rects.subTitle, Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(fromUtf8(cell->subTitle), Qt::ElideRight,
                                                        rects.subTitle.width()));
    font.setBold(false);
    painter->setFont(font);
    painter->drawText(rects.date, Qt::AlignRight | Qt::AlignVCenter, fromUtf8(cell->date));
    painter->drawText(rects.time, Qt::AlignRight | Qt::AlignVCenter, fromUtf8(cell->time));
    painter->drawText(rects.arrow, Qt::AlignCenter, QStringLiteral("\u203A"));
    painter->restore();
}

QSize MessageCellView::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return QSize(option.rect.width(), kRowHeight);
}

bool MessageCellView::editorEvent(QEvent* event, QAbstractItemModel*,
                                  const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() != QEvent::MouseButtonRelease) {
        return false;
    }
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const CellRects rects = cellRects(option.rect);
    const auto cell = model_.cellFor(index.row());
    if (!cell || mouse->button() != Qt::LeftButton) {
        return false;
    }
    if (rects.checkbox.adjusted(-4, -4, 4, 4).contains(mouse->position().toPoint())) {
        model_.didToggleCheckbox(index.row(), !cell->selected);
        if (auto* view = qobject_cast<QAbstractItemView*>(parent())) {
            view->viewport()->update();
        }
        return true;
    }
    if (rects.arrow.contains(mouse->position().toPoint())) {
        model_.didPressButton(index.row());
        return true;
    }
    return false;
}

bool MessageCellView::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                const QStyleOptionViewItem& option, const QModelIndex& index) {
    const auto cell = model_.cellFor(index.row());
    if (cell && cellRects(option.rect).date.contains(event->pos())) {
        QToolTip::showText(event->globalPos(), fromUtf8(cell->dateToolTip), view);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

QtMailboxSheet::QtMailboxSheet(const MailboxWindowServices& services,
                               std::optional<mailbox::MailboxMessage> message,
                               mailbox::MessageType type, QWidget* parent)
    : QDialog(parent),
      services_(services),
      model_(MailboxDetailViewController::make({services.services, services.mainQueue, *this},
                                               std::move(message), type)),
      toLabel_(new QLabel),
      subjectLabel_(new QLabel),
      dateLabel_(new QLabel),
      subjectTextView_(new QLineEdit),
      detailsTextField_(new QPlainTextEdit),
      failureLabel_(new QLabel),
      sendButton_(new QPushButton) {
    setObjectName("MailboxDetailControllerID");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setFixedSize(kSheetWidth, kSheetHeight);
    const std::weak_ptr<MailboxDetailViewController> weak = model_;

    QFont heading = subjectLabel_->font();
    heading.setBold(true);
    heading.setPointSizeF(heading.pointSizeF() * 1.3);
    subjectLabel_->setFont(heading);
    subjectLabel_->setObjectName(detail::kSubjectLabel);
    toLabel_->setObjectName(detail::kToLabel);
    dateLabel_->setObjectName(detail::kDateLabel);
    subjectTextView_->setObjectName(detail::kSubjectTextView);
    subjectTextView_->setPlaceholderText(QStringLiteral("Subject"));
    detailsTextField_->setObjectName(detail::kDetailsTextField);
    detailsTextField_->setPlaceholderText(QStringLiteral("Message"));
    failureLabel_->setObjectName(detail::kFailureLabel);
    failureLabel_->setStyleSheet(QStringLiteral("color: #d93025;"));
    sendButton_->setObjectName(detail::kSendButton);
    sendButton_->setDefault(true);
    auto* back = new QPushButton(QStringLiteral("Back"));
    back->setObjectName("backButton");

    connect(subjectTextView_, &QLineEdit::textEdited, this, [weak](const QString& text) {
        if (const auto model = weak.lock()) {
            model->setSubjectText(text.toStdString());
        }
    });
    connect(detailsTextField_, &QPlainTextEdit::textChanged, this, [this, weak] {
        if (const auto model = weak.lock()) {
            model->setDetailsText(detailsTextField_->toPlainText().toStdString());
        }
    });
    connect(sendButton_, &QPushButton::clicked, this, [weak] {
        if (const auto model = weak.lock()) {
            model->sendButtonPressed();
        }
    });
    connect(back, &QPushButton::clicked, this, [weak] {
        if (const auto model = weak.lock()) {
            model->backButtonPressed();
        }
    });

    auto* header = new QHBoxLayout;
    header->addWidget(toLabel_);
    header->addStretch(1);
    header->addWidget(dateLabel_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(failureLabel_);
    buttons->addStretch(1);
    buttons->addWidget(back);
    buttons->addWidget(sendButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(subjectLabel_);
    layout->addLayout(header);
    layout->addWidget(subjectTextView_);
    layout->addWidget(detailsTextField_, 1);
    layout->addLayout(buttons);

    model_->setChangeObserver([this](const std::string&) { showModel(); });
    model_->viewDidLoad();
    showModel();
}

void QtMailboxSheet::showModel() {
    setWindowTitle(fromUtf8(model_->control(detail::kSubjectLabel)->text));
    bindLabel(*toLabel_, model_->control(detail::kToLabel));
    bindLabel(*subjectLabel_, model_->control(detail::kSubjectLabel));
    bindLabel(*dateLabel_, model_->control(detail::kDateLabel));
    bindLabel(*failureLabel_, model_->control(detail::kFailureLabel));
    const ui::ControlState* subject = model_->control(detail::kSubjectTextView);
    if (subjectTextView_->text().toStdString() != subject->text) {
        subjectTextView_->setText(fromUtf8(subject->text));
    }
    subjectTextView_->setReadOnly(!subject->enabled);
    subjectTextView_->setVisible(!subject->hidden);
    const ui::ControlState* details = model_->control(detail::kDetailsTextField);
    if (detailsTextField_->toPlainText().toStdString() != details->text) {
        detailsTextField_->setPlainText(fromUtf8(details->text));
    }
    detailsTextField_->setReadOnly(!details->enabled);
    detailsTextField_->setVisible(!details->hidden);
    const ui::ControlState* send = model_->control(detail::kSendButton);
    sendButton_->setText(fromUtf8(send->text));
    sendButton_->setEnabled(send->enabled);
}

bool QtMailboxSheet::presentReplySheet(const mailbox::MailboxMessage& message) {
    auto* reply = new QtMailboxSheet(services_, message, mailbox::MessageType::reply, this);
    reply->open();
    return true;
}

void QtMailboxSheet::closeSheet() {
    close();
}

QtMailboxWindow::QtMailboxWindow(MailboxWindowServices services, QWidget* parent)
    : QWidget(parent, Qt::Window),
      services_(std::move(services)),
      model_(
          MailboxViewController::make({services_.services.mailbox, services_.services.notifications,
                                       services_.mainQueue, *this})),
      searchText_(new QLineEdit),
      selectAllCheckbox_(new QCheckBox(QStringLiteral("Select all"))),
      deleteBtn_(new QPushButton(QStringLiteral("Delete"))),
      totalLabel_(new QLabel),
      table_(new QListWidget),
      showingLabel_(new QLabel),
      perPageCountDropdown_(new ui::qt::QtChoiceBox),
      previousBtn_(new QPushButton(QStringLiteral("Previous"))),
      nextBtn_(new QPushButton(QStringLiteral("Next"))) {
    setObjectName("MailboxControllerID");
    setWindowTitle(QStringLiteral("Mailbox"));
    auto* top = makeSearchRow();
    auto* selection = makeSelectionRow();
    setUpTable();
    auto* paging = makePagingRow();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(selection);
    layout->addWidget(table_, 1);
    layout->addLayout(paging);

    model_->setChangeObserver([this](const std::string& name) { showControl(name); });
    for (const char* name : {list::kNextBtn, list::kPreviousBtn, list::kDeleteBtn,
                             list::kSelectAllCheckbox, list::kTotalLabel, list::kShowingLabel}) {
        showControl(name);
    }

    setFixedSize(kMailboxWidth, kMailboxHeight);
    if (const QScreen* screen = QApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    model_->viewDidLoad();
    model_->loadData();
}

QHBoxLayout* QtMailboxWindow::makeSearchRow() {
    const std::weak_ptr<MailboxViewController> weak = model_;
    searchText_->setObjectName("searchText");
    searchText_->setPlaceholderText(QStringLiteral("Search"));
    searchText_->setClearButtonEnabled(true);
    connect(searchText_, &QLineEdit::textChanged, this, [weak](const QString& text) {
        if (const auto model = weak.lock()) {
            model->setSearchText(text.toStdString());
        }
    });
    connect(searchText_, &QLineEdit::returnPressed, this,
            modelAction(model_, &MailboxViewController::onSearchEnterKeyPressed));
    auto* refresh = new QPushButton(QStringLiteral("Refresh"));
    refresh->setObjectName("refreshBtn");
    connect(refresh, &QPushButton::clicked, this,
            modelAction(model_, &MailboxViewController::onRefreshButtonPressed));
    auto* newMessage = new QPushButton(QStringLiteral("New Message"));
    newMessage->setObjectName("newMessageBtn");
    connect(newMessage, &QPushButton::clicked, this,
            modelAction(model_, &MailboxViewController::onNewMessagePress));

    auto* top = new QHBoxLayout;
    top->addWidget(searchText_, 1);
    top->addWidget(refresh);
    top->addWidget(newMessage);
    return top;
}

QHBoxLayout* QtMailboxWindow::makeSelectionRow() {
    const std::weak_ptr<MailboxViewController> weak = model_;
    selectAllCheckbox_->setObjectName(list::kSelectAllCheckbox);
    connect(selectAllCheckbox_, &QCheckBox::clicked, this, [weak](bool on) {
        if (const auto model = weak.lock()) {
            model->selectAllCheckboxToggled(on);
        }
    });
    deleteBtn_->setObjectName(list::kDeleteBtn);
    connect(deleteBtn_, &QPushButton::clicked, this,
            modelAction(model_, &MailboxViewController::onDeleteBtnPressed));
    totalLabel_->setObjectName(list::kTotalLabel);
    // Wide enough for any count before the first layout pass.
    totalLabel_->setMinimumWidth(kLabelWidth);
    totalLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    auto* selection = new QHBoxLayout;
    selection->addWidget(selectAllCheckbox_);
    selection->addWidget(deleteBtn_);
    selection->addStretch(1);
    selection->addWidget(totalLabel_);
    return selection;
}

void QtMailboxWindow::setUpTable() {
    const std::weak_ptr<MailboxViewController> weak = model_;
    table_->setObjectName("messageTableView");
    table_->setItemDelegate(new MessageCellView(*model_, table_));
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setMouseTracking(true);
    connect(table_, &QListWidget::doubleClicked, this, [weak](const QModelIndex& index) {
        if (const auto model = weak.lock()) {
            model->tableViewDoubleClick(index.isValid() ? index.row() : -1);
        }
    });
}

QHBoxLayout* QtMailboxWindow::makePagingRow() {
    const std::weak_ptr<MailboxViewController> weak = model_;
    showingLabel_->setObjectName(list::kShowingLabel);
    showingLabel_->setMinimumWidth(kLabelWidth);
    perPageCountDropdown_->setObjectName("perPageCountDropdown");
    perPageCountDropdown_->setEditable(true);
    perPageCountDropdown_->setInsertPolicy(QComboBox::NoInsert);
    for (const char* entry : list::kPageSizeEntries) {
        perPageCountDropdown_->addItem(QString::fromUtf8(entry));
    }
    perPageCountDropdown_->setCurrentIndex(list::kInitialPageSizeEntry);
    const auto pageSizeChosen = [this, weak] {
        if (const auto model = weak.lock()) {
            model->comboBoxSelectionDidChange(perPageCountDropdown_->currentText().toStdString());
        }
    };
    connect(perPageCountDropdown_, &QComboBox::activated, this, pageSizeChosen);
    connect(perPageCountDropdown_->lineEdit(), &QLineEdit::returnPressed, this, pageSizeChosen);
    previousBtn_->setObjectName(list::kPreviousBtn);
    connect(previousBtn_, &QPushButton::clicked, this,
            modelAction(model_, &MailboxViewController::onPreviousButtonPressed));
    nextBtn_->setObjectName(list::kNextBtn);
    connect(nextBtn_, &QPushButton::clicked, this,
            modelAction(model_, &MailboxViewController::onNextButtonPressed));

    auto* paging = new QHBoxLayout;
    paging->addWidget(showingLabel_);
    paging->addStretch(1);
    paging->addWidget(new QLabel(QStringLiteral("Per page")));
    paging->addWidget(perPageCountDropdown_);
    paging->addWidget(previousBtn_);
    paging->addWidget(nextBtn_);
    return paging;
}

QtMailboxWindow::~QtMailboxWindow() = default;

void QtMailboxWindow::showControl(const std::string& name) {
    if (name == list::kMessages) {
        table_->clear();
        for (long row = 0; row < model_->numberOfRows(); ++row) {
            table_->addItem(new QListWidgetItem);
        }
        selectAllCheckbox_->setChecked(model_->selectAllChecked());
        return;
    }
    if (name == list::kSelectAllCheckbox) {
        selectAllCheckbox_->setChecked(model_->selectAllChecked());
        selectAllCheckbox_->setEnabled(model_->control(name)->enabled);
        table_->viewport()->update();
        return;
    }
    const ui::ControlState* state = model_->control(name);
    if (!state) {
        return;
    }
    if (name == list::kTotalLabel) {
        totalLabel_->setText(fromUtf8(state->text));
    } else if (name == list::kShowingLabel) {
        showingLabel_->setText(fromUtf8(state->text));
    } else if (name == list::kDeleteBtn) {
        deleteBtn_->setEnabled(state->enabled);
        table_->viewport()->update();
    } else if (name == list::kNextBtn) {
        nextBtn_->setEnabled(state->enabled);
    } else if (name == list::kPreviousBtn) {
        previousBtn_->setEnabled(state->enabled);
    }
}

bool QtMailboxWindow::presentDetailSheet(const std::optional<mailbox::MailboxMessage>& message,
                                         mailbox::MessageType type) {
    auto* sheet = new QtMailboxSheet(services_, message, type, this);
    sheet->open();
    return true;
}

QtMailboxWindowController::QtMailboxWindowController(MailboxWindowServices services)
    : services_(std::move(services)) {}

QtMailboxWindowController::~QtMailboxWindowController() {
    delete window_.data();
}

void QtMailboxWindowController::showWindow() {
    if (!window_) {
        window_ = new QtMailboxWindow(services_);
    }
    makeKeyAndOrderFront();
}

void QtMailboxWindowController::makeKeyAndOrderFront() {
    if (window_) {
        window_->show();
        window_->raise();
        window_->activateWindow();
    }
}

}  // namespace corvane::ui::qt
