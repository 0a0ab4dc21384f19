#include "platform/ui/qt/QtServiceAccountSetUpWindow.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/qt/QtChoiceBox.h"

namespace corvane::ui::qt {

namespace {

QLabel* messageLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setStyleSheet("color: #ed4041;");
    return label;
}

void bindMessage(QLabel& label, const ControlState& state) {
    label.setText(QString::fromStdString(state.text));
    label.setVisible(!state.hidden);
}

}  // namespace

QtServiceAccountSetUpWindow::QtServiceAccountSetUpWindow(
    std::shared_ptr<ServiceAccountSetUpWindow> model, QWidget* parent)
    : QtModelDialog(parent),
      model_(std::move(model)),
      accounts_(new QtChoiceBox(this)),
      password_(new QLineEdit(this)),
      accountMessage_(messageLabel(this)),
      passwordMessage_(messageLabel(this)) {
    setWindowTitle(QString::fromStdString(model_->title()));

    auto* layout = new QVBoxLayout(this);
    auto* explanation = new QLabel(QString::fromStdString(model_->explanation()), this);
    explanation->setWordWrap(true);
    layout->addWidget(explanation);
    accounts_->setEditable(false);
    password_->setEchoMode(QLineEdit::Password);
    // No autofill and no completion of what was typed before.
    password_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText |
                                   Qt::ImhSensitiveData);
    auto* form = new QFormLayout;
    form->addRow(tr("Administrator:"), accounts_);
    form->addRow(QString(), accountMessage_);
    form->addRow(tr("Password:"), password_);
    form->addRow(QString(), passwordMessage_);
    layout->addLayout(form);
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(tr("Cancel"), this);
    auto* ok = new QPushButton(tr("OK"), this);
    cancel->setAutoDefault(false);
    ok->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);

    connect(accounts_, &QComboBox::activated, this,
            [this](int index) { model_->comboBoxSelectionDidChange(index); });
    connect(password_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_->controlTextDidChange(text.toStdString()); });
    connect(ok, &QPushButton::clicked, this, [this] { model_->onClickOk(); });
    connect(cancel, &QPushButton::clicked, this, [this] { model_->onClickCancle(); });
    model_->setWindowHandlers(changedHandler(), dismissHandler());
    refresh();
    adjustSize();
    setFixedSize(sizeHint().expandedTo(QSize(420, 0)));
}

void QtServiceAccountSetUpWindow::refresh() {
    const auto items = model_->items();
    if (accounts_->count() != static_cast<int>(items.size())) {
        accounts_->clear();
        for (const auto& item : items) {
            accounts_->addItem(QString::fromStdString(item));
        }
    }
    accounts_->setCurrentIndex(model_->selectedIndex());
    bindMessage(*accountMessage_, model_->accountMessage());
    bindMessage(*passwordMessage_, model_->passwordMessage());
}

void QtServiceAccountSetUpWindow::closeEvent(QCloseEvent* event) {
    if (!dismissed_) {
        dismissed_ = true;
        model_->windowShouldClose();
    }
    model_->setWindowHandlers({}, {});
    event->accept();
}

}  // namespace corvane::ui::qt
