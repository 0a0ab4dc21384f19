#include "platform/ui/qt/QtConsentPromptWindow.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace corvane::ui::qt {

QtConsentPromptWindow::QtConsentPromptWindow(std::shared_ptr<ConsentPrompt> prompt, QWidget* parent)
    : QDialog(parent), prompt_(std::move(prompt)), choices_(new QButtonGroup(this)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(this);
    auto* message = new QLabel(QString::fromStdString(prompt_->message()), this);
    message->setWordWrap(true);
    layout->addWidget(message);
    for (const auto& choice : prompt_->choices()) {
        auto* button = new QRadioButton(QString::fromStdString(choice.title), this);
        choices_->addButton(button, choice.tag);
        layout->addWidget(button);
    }
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(tr("Cancel"), this);
    auto* ok = new QPushButton(tr("OK"), this);
    ok->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);

    connect(choices_, &QButtonGroup::idClicked, this,
            [this](int tag) { prompt_->onChangedRadioOption(tag); });
    connect(ok, &QPushButton::clicked, this, [this] { prompt_->onClickBtnOK(); });
    connect(cancel, &QPushButton::clicked, this, [this] { prompt_->onClickBtnCancel(); });
    prompt_->setWindowHandlers(
        [window = QPointer<QtConsentPromptWindow>(this)] {
            if (window) {
                window->refresh();
            }
        },
        [window = QPointer<QtConsentPromptWindow>(this)] {
            if (window) {
                window->dismissed_ = true;
                window->close();
            }
        });
    refresh();
}

void QtConsentPromptWindow::refresh() {
    setWindowTitle(QString::fromStdString(prompt_->title()));
    if (const auto tag = prompt_->selectedTag()) {
        if (QAbstractButton* button = choices_->button(*tag)) {
            button->setChecked(true);
        }
    }
}

void QtConsentPromptWindow::closeEvent(QCloseEvent* event) {
    if (dismissed_ || prompt_->windowShouldClose()) {
        prompt_->setWindowHandlers({}, {});
        event->accept();
        return;
    }
    event->ignore();
}

// Escape would close the dialog past the prompt.
void QtConsentPromptWindow::reject() {
    close();
}

}  // namespace corvane::ui::qt
