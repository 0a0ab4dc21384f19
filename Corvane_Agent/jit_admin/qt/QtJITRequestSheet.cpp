#include "Corvane_Agent/jit_admin/qt/QtJITRequestSheet.h"

#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/ui/qt/QtChoiceBox.h"

namespace corvane::ui::qt {

namespace {

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// A field with its information button after it.
QWidget* withTip(QWidget* field, QToolButton* tip) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(field, 1);
    layout->addWidget(tip);
    return row;
}

QToolButton* infoButton() {
    auto* button = new QToolButton;
    button->setText(QStringLiteral("i"));
    button->setAutoRaise(true);
    return button;
}

}  // namespace

QtJITRequestSheet::QtJITRequestSheet(std::shared_ptr<jit::CreateJITRequestController> model,
                                     QWidget* parent)
    : QDialog(parent),
      model_(std::move(model)),
      title_(new QLabel),
      account_(new QLineEdit),
      duration_(new ui::qt::QtChoiceBox),
      reason_(new QLineEdit),
      warning_(new QLabel),
      request_(new QPushButton),
      accountTip_(infoButton()),
      durationTip_(infoButton()),
      reasonTip_(infoButton()) {
    setObjectName(kObjectName);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(440);

    QFont heading = title_->font();
    heading.setBold(true);
    heading.setPointSizeF(heading.pointSizeF() * 1.3);
    title_->setFont(heading);
    title_->setAlignment(Qt::AlignCenter);
    for (const auto& title : jit::CreateJITRequestController::durationTitles()) {
        duration_->addItem(text(title));
    }
    reason_->setPlaceholderText(QStringLiteral("Reason"));
    warning_->setStyleSheet(QStringLiteral("color: #d70015"));
    warning_->setWordWrap(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Account"), withTip(account_, accountTip_));
    form->addRow(QStringLiteral("Duration"), withTip(duration_, durationTip_));
    form->addRow(QStringLiteral("Reason"), withTip(reason_, reasonTip_));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(request_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title_);
    layout->addLayout(form);
    layout->addWidget(warning_);
    layout->addLayout(buttons);

    connect(reason_, &QLineEdit::textEdited, this,
            [this](const QString& typed) { model_->setReason(typed.toStdString()); });
    connect(duration_, &QComboBox::activated, this,
            [this](int index) { model_->onChangeJITDurationOptions(index); });
    connect(request_, &QPushButton::clicked, this, [this] { model_->requestAccessGotClicked(); });
    connect(cancel, &QPushButton::clicked, this, [this] { model_->cancelBtn(); });

    model_->setPresenter(this);
    model_->setChangeObserver([this](const std::string& name) { bind(name); });
    model_->updateAppearance(isDark());
    model_->viewDidLoad();
    model_->viewWillAppear();
    for (const char* name : {jit::CreateJITRequestController::kRequestTitle,
                             jit::CreateJITRequestController::kAccoutNameField,
                             jit::CreateJITRequestController::kDurationOutlet,
                             jit::CreateJITRequestController::kReasonField,
                             jit::CreateJITRequestController::kRequestAccessButton,
                             jit::CreateJITRequestController::kWarningMsgField,
                             jit::CreateJITRequestController::kAccountNameToolTip,
                             jit::CreateJITRequestController::kRequestDurationToolTip,
                             jit::CreateJITRequestController::kReasonToolTip}) {
        bind(name);
    }
}

QtJITRequestSheet::~QtJITRequestSheet() {
    model_->setChangeObserver(nullptr);
    model_->setPresenter(nullptr);
}

bool QtJITRequestSheet::isDark() const {
    return palette().color(QPalette::WindowText).lightness() >
           palette().color(QPalette::Window).lightness();
}

void QtJITRequestSheet::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        model_->interfaceModeChanged(isDark());
    }
}

void QtJITRequestSheet::bind(const std::string& name) {
    using Model = jit::CreateJITRequestController;
    if (name == Model::kRequestTitle) {
        title_->setText(text(model_->requestTitle().text));
        setWindowTitle(title_->text());
    } else if (name == Model::kAccoutNameField) {
        const auto& state = model_->accoutNameField();
        account_->setText(text(state.text));
        account_->setEnabled(state.enabled);
        account_->setStyleSheet(
            state.colorHex ? QStringLiteral("color: #%1").arg(text(*state.colorHex)) : QString());
    } else if (name == Model::kDurationOutlet) {
        duration_->setCurrentIndex(model_->durationIndex());
    } else if (name == Model::kReasonField) {
        if (reason_->text().toStdString() != model_->reasonField().text) {
            reason_->setText(text(model_->reasonField().text));
        }
    } else if (name == Model::kRequestAccessButton) {
        const auto& state = model_->requestAccessButton();
        request_->setText(text(state.text));
        request_->setEnabled(state.enabled);
        request_->setStyleSheet(
            state.colorHex
                ? QStringLiteral("QPushButton { background: #%1; color: white; border-radius: 5px;"
                                 " padding: 4px 14px; }")
                      .arg(text(*state.colorHex))
                : QString());
    } else if (name == Model::kWarningMsgField) {
        warning_->setText(text(model_->warningMsgField().text));
    } else if (name == Model::kAccountNameToolTip) {
        accountTip_->setToolTip(text(model_->accountNameToolTip().toolTip));
    } else if (name == Model::kRequestDurationToolTip) {
        durationTip_->setToolTip(text(model_->requestDurationToolTip().toolTip));
    } else if (name == Model::kReasonToolTip) {
        reasonTip_->setToolTip(text(model_->reasonToolTip().toolTip));
    }
}

void QtJITRequestSheet::dismissSheet() {
    close();
}

void QtJITRequestSheet::showAlert(const Alert& alert, std::function<void(bool)> closed) {
    auto* box = new QMessageBox(QMessageBox::Warning, text(alert.messageText),
                                text(alert.messageText), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("JITRequestFailedAlert"));
    box->setInformativeText(text(alert.informativeText));
    auto* ok = box->addButton(text(alert.button), QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    connect(box, &QMessageBox::finished, this,
            [box, ok, closed = std::move(closed)](int) { closed(box->clickedButton() == ok); });
    box->open();
}

}  // namespace corvane::ui::qt
