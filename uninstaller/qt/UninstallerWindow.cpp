#include "uninstaller/qt/UninstallerWindow.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

namespace corvane::uninstaller::qt {
namespace {

QString qtText(const std::string& text) {
    return QString::fromStdString(text);
}

// The first visible top-level window, the one a sheet attaches to.
QWidget* firstVisibleWindow() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->isWindow()) {
            return window;
        }
    }
    return nullptr;
}

}  // namespace

UninstallerWindow::UninstallerWindow(std::function<void()> quit)
    : quit_(std::move(quit)), failure_(new QLabel) {
    setWindowTitle(QStringLiteral("Uninstall Corvane Agent"));
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(QStringLiteral("Uninstall Corvane Agent"));
    QFont font = heading->font();
    font.setBold(true);
    font.setPointSize(font.pointSize() + 3);
    heading->setFont(font);
    layout->addWidget(heading);
    auto* text = new QLabel(
        QStringLiteral("Corvane Agent and its components will be removed from this computer. "
                       "An administrator's password is needed."));
    text->setWordWrap(true);
    layout->addWidget(text);
    // Why the last Uninstall removed nothing: the output of a program, shown as it is.
    failure_->setObjectName(kFailureLabelName);
    failure_->setTextFormat(Qt::PlainText);
    failure_->setWordWrap(true);
    failure_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette warning = failure_->palette();
    warning.setColor(QPalette::WindowText, QColor(0xed, 0x40, 0x41));
    failure_->setPalette(warning);
    failure_->hide();
    layout->addWidget(failure_);
    layout->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(kCancelButtonName);
    auto* uninstall = new QPushButton(QStringLiteral("Uninstall"));
    uninstall->setObjectName(kUninstallButtonName);
    uninstall->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(uninstall);
    layout->addLayout(buttons);
    resize(420, 160);
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (controller_ != nullptr) {
            controller_->cancel();
        }
    });
    connect(uninstall, &QPushButton::clicked, this, [this] {
        if (controller_ != nullptr) {
            controller_->uninstall();
        }
    });
}

std::filesystem::path agentBundleIcon(const std::filesystem::path& program) {
    // MacOS, the uninstaller's Contents, its bundle, "uninstall", then the agent's Contents.
    std::filesystem::path contents = program.parent_path();
    for (int up = 0; up < 4; ++up) {
        contents = contents.parent_path();
    }
    return contents / "Resources/AppIcon.png";
}

void UninstallerWindow::bind(ViewController& controller) {
    controller_ = &controller;
}

void UninstallerWindow::showCentred() {
    if (const QScreen* shownOn = screen()) {
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(),
                                        shownOn->availableGeometry()));
    }
    show();
    raise();
    activateWindow();
}

bool UninstallerWindow::showPasswordSheet(const PasswordAlert& alert) {
    QWidget* window = firstVisibleWindow();
    if (window == nullptr) {
        return false;
    }
    auto* sheet = new QDialog(window);
    sheet->setObjectName(kPasswordSheetName);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(sheet);
    auto* message = new QLabel(qtText(alert.messageText));
    QFont font = message->font();
    font.setBold(true);
    message->setFont(font);
    layout->addWidget(message);
    auto* informative = new QLabel(qtText(alert.informativeText));
    informative->setWordWrap(true);
    layout->addWidget(informative);
    auto* field = new QLineEdit;
    field->setObjectName(kPasswordFieldName);
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(qtText(alert.placeholder));
    field->setFixedSize(alert.fieldWidth, alert.fieldHeight);
    layout->addWidget(field);
    auto* buttons = new QDialogButtonBox;
    auto* confirm = buttons->addButton(qtText(alert.confirmTitle), QDialogButtonBox::AcceptRole);
    buttons->addButton(qtText(alert.cancelTitle), QDialogButtonBox::RejectRole);
    confirm->setDefault(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, sheet, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, sheet, &QDialog::reject);
    connect(sheet, &QDialog::finished, this, [this, field](int result) {
        sheet_ = nullptr;
        if (controller_ != nullptr) {
            controller_->passwordSheetEnded(
                result == QDialog::Accepted ? SheetButton::confirm : SheetButton::cancel,
                field->text().toStdString());
        }
    });
    sheet_ = sheet;
    sheet->open();
    field->setFocus();
    return true;
}

void UninstallerWindow::showAlert(const MessageAlert& alert) {
    auto* box = new QMessageBox(this);
    box->setObjectName(kMessageAlertName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setText(qtText(alert.messageText));
    box->setInformativeText(qtText(alert.informativeText));
    box->setDefaultButton(box->addButton(qtText(alert.buttonTitle), QMessageBox::AcceptRole));
    box->setWindowModality(Qt::ApplicationModal);
    connect(box, &QMessageBox::finished, this, [this] {
        alert_ = nullptr;
        if (controller_ != nullptr) {
            controller_->incorrectPasswordAlertDismissed();
        }
    });
    alert_ = box;
    box->open();
}

void UninstallerWindow::showFailure(const std::string& why) {
    failure_->setText(qtText(why));
    failure_->show();
    resize(width(), std::max(height(), sizeHint().height()));
}

void UninstallerWindow::quit() {
    quit_();
}

}  // namespace corvane::uninstaller::qt
