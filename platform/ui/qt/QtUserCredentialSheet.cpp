#include "platform/ui/qt/QtUserCredentialSheet.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvane::ui::qt {

QtUserCredentialSheet::QtUserCredentialSheet(std::shared_ptr<UserCredentialSheet> model,
                                             QWidget* parent)
    : QtModelDialog(parent),
      model_(std::move(model)),
      userName_(new QLineEdit(this)),
      password_(new QLineEdit(this)),
      error_(new QLabel(this)) {
    setObjectName(kObjectName);
    setWindowTitle(QString::fromStdString(model_->title()));

    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(QString::fromStdString(model_->title()), this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    auto* explanation = new QLabel(QString::fromStdString(model_->explanation()), this);
    explanation->setWordWrap(true);
    layout->addWidget(explanation);
    userName_->setObjectName("txtUsername");
    password_->setObjectName("txtPassword");
    password_->setEchoMode(QLineEdit::Password);
    // No autofill and no completion of what was typed before.
    password_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText |
                                   Qt::ImhSensitiveData);
    error_->setObjectName("lblError");
    error_->setStyleSheet("color: #ed4041;");
    // The sheet keeps its size: the error text has its room while hidden.
    QSizePolicy keepRoom = error_->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    error_->setSizePolicy(keepRoom);
    auto* form = new QFormLayout;
    form->addRow(tr("User name:"), userName_);
    form->addRow(tr("Password:"), password_);
    layout->addLayout(form);
    layout->addWidget(error_, 0, Qt::AlignRight);
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(tr("Cancel"), this);
    auto* ok = new QPushButton(tr("OK"), this);
    ok->setObjectName("btnOK");
    cancel->setAutoDefault(false);
    ok->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);

    const auto typed = [this] {
        model_->controlTextDidChange(userName_->text().toStdString(),
                                     password_->text().toStdString());
    };
    connect(userName_, &QLineEdit::textEdited, this, typed);
    connect(password_, &QLineEdit::textEdited, this, typed);
    connect(ok, &QPushButton::clicked, this, [this] {
        model_->onClickOkBtn(userName_->text().toStdString(), password_->text().toStdString());
    });
    connect(cancel, &QPushButton::clicked, this, [this] { model_->onClickCancelBtn(); });
    model_->setWindowHandlers(changedHandler(), dismissHandler());
    refresh();
    adjustSize();
    setFixedSize(sizeHint().expandedTo(QSize(400, 0)));
}

void QtUserCredentialSheet::refresh() {
    const auto error = model_->errorLabel();
    error_->setText(QString::fromStdString(error.text));
    error_->setVisible(!error.hidden);
}

void QtUserCredentialSheet::closeEvent(QCloseEvent* event) {
    if (!dismissed_ && !model_->windowShouldClose()) {
        event->ignore();
        return;
    }
    model_->setWindowHandlers({}, {});
    event->accept();
}

}  // namespace corvane::ui::qt
